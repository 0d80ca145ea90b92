// BPS and UPS: apply() against orvane-apply (the bytes, the status and the
// library's reason, what was checked), and show() and summary() against
// orvane-show, written from show()'s result in orvane-show's words and
// compared line by line; on a table of cases, on random patches over all
// four BPS actions and on UPS both ways; and the sizes the module cannot
// hold, refused before any memory is had.
import assert from "node:assert/strict";
import { test } from "node:test";

import { filled, header, literal, marker, named, native, patchof, random, samebytes, text, web } from "./common.mjs";
import { bps, bpsbody, crc32, crchex, drawbps, number, ups } from "./delta.mjs";

// orvane-apply's reading of what apply() gives: a refusal's reason on its
// one line, or with --ignore-checksums the reason of its last warning.
async function againstapply(file, patch, options, what) {
	const name = patch[0] === 0x42 ? "p.bps" : "p.ups";
	const flags = options?.ignoreChecksums ? ["--ignore-checksums"] : [];
	const cmd = native("orvane-apply", [...flags, "-o", "out.bin", "f", name], { f: file, [name]: patch });
	const got = await web.apply(file, patch, options);
	const lines = cmd.stderr.split("\n").filter((l) => l !== "");
	assert.equal(got.status, cmd.status, `${what}: status; orvane-apply says ${cmd.stderr}`);
	if (got.status === 0) {
		samebytes(got.bytes, cmd.read("out.bin"), `${what}: bytes`);
		const warning = lines.at(-1)?.match(/^orvane-apply: warning: p\.[bu]ps: (.*); (applied|kept) anyway \(--ignore-checksums\)$/);
		assert.equal(got.message, warning ? warning[1] : "", `${what}: message`);
		assert.ok(lines.length === 0 || warning, `${what}: ${cmd.stderr}`);
	} else {
		assert.equal(got.bytes, null, `${what}: no bytes`);
		assert.equal(cmd.read("out.bin"), null, `${what}: orvane-apply wrote nothing`);
		assert.equal(`orvane-apply: ${name}: ${got.message}`, lines[0], `${what}: message`);
	}
	assert.equal(got.format, name.slice(2), what);
	return got;
}

const abc = text("abc"), abd = text("abd"), abxc = text("abXc");
// formats.md's worked examples, byte for byte.
const hex = (s) => Uint8Array.from(s.replace(/\s+/g, "").match(/../g), (b) => parseInt(b, 16));
const example = hex("42505331 838480 84 8158 8284 c2412435 8ab7544f 0dc42f89");
const upsexample = hex("55505331 8383 820700 c2412435 61d440ab 0517fe46");

test("delta: the helper's patches are the worked examples", () => {
	const actions = [{ kind: "sourceread", length: 2 }, { kind: "targetread", length: 1, data: text("X") }, { kind: "sourcecopy", length: 1, move: 2 }];
	assert.deepEqual(bps(abc, abxc, actions), example);
	assert.deepEqual(ups(abc, abd), upsexample);
	assert.equal(crc32(text("123456789")), 0xcbf43926);
	assert.deepEqual([0, 127, 128, 16511, 16512].map(number), [[0x80], [0xff], [0, 0x80], [0x7f, 0xff], [0, 0, 0x80]]);
});

// A copier's header before the source, and a file 512 bytes over one that
// is not the source with it dropped.
const rom = filled(4096, (i) => (i * 37) & 255);
const headered = Uint8Array.from([...filled(512, () => 0), ...rom]);
const romhack = bps(rom, Uint8Array.from([...rom.subarray(0, 100), ...text("HACK"), ...rom.subarray(104)]),
	[{ kind: "sourceread", length: 100 }, { kind: "targetread", length: 4, data: text("HACK") }, { kind: "sourceread", length: 3992 }]);
const damaged = example.slice();
damaged[9] = 0x59; // the "X" becomes "Y"
const lyingtarget = bps(abc, abxc, [{ kind: "sourceread", length: 2 }, { kind: "targetread", length: 1, data: text("X") },
	{ kind: "sourcecopy", length: 1, move: 2 }], { targetcrc: crc32(text("abYc")) });
