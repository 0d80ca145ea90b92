// VCDIFF: apply() against orvane-apply and the target each patch is made
// for, on hand-made patches (the worked example, windows of every kind, a
// wrong file, refusals) and on patches xdelta3 makes at test time, with LZMA
// sections and without; show() and summary()'s figures; formats().
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { filled, native, random, samebytes, text, web } from "./common.mjs";
import { adler32, example, examplesource, exampletarget, vcdiff, vint, window } from "./vcdiff.mjs";

// orvane-apply's reading of what apply() gives, as for BPS and UPS.
async function againstapply(file, patch, options, what) {
	const flags = options?.ignoreChecksums ? ["--ignore-checksums"] : [];
	const cmd = native("orvane-apply", [...flags, "-o", "out.bin", "f", "p.vcdiff"], { f: file, "p.vcdiff": patch });
	const got = await web.apply(file, patch, options);
	const lines = cmd.stderr.split("\n").filter((l) => l !== "");
	assert.equal(got.status, cmd.status, `${what}: status; orvane-apply says ${cmd.stderr}`);
	assert.equal(got.format, "vcdiff", what);
	if (got.status === 0) {
		samebytes(got.bytes, cmd.read("out.bin"), `${what}: bytes`);
		if (got.message === "")
			assert.deepEqual(lines, [], `${what}: orvane-apply warns of nothing`);
		else
			assert.match(lines.at(-1), new RegExp(`^orvane-apply: warning: p\\.vcdiff: ${got.message.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`), `${what}: the warning`);
	} else {
		assert.equal(got.bytes, null, `${what}: no bytes`);
		assert.equal(cmd.read("out.bin"), null, `${what}: orvane-apply wrote nothing`);
		assert.equal(`orvane-apply: p.vcdiff: ${got.message}`, lines[0], `${what}: message`);
	}
	return got;
}

const abc = () => text("abc");
// What the worked example's instructions make of another 135-byte source.
const examplemade = (s) => Uint8Array.from([...s.subarray(0, 20), ...text("RED"), ...s.subarray(68, 90), ...s.subarray(0, 90), ...filled(8, () => 33)]);
const other = Uint8Array.from(examplesource, (b, i) => (i === 5 ? 0x51 : b)); // "quick" with a capital Q
const hex8 = (n) => n.toString(16).toUpperCase().padStart(8, "0");

// Three windows: one from the source, one from the target so far (VCD_TARGET),
// one of its own bytes alone (a RUN, and a COPY inside the window that
// overlaps what it writes); names in xdelta3's application header.
const rom = filled(3000, (i) => (i * 7 + (i >> 5)) & 255);
const w1 = Uint8Array.from([...rom.subarray(100, 1100), ...text("HACK"), ...rom.subarray(2000, 2500)]);
const w2 = Uint8Array.from([...w1.subarray(10, 210), ...text("!")]);
const w3 = Uint8Array.from([...filled(40, () => 0xff), ...text("abcabcabcab")]);
const threewindows = vcdiff([
	window({ segment: { from: "source", length: 2400, position: 100 }, target: w1,
		instructions: [{ copy: [1000, 0] }, { add: [...text("HACK")] }, { copy: [500, 1900] }] }),
	window({ segment: { from: "target", length: 300, position: 0 }, target: w2, instructions: [{ copy: [200, 10] }, { add: [33] }] }),
	window({ target: w3, instructions: [{ run: [40, 0xff] }, { add: [...text("abc")] }, { copy: [8, 40] }] }),
], { source: "game.iso", target: "game (hack).iso" });
const threetarget = Uint8Array.from([...w1, ...w2, ...w3]);

// Refused: each with a word the library's reason has.
const cut = (p, n) => p.subarray(0, p.length - n);
const refused = [
	["cut short by a byte", cut(example, 1), "incomplete"],
	["no window", Uint8Array.of(0xd6, 0xc3, 0xc4, 0, 0), "incomplete"],
	["version 1", Uint8Array.from([...example.subarray(0, 3), 1, ...example.subarray(4)]), "version"],
	["a code table", Uint8Array.from([0xd6, 0xc3, 0xc4, 0, 2, ...vint(3), 1, 2, 3, ...example.subarray(5)]), "code table"],
	["DJW", Uint8Array.from([0xd6, 0xc3, 0xc4, 0, 1, 1, ...example.subarray(5)]), "DJW"],
	["a copy past the window", vcdiff([window({ target: text("ab"), instructions: [{ add: [97] }, { copy: [1, 5] }] })]), "invalid"],
	["a segment past the source", vcdiff([window({ segment: { from: "source", length: 500, position: 0 }, target: text("a"),
		instructions: [{ copy: [1, 0] }] })]), ""],
];

