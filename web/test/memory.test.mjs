// The module when its memory runs out: in a Node whose WebAssembly memories
// may not grow past 470 pages of 64 KiB (29 MiB), every call that cannot
// have the memory it needs rejects with a RangeError saying so, and every
// call after it gives right results.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

import { root } from "./common.mjs";

// Runs in the child: each case, whether it must run out or may, its
// outcome, and the small calls' answers after it.
const child = `
const web = await import(${JSON.stringify(pathToFileURL(join(root, "build-web/package/orvane.js")).href)});
const { bps } = await import(${JSON.stringify(pathToFileURL(join(root, "web/test/delta.mjs")).href)});
const patch = Uint8Array.of(80, 65, 84, 67, 72, 0, 0, 1, 0, 1, 9, 69, 79, 70); // 9 at offset 1
const outcome = (p) => p.then((value) => ({ value }), (e) => ({ error: e.name + ": " + e.message }));
const hex = (bytes) => Buffer.from(bytes).toString("hex");
async function after() {
	const applied = await web.apply(Uint8Array.of(1, 2, 3, 4), patch);
	const made = await web.create(Uint8Array.of(1, 2, 3, 4), Uint8Array.of(1, 9, 3, 4));
	const shown = await web.summary(patch, Uint8Array.of(1, 2, 3, 4));
	return [hex(applied.bytes), applied.status, applied.message, hex(made), shown.figures.changed];
}
// A patch from original to modified, and whether orvane's apply of it makes modified.
async function created(original, modified, format) {
	const r = await outcome(web.create(original, modified, { format }));
	if (r.error)
		return r;
	const applied = await web.apply(original, r.value);
	return { made: r.value.length, right: applied.status === 0 && Buffer.compare(applied.bytes, modified) === 0 };
}
const results = [];
results.push(["5 MiB of zeros to 6 MiB of 3s", "out", await created(new Uint8Array(5 << 20), new Uint8Array(6 << 20).fill(3)), await after()]);
// Memory runs out at a different place in the creator for each size.
for (let k = 1; k <= 16; k++) {
	const modified = Uint8Array.from({ length: (k + 1) << 18 }, (_, i) => (i % 7 < 3 ? 3 : (i * 13) & 255));
	results.push([k + " x 256 KiB", "either", await created(new Uint8Array(k << 18), modified), await after()]);
}
// The BPS and UPS creators, on files that fill the memory or nearly.
for (const format of ["bps", "ups"])
	for (const mib of [2, 6, 12]) {
		const original = Uint8Array.from({ length: mib << 20 }, (_, i) => (i * 7) & 255);
		const modified = Uint8Array.from(original, (b, i) => (i % 1000 < 3 ? b ^ 1 : b));
		results.push([format + ", " + mib + " MiB", "either", await created(original, modified, format), await after()]);
	}
results.push(["apply, 32 MiB", "out", await outcome(web.apply(new Uint8Array(32 << 20), patch).then(() => "applied")), await after()]);
// A BPS patch of a few bytes that makes 32 MiB: one byte, then a target copy of it.
const made = new Uint8Array(32 << 20).fill(7);
const growing = bps(new Uint8Array(0), made, [{ kind: "targetread", length: 1, data: [7] }, { kind: "targetcopy", length: made.length - 1, move: 0 }]);
results.push(["apply BPS, 32 MiB made", "out", await outcome(web.apply(new Uint8Array(0), growing).then(() => "applied")), await after()]);
results.push(["a summary of 32 MiB", "out", await outcome(web.summary(new Uint8Array(32 << 20), new Uint8Array(1)).then(() => "surveyed")), await after()]);
// Calls made at once with one that runs out: those waiting take a new instance.
const atonce = await Promise.all([created(new Uint8Array(5 << 20), new Uint8Array(6 << 20).fill(3)), after(), after()]);
results.push(["at once", "out", atonce[0], atonce[1], atonce[2]]);
console.log(JSON.stringify(results));
`;