// Every rule broken once; the sizes and CRC32s are right where they can be.
const invalid = [
	["too short", Uint8Array.from([...text("BPS1"), 0x80, 0x80, 0x80, ...filled(11, () => 0)])],
	["a source read past the source", bps(abc, text("abcd"), [{ kind: "sourceread", length: 4 }])],
	["a source copy before the source", bps(abc, text("a"), [{ kind: "sourcecopy", length: 1, move: -1 }])],
	["a target copy of nothing written", bps(abc, text("aa"), [{ kind: "targetcopy", length: 2, move: 0 }])],
	["a target copy from where it writes", bps(abc, text("aa"), [{ kind: "targetread", length: 1, data: text("a") }, { kind: "targetcopy", length: 1, move: 1 }])],
	["past the target's size", bps(abc, text("ab"), [{ kind: "targetread", length: 3, data: text("abc") }], { targetsize: 2 })],
	["short of the target's size", bps(abc, text("abcd"), [{ kind: "targetread", length: 3, data: text("abc") }], { targetsize: 4 })],
	["metadata past the body", (() => {
		const body = [...text("BPS1"), 0x83, 0x83, ...number(50), 1, 2];
		return Uint8Array.from([...body, ...filled(8, () => 0), ...[0, 0, 0, 0]]);
	})()],
	["an action cut short", (() => {
		const body = bpsbody(3, 4, [], [{ kind: "targetread", length: 4, data: text("ab") }]);
		return Uint8Array.from([...body, ...filled(12, () => 0)]);
	})()],
	["a number past 64 bits", Uint8Array.from([...text("BPS1"), ...filled(10, () => 0x7f), 0x80, 0x80, 0x80, ...filled(12, () => 0)])],
	["a UPS hunk past both sizes", (() => {
		const body = [...text("UPS1"), 0x83, 0x83, ...number(5), 1, 0];
		return Uint8Array.from([...body, ...filled(12, () => 0)]);
	})()],
];
// The footers of hand-made invalid patches, sealed with the CRC32s of abc.
const seal = (p) => {
	const body = [...p.subarray(0, p.length - 12)];
	const head = [...body, ...[crc32(abc), crc32(abd)].flatMap((n) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, n >>> 24])];
	const c = crc32(head);
	return Uint8Array.from([...head, c & 255, (c >>> 8) & 255, (c >>> 16) & 255, c >>> 24]);
};

const applycases = [
	["the example", abc, example, undefined],
	["the example, the wrong file", abd, example, undefined],
	["the example, the wrong file, checks skipped", abd, example, { ignoreChecksums: true }],
	["damaged", abc, damaged, undefined],
	["damaged, checks skipped: still refused", abc, damaged, { ignoreChecksums: true }],
	["the result's CRC32 wrong", abc, lyingtarget, undefined],
	["the result's CRC32 wrong, checks skipped", abc, lyingtarget, { ignoreChecksums: true }],
	["the wrong file and the result wrong, checks skipped", abd, lyingtarget, { ignoreChecksums: true }],
	["a copier's header", headered, romhack, undefined],
	["a copier's header, checks skipped", headered, romhack, { ignoreChecksums: true }],
	["512 bytes over, not the source without them", Uint8Array.from([...filled(512, () => 1), ...rom.subarray(1), 9]), romhack, undefined],
	["UPS: the input", abc, upsexample, undefined],
	["UPS: the output gives back the input", abd, upsexample, undefined],
	["UPS: neither", text("abe"), upsexample, undefined],
	["UPS: neither, checks skipped", text("abe"), upsexample, { ignoreChecksums: true }],
	["UPS: neither, checks not skipped", text("abe"), upsexample, { ignoreChecksums: false }],
	["UPS: a copier's header before the output", Uint8Array.from([...filled(512, () => 0), ...abd]), upsexample, undefined],
	["UPS: grows", abc, ups(abc, text("abcdefgh")), undefined],
	["UPS: shrinks", text("abcdefgh"), ups(text("abcdefgh"), text("ab")), undefined],
	["UPS: to nothing", abc, ups(abc, new Uint8Array(0)), undefined],
	["BPS: from nothing", new Uint8Array(0), bps(new Uint8Array(0), text("new"), [{ kind: "targetread", length: 3, data: text("new") }]), undefined],
	["BPS: to nothing", abc, bps(abc, new Uint8Array(0), []), undefined],
	...invalid.map(([what, p]) => [`invalid: ${what}`, abc, what === "too short" ? p : seal(p), undefined]),
];