test("apply: VCDIFF, the worked example and hand-made windows, against orvane-apply", async () => {
	const right = await againstapply(examplesource, example, undefined, "the example");
	samebytes(right.bytes, exampletarget, "the example's target");
	assert.deepEqual(right.check, { size: 135, neededsize: 135, alreadypatched: false, windows: { count: 1, checked: 1 },
		sourcedigest: null, window: null, targetdigest: null, written: 143 });
	assert.equal(right.message, "");
	samebytes((await againstapply(rom, threewindows, undefined, "three windows")).bytes, threetarget, "three windows' target");
	// A window without an Adler-32 is applied unchecked.
	const unchecked = vcdiff([window({ target: text("hi"), instructions: [{ add: [...text("hi")] }], adler: false })]);
	samebytes((await againstapply(new Uint8Array(0), unchecked, undefined, "unchecked")).bytes, text("hi"), "unchecked");
	// An empty target: one window of nothing.
	const empty = vcdiff([window({ target: new Uint8Array(0), instructions: [] })]);
	assert.equal((await againstapply(abc(), empty, undefined, "empty")).bytes.length, 0);
	for (const [what, patch, word] of refused) {
		const got = await againstapply(examplesource, patch, undefined, what);
		assert.equal(got.status, 1, what);
		assert.ok(got.message.includes(word), `${what}: ${got.message}`);
		// Skipping the checks applies no patch the library refuses.
		assert.equal((await againstapply(examplesource, patch, { ignoreChecksums: true }, `${what}, checks skipped`)).status, 1, what);
	}
	await assert.rejects(web.apply(examplesource, example, 1), TypeError);
});
test("apply: VCDIFF on the wrong file names the window and its Adler-32s; ignoreChecksums keeps what it makes", async () => {
	const wrong = await againstapply(other, example, undefined, "the wrong file");
	assert.equal(wrong.bytes, null);
	assert.deepEqual(wrong.check.window, { number: 1, expectedadler32: "4BE5310D", actualadler32: hex8(adler32(examplemade(other))) });
	assert.ok(wrong.message.includes("4BE5310D") && wrong.message.includes(hex8(adler32(examplemade(other)))), wrong.message);
	const kept = await againstapply(other, example, { ignoreChecksums: true }, "the wrong file, checks skipped");
	samebytes(kept.bytes, examplemade(other), "what the wrong file gives");
	assert.deepEqual(kept.check.window, wrong.check.window);
	assert.notEqual(kept.message, "");
	// The second window of three fails: the first was right.
	const second = Uint8Array.from(rom);
	const wrongtarget = await againstapply(second, vcdiff([
		window({ segment: { from: "source", length: 2400, position: 100 }, target: w1,
			instructions: [{ copy: [1000, 0] }, { add: [...text("HACK")] }, { copy: [500, 1900] }] }),
		window({ segment: { from: "source", length: 10, position: 0 }, target: text("0123456789"), instructions: [{ copy: [10, 0] }] }),
	]), undefined, "the second window");
	assert.equal(wrongtarget.check.window.number, 2);
	// Shorter than the patch reads: the wrong file, before any window.
	const short = await againstapply(examplesource.subarray(0, 100), example, undefined, "too short");
	assert.equal(short.status, 1);
	assert.equal(short.check.neededsize, 135);
});

// A scratch folder for xdelta3, the oracle: it makes the patches, and
// decodes them.
const scratch = mkdtempSync(join(tmpdir(), "orvane-xdelta-"));
process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));
function xdelta3(args, files, out) {
	for (const [name, bytes] of Object.entries(files))
		writeFileSync(join(scratch, name), bytes);
	const r = spawnSync("xdelta3", args, { cwd: scratch, encoding: "latin1" });
	if (r.error)
		throw r.error;
	assert.equal(r.status, 0, `xdelta3 ${args.join(" ")}: ${r.stderr}`);
	return new Uint8Array(readFileSync(join(scratch, out)));
}

// A disc image's kind of change: a large file, bytes changed here and there,
// a stretch moved, some added at the end.
function versions(seed, size) {
	const g = random(seed);
	const source = filled(size, (i) => (g.chance(0.7) ? (i * 31) >> 4 : g.below(256)) & 255);
	const target = Uint8Array.from(source);
	for (let k = 0; k < 40; k++)
		target[g.below(size)] = g.below(256);
	target.copyWithin(g.below(size >> 1), size >> 1, (size >> 1) + 5000);
	return { source, target: Uint8Array.from([...target, ...filled(3000, () => g.below(256))]) };
}