test("memory: running out is a RangeError, and every later call is right", () => {
	const out = execFileSync(process.execPath, ["--wasm-max-mem-pages=470", "--input-type=module", "-e", child], { encoding: "utf8" });
	const want = ["01090304", 0, "", Buffer.from("PATCH\x00\x00\x01\x00\x01\x09EOF", "latin1").toString("hex"), 1];
	const outcomes = { ran: 0, out: 0 };
	for (const [what, must, got, ...afters] of JSON.parse(out)) {
		for (const answers of afters)
			assert.deepEqual(answers, want, `${what}: the calls after it`);
		if (must === "out" || got.error !== undefined) {
			assert.match(got.error ?? JSON.stringify(got), /^RangeError: orvane: out of memory: /, what);
			outcomes.out++;
		} else {
			assert.equal(got.right, true, `${what}: the patch made (${got.made} bytes) must make the modified file`);
			outcomes.ran++;
		}
	}
	// The sizes straddle the limit: some patches are made, some calls run out.
	assert.ok(outcomes.ran > 0 && outcomes.out > 0, JSON.stringify(outcomes));
});

// A result of more than 2 GiB, which wasi-libc's malloc takes from the system
// in pieces of less than that: in a Node whose memories may grow to 2 GiB and
// 64 MiB, a BPS patch of 31 bytes makes 2 GiB and 32 MiB, and one that makes
// 2 GiB and 64 MiB is refused; and in a Node of 4 GiB memories, so is one
// that makes 4 GiB less 64 KiB, which is refused without using the memory
// it has.
test("memory: a result as large as the module's memory less its own", () => {
	const child = `
const web = await import(${JSON.stringify(pathToFileURL(join(root, "build-web/package/orvane.js")).href)});
const { bps } = await import(${JSON.stringify(pathToFileURL(join(root, "web/test/delta.mjs")).href)});
const run = (n) => bps(new Uint8Array(0), new Uint8Array(0), [{ kind: "targetread", length: 1, data: [7] },
	{ kind: "targetcopy", length: n - 1, move: 0 }], { targetsize: n, targetcrc: 0 });
const results = [];
for (const n of process.argv.slice(1).map(Number)) {
	try {
		const { bytes, status, message } = await web.apply(new Uint8Array(0), run(n), { ignoreChecksums: true });
		const all = Buffer.alloc(2 ** 20, 7), got = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length);
		let right = got.length === n;
		for (let at = 0; right && at < n; at += all.length)
			right = got.compare(all, 0, Math.min(all.length, n - at), at, Math.min(at + all.length, n)) === 0;
		results.push({ n, status, right, message: message.replace(/[0-9A-F]{8}, but/, "..., but") });
	} catch (e) {
		results.push({ n, error: e.name + ": " + e.message.replace(/has \\d+ MiB/, "has ... MiB") });
	}
}
console.log(JSON.stringify(results));
`;
	const sizes = (flags, ...n) => JSON.parse(execFileSync(process.execPath, [...flags, "--input-type=module", "-e", child, ...n.map(String)],
		{ encoding: "utf8" }));
	const refused = (n) => ({ n, error: `RangeError: orvane: out of memory: cannot have ${n} bytes of the module's memory, ` +
		"which has ... MiB and can grow to no more than 4 GiB" });
	assert.deepEqual(sizes([`--wasm-max-mem-pages=${(2 ** 31 + 2 ** 26) / 65536}`], 2 ** 31 + 2 ** 25, 2 ** 31 + 2 ** 26), [
		{ n: 2 ** 31 + 2 ** 25, status: 0, right: true, message: "the result's CRC32 is ..., but the patch says 00000000" },
		refused(2 ** 31 + 2 ** 26),
	]);
	assert.deepEqual(sizes([], 2 ** 32 - 2 ** 16), [refused(2 ** 32 - 2 ** 16)]);
});