test("apply: BPS and UPS, the table against orvane-apply", async () => {
	for (const [what, file, patch, options] of applycases)
		await againstapply(file, patch, options, what);
	// What was checked, for the page to show.
	const wrong = await web.apply(abd, example);
	assert.deepEqual(wrong.check, { patchok: true, result: null, file: { ok: false, reversed: false, size: 3, crc32: crchex(crc32(abd)),
		expectedsize: 3, expectedcrc32: "352441C2", headerhint: false } });
	const right = await web.apply(abc, example);
	assert.deepEqual(right.check.result, { size: 4, crc32: "4F54B78A", expectedcrc32: "4F54B78A", ok: true });
	assert.equal((await web.apply(headered, romhack)).check.file.headerhint, true);
	assert.equal((await web.apply(abd, upsexample)).check.file.reversed, true);
	assert.deepEqual((await web.apply(abc, damaged)).check, { patchok: false, file: null, result: null });
	const skipped = await web.apply(abd, lyingtarget, { ignoreChecksums: true });
	assert.deepEqual([skipped.check.file.ok, skipped.check.result.ok], [false, false]);
	// IPS as before: no format, no check, the options ignored.
	const ips = patchof(header, literal(0, text("X")), marker);
	assert.deepEqual(await web.apply(abc, ips, { ignoreChecksums: true }), { bytes: text("Xbc"), status: 0, message: "" });
	await assert.rejects(web.apply(abc, example, "yes"), TypeError);
});

test("apply: random BPS patches against orvane-apply and the target their actions make", async () => {
	const seen = new Set();
	for (let seed = 1; seed <= 200; seed++) {
		const { source, target, actions, metadata } = drawbps(seed);
		for (const a of actions)
			seen.add(a.kind + (a.move < 0 ? ", backwards" : ""));
		const got = await againstapply(source, bps(source, target, actions, { metadata }), undefined, named(seed, `${actions.length} actions`));
		samebytes(got.bytes, target, named(seed, "the target"));
	}
	for (const kind of ["sourceread", "targetread", "sourcecopy", "targetcopy", "sourcecopy, backwards", "targetcopy, backwards"])
		assert.ok(seen.has(kind), kind);
});

test("apply: random UPS patches both ways, growing and shrinking, against orvane-apply", async () => {
	for (let seed = 1; seed <= 100; seed++) {
		const g = random(seed);
		const input = filled(g.below(1500), () => g.below(256));
		const output = filled(g.chance(0.5) ? input.length : g.below(1500), (i) => (g.chance(0.9) && i < input.length ? input[i] : g.below(256)));
		const patch = ups(input, output);
		const what = named(seed, `${input.length} bytes to ${output.length}`);
		samebytes((await againstapply(input, patch, undefined, what)).bytes, output, `${what}: forwards`);
		const back = await againstapply(output, patch, undefined, `${what}, backwards`);
		// Two files of one size and CRC32 are the same file here: it goes forwards.
		samebytes(back.bytes, back.check.file.reversed ? input : output, `${what}: backwards`);
	}
});

// A BPS patch of a few bytes can make a file of any size: one byte, then a
// target copy of it.
const runof = (size, source = new Uint8Array(0)) => {
	const body = bpsbody(source.length, size, [], [{ kind: "targetread", length: 1, data: [7] }, { kind: "targetcopy", length: size - 1n, move: 0 }]);
	const head = [...body, ...[crc32(source), 0].flatMap((n) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, n >>> 24])];
	const c = crc32(head);
	return Uint8Array.from([...head, c & 255, (c >>> 8) & 255, (c >>> 16) & 255, c >>> 24]);
};