test("apply: patches xdelta3 makes, LZMA and plain, many windows, against orvane-apply and xdelta3", async () => {
	for (const [what, flags, seed, size] of [["LZMA (the default)", [], 1, 300000], ["no second compressor", ["-S", "none"], 2, 300000],
		["LZMA, windows of 64 KiB", ["-W", "65536"], 3, 400000], ["plain, windows of 16 KiB, -9", ["-S", "none", "-W", "16384", "-9"], 4, 200000]]) {
		const { source, target } = versions(seed, size);
		const patch = xdelta3(["-e", "-f", ...flags, "-s", "source", "target", "patch"], { source, target }, "patch");
		// xdelta3 compresses a section only where that makes it smaller: these do.
		assert.equal(Buffer.from(patch).includes(Buffer.from("fd377a585a00", "hex")), !flags.includes("none"), `${what}: an xz stream in it`);
		const got = await againstapply(source, patch, undefined, what);
		samebytes(got.bytes, target, `${what}: the target`);
		samebytes(got.bytes, xdelta3(["-d", "-f", "-s", "source", "patch", "decoded"], { source, patch }, "decoded"), `${what}: as xdelta3 decodes it`);
		const shown = await web.show(patch, source);
		assert.equal(shown.compressor, flags.includes("none") ? "none" : "lzma", what);
		assert.equal(shown.status, 0, `${what}: ${shown.invalid}`);
		assert.equal(shown.file.is, "source", what);
		assert.ok(shown.windows.count >= (flags.includes("-W") ? 3 : 1), `${what}: ${shown.windows.count} windows`);
		assert.equal(shown.windows.checked, shown.windows.count, what);
		assert.equal(shown.sourcename, "source", what);
		assert.equal(shown.targetname, "target", what);
		// The wrong file: the first window that reads a changed byte fails.
		const wrong = Uint8Array.from(source, (b, i) => (i % 1000 === 999 ? b ^ 1 : b));
		const refusal = await againstapply(wrong, patch, undefined, `${what}, the wrong file`);
		assert.equal(refusal.status, 1, what);
		assert.ok(refusal.check.window.number >= 1, what);
		const kept = await againstapply(wrong, patch, { ignoreChecksums: true }, `${what}, the wrong file, checks skipped`);
		assert.equal(kept.bytes.length, target.length, what);
	}
});

test("show and summary: VCDIFF's header, windows and instructions, with and without a file", async () => {
	const shown = await web.show(example);
	assert.deepEqual({ ...shown }, {
		format: "vcdiff", size: 36, version: 0, compressor: "none", appheader: null, sourcename: null, targetname: null,
		sourcedigest: null, targetdigest: null,
		windows: { count: 1, source: 1, target: 0, checked: 1, largest: 143, largestsegment: 135 },
		source: { low: 0, high: 135 }, target: { size: 143 }, memory: shown.memory,
		figures: { instructions: 5, add: { instructions: 1, bytes: 3 }, run: { instructions: 1, bytes: 8 },
			copy: { instructions: 3, bytes: 132 }, targetcopy: { instructions: 0, bytes: 0 } },
		invalid: "", status: 0,
	});
	assert.ok(shown.memory > 0);
	assert.deepEqual(await web.summary(example), shown);
	const three = await web.show(threewindows, rom);
	assert.deepEqual([three.sourcename, three.targetname], ["game.iso", "game (hack).iso"]);
	assert.deepEqual(three.appheader, text("game (hack).iso//game.iso/"));
	assert.deepEqual(three.windows, { count: 3, source: 1, target: 1, checked: 3, largest: 1504, largestsegment: 2400 });
	assert.deepEqual(three.source, { low: 100, high: 2500 });
	assert.deepEqual(three.figures, { instructions: 8, add: { instructions: 3, bytes: 8 }, run: { instructions: 1, bytes: 40 },
		copy: { instructions: 2, bytes: 1500 }, targetcopy: { instructions: 2, bytes: 208 } });
	assert.deepEqual(three.file, { size: 3000, is: "source", window: null, sourcedigest: null, otherform: null, result: { size: threetarget.length, targetdigest: null }, message: "" });
	assert.equal(three.status, 0);
	const wrong = await web.summary(example, other);
	assert.equal(wrong.status, 1);
	assert.deepEqual(wrong.file.window, { number: 1, expectedadler32: "4BE5310D", actualadler32: hex8(adler32(examplemade(other))) });
	assert.equal(wrong.file.is, "neither");
	assert.equal(wrong.file.result, null);
	assert.equal(wrong.file.message, (await web.apply(other, example)).message);
	for (const [what, patch, word] of refused.slice(0, -1)) {
		const r = await web.show(patch, examplesource);
		assert.equal(r.status, 1, what);
		assert.equal(r.figures, null, what);
		assert.ok(r.invalid.includes(word), `${what}: ${r.invalid}`);
	}
});