test("apply: a result the module cannot hold is refused before any memory is had; past 16 MiB works", async () => {
	for (const size of [2n ** 60n, 2n ** 32n]) {
		const started = performance.now();
		await assert.rejects(web.apply(abc, runof(size, abc)), { name: "RangeError",
			message: `orvane: out of memory: the module's memory cannot hold ${size} bytes (it is at most 4 GiB)` }, String(size));
		assert.ok(performance.now() - started < 1000, `${size}: at once`);
		assert.equal((await web.apply(abc, example)).status, 0, `${size}: the call after it`);
	}
	// An invalid patch is refused as invalid, as orvane-apply refuses it, not
	// sized by its header's claim.
	for (const [what, patch] of [
		["2^64 - 1 bytes claimed, 4 written", bps(abc, abxc, [{ kind: "sourceread", length: 2 }, { kind: "targetread", length: 1, data: text("X") },
			{ kind: "sourcecopy", length: 1, move: 2 }], { targetsize: 2n ** 64n - 1n })],
		["2^64 - 1 bytes of a run, its length past 64 bits", runof(2n ** 64n - 1n, abc)],
	]) {
		const got = await againstapply(abc, patch, undefined, what);
		assert.match(got.message, /^invalid: /, what);
	}
	// The wrong file is said first, whatever the size.
	assert.equal((await web.apply(abd, runof(2n ** 60n, abc))).status, 1);
	// 20 MiB of 7s (the patch says no CRC32 of them), and a 17 MiB source
	// read whole then grown.
	const made = await againstapply(abc, runof(20n << 20n, abc), { ignoreChecksums: true }, "20 MiB");
	assert.ok(made.bytes.length === 20 << 20 && made.bytes.every((b) => b === 7));
	const source = filled(17 << 20, (i) => (i * 11) & 255);
	const target = Uint8Array.from({ length: (17 << 20) + 3 }, (_, i) => (i < source.length ? source[i] : 1));
	await againstapply(source, bps(source, target, [{ kind: "sourceread", length: source.length }, { kind: "targetread", length: 3, data: [1, 1, 1] }]),
		undefined, "17 MiB");
	await againstapply(source, ups(source, target), undefined, "17 MiB, UPS");
});

// orvane-show's lines, from show()'s result.
const s = (n) => (n === 1 ? "" : "s");
const bytes = (n) => `${n} byte${s(n)}`;
function istext(m) {
	try {
		return /^[^\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]*$/u.test(new TextDecoder("utf-8", { fatal: true }).decode(m));
	} catch {
		return false;
	}
}
function showlines(r, withfile) {
	const b = r.format === "bps";
	const lines = [`format: ${r.format.toUpperCase()}`];
	if (r.crc32 === null)
		return [...lines, `patch: ${bytes(r.size)}`, r.invalid];
	lines.push(`patch: ${bytes(r.size)}, CRC32 ${r.crc32}${r.crc32 === r.storedcrc32 ? ", as it says" : `, but it says ${r.storedcrc32}: damaged`}`);
	lines.push(`${b ? "source" : "input"}: ${bytes(r.source.size)}, CRC32 ${r.source.crc32}`);
	lines.push(`${b ? "target" : "output"}: ${bytes(r.target.size)}, CRC32 ${r.target.crc32}`);
	if (b) {
		const m = r.metadata;
		if (m.length === 0)
			lines.push("metadata: none");
		else if (!istext(m))
			lines.push(`metadata: ${bytes(m.length)}, not UTF-8 text`);
		else
			lines.push(`metadata: ${bytes(m.length)}`, ...new TextDecoder().decode(m).replace(/[\r\n]+$/, "").split(/\r\n|\r|\n/).map((l) => `  ${l}`));
	}
	const f = r.figures;
	if (f === null)
		lines.push(r.invalid);
	else if (b)
		lines.push(`actions: ${f.actions}`, ...[["source reads", f.sourceread], ["target reads", f.targetread], ["source copies", f.sourcecopy],
			["target copies", f.targetcopy]].map(([kind, k]) => `${kind}: ${k.actions}, writing ${bytes(k.bytes)}`));
	else
		lines.push(`hunks: ${f.hunks}, changing ${bytes(f.changed)}`);
	if (!withfile)
		return lines;
	const file = r.file, head = `file: ${bytes(file.size)}, CRC32 ${file.crc32}: `;
	const which = { source: "the source", input: "the input", output: "the output, so the patch gives back the input",
		neither: b ? "not the original, unmodified game this patch is for (the source above)"
			: "neither the original, unmodified game this patch is for (the input above) nor the patched one (the output above)" };
	if (file.is === null)
		return [...lines, `${head}not checked, as the patch is damaged`];
	lines.push(head + which[file.is]);
	if (file.headerhint)
		lines.push("note: without its first 512 bytes (a copier's header) it would be right; orvane-apply --drop-header drops them");
	const flags = { dropines: "--drop-header", addcopier: "--add-header", z64: "--byteswap=z64", v64: "--byteswap=v64", n64: "--byteswap=n64" };
	if (file.otherform)
		lines.push(`note: ${file.otherform.text} it would be right; orvane-apply ${flags[file.otherform.form]} applies it so`);
	if (file.result)
		lines.push(`result: ${bytes(file.result.size)}, CRC32 ${file.result.crc32}${file.result.ok ? ", as the patch says" : `, but the patch says ${file.result.expectedcrc32}`}`);
	else if (file.message !== "" && file.is !== "neither")
		lines.push(file.message.replace(/^the result has (\d+) bytes, more than the module's memory can hold$/, "result: $1 bytes, more than memory can hold"));
	return lines;
}

async function againstshow(patch, file, what) {
	const withfile = file !== undefined;
	const name = patch[0] === 0x42 ? "p.bps" : "p.ups";
	const cmd = native("orvane-show", withfile ? [name, "f"] : [name], withfile ? { [name]: patch, f: file } : { [name]: patch });
	const got = await web.show(patch, file);
	assert.equal(cmd.stderr, "", what);
	assert.deepEqual(showlines(got, withfile), cmd.stdout.replace(/\n$/, "").split("\n"), what);
	assert.equal(got.status, cmd.status, `${what}: status`);
	assert.deepEqual(await web.summary(patch, file), got, `${what}: summary()`);
	// Status 0 exactly when apply() gives the bytes (it rejects a result it cannot hold).
	if (withfile)
		assert.equal(got.status, await web.apply(file, patch).then((r) => r.status, () => 1), `${what}: as apply()`);
	return got;
}

test("show: BPS and UPS against orvane-show, with and without the file", async () => {
	const withmetadata = (metadata) => bps(abc, abxc, [{ kind: "sourceread", length: 2 }, { kind: "targetread", length: 1, data: text("X") },
		{ kind: "sourcecopy", length: 1, move: 2 }], { metadata });
	const cases = [
		["the example", example, abc],
		["the wrong file", example, abd],
		["a copier's header", romhack, headered],
		["an iNES header", romhack, Uint8Array.from([...text("NES\x1a"), ...filled(12, () => 0), ...rom])],
		["damaged", damaged, abc],
		["the result's CRC32 wrong", lyingtarget, abc],
		["text metadata", withmetadata([...text("<patch>\r\n  <name>Hack</name>\r\n</patch>\r\n")]), abc],
		["metadata not text", withmetadata([0xff, 0xfe, 0]), abc],
		["UPS", upsexample, abc],
		["UPS, the output", upsexample, abd],
		["UPS, neither, a header", upsexample, Uint8Array.from([...filled(512, () => 0), ...text("abe")])],
		["a target copy of 2^60 bytes", runof(2n ** 60n, abc), abc],
		...invalid.map(([what, p]) => [`invalid: ${what}`, what === "too short" ? p : seal(p), abc]),
	];
	for (const [what, patch, file] of cases) {
		await againstshow(patch, undefined, what);
		await againstshow(patch, file, `${what}, with the file`);
	}
	const shown = await web.show(withmetadata([1, 2, 3]));
	assert.deepEqual(shown.metadata, Uint8Array.of(1, 2, 3));
	assert.deepEqual((await web.show(runof(2n ** 60n, abc), abc)).file.message,
		"the result has 1152921504606846976 bytes, more than the module's memory can hold");
});

test("show: random BPS and UPS patches against orvane-show", async () => {
	for (let seed = 1; seed <= 60; seed++) {
		const { source, target, actions, metadata } = drawbps(seed);
		const patch = bps(source, target, actions, { metadata });
		await againstshow(patch, seed % 2 ? source : target, named(seed, "BPS"));
		await againstshow(ups(source, target), seed % 3 ? target : source, named(seed, "UPS"));
	}
});