test("apply: a VCDIFF result the module cannot hold, or a window past the library's limit, rejects at once", async () => {
	// Windows of RUNs, unchecked: nothing but their headers is needed to refuse them.
	const runs = (size, count) => vcdiff(Array.from({ length: count }, () => window({ target: { length: size }, instructions: [{ run: [size, 7] }], adler: false })));
	await assert.rejects(web.apply(abc(), runs(2 ** 29, 9)), { name: "RangeError",
		message: `orvane: out of memory: the module's memory cannot hold ${9 * 2 ** 29} bytes (it is at most 4 GiB)` });
	await assert.rejects(web.apply(abc(), runs(2 ** 31, 1)), (e) => e.name === "RangeError" && /^orvane: out of memory: .*limit/.test(e.message));
	assert.equal((await web.apply(examplesource, example)).status, 0, "the call after them");
	// 16 MiB in two windows of 8 MiB.
	const made = await againstapply(abc(), runs(8 << 20, 2), undefined, "16 MiB of runs");
	assert.ok(made.bytes.length === 16 << 20 && made.bytes.every((b) => b === 7));
});

// BLAKE3-256 by b3sum, in lower-case hex.
const b3 = (bytes) => {
	const r = spawnSync("b3sum", ["--no-names"], { input: bytes, encoding: "latin1" });
	if (r.error)
		throw r.error;
	return r.stdout.trim();
};

test("apply and show: BLAKE3 digests in the application header (name#digest), checked", async () => {
	const digests = (source, target) => ({ source: `game.iso#${b3(source)}`, target: `game (hack).iso#${b3(target)}` });
	const windows = [window({ segment: { from: "source", length: 135, position: 0 }, target: exampletarget,
		instructions: [{ copy: [20, 0] }, { add: [...text("RED")] }, { copy: [22, 68] }, { copy: [90, 0] }, { run: [8, 33] }] })];
	const armored = vcdiff(windows, digests(examplesource, exampletarget));
	const right = await againstapply(examplesource, armored, undefined, "digests, the right file");
	samebytes(right.bytes, exampletarget, "digests: the target");
	assert.deepEqual([right.check.sourcedigest, right.check.targetdigest], [{ ok: true }, { ok: true }]);
	const shown = await web.show(armored, examplesource);
	assert.deepEqual([shown.sourcename, shown.targetname, shown.sourcedigest, shown.targetdigest],
		["game.iso", "game (hack).iso", b3(examplesource), b3(exampletarget)]);
	assert.deepEqual(shown.file.sourcedigest, { ok: true });
	assert.deepEqual(shown.file.result.targetdigest, { ok: true });
	// The wrong file is found by its digest, before any window.
	const wrong = await againstapply(other, armored, undefined, "digests, the wrong file");
	assert.deepEqual(wrong.check.sourcedigest, { ok: false });
	assert.equal(wrong.check.written, 0);
	const kept = await againstapply(other, armored, { ignoreChecksums: true }, "digests, the wrong file, checks skipped");
	samebytes(kept.bytes, examplemade(other), "digests, checks skipped");
	assert.equal((await web.show(armored, other)).file.is, "neither");
	// The right source, but the target's digest is another's.
	const lying = vcdiff(windows, digests(examplesource, text("another target")));
	const bad = await againstapply(examplesource, lying, undefined, "the target's digest wrong");
	assert.deepEqual([bad.check.sourcedigest, bad.check.targetdigest], [{ ok: true }, { ok: false }]);
	const shownbad = await web.show(lying, examplesource);
	assert.deepEqual([shownbad.status, shownbad.file.is, shownbad.file.result?.targetdigest], [1, "source", { ok: false }]);
});

test("formats: the library's list, names and extensions", async () => {
	assert.deepEqual(await web.formats(), [
		{ id: "ips", name: "IPS", extensions: [".ips"] },
		{ id: "bps", name: "BPS", extensions: [".bps"] },
		{ id: "ups", name: "UPS", extensions: [".ups"] },
		{ id: "vcdiff", name: "VCDIFF", extensions: [".xdelta", ".xdelta3", ".vcdiff", ".delta"] },
	]);
	// Each call's own copy.
	(await web.formats())[0].extensions.push(".x");
	assert.deepEqual((await web.formats())[0].extensions, [".ips"]);
});
