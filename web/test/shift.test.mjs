// shift() against orvane-shift: the same bytes, and its reason when it
// refuses, on a table of cases and on random ones.
import assert from "node:assert/strict";
import { test } from "node:test";

import { draw, filled, header, literal, marker, named, native, patchof, run, samebytes, text, web, word } from "./common.mjs";

// Resolves to the bytes, or to the refusal's message; orvane-shift must agree.
async function againstshift(patch, delta, what) {
	const cmd = native("orvane-shift", ["--", String(delta), "p.ips", "out.ips"], { "p.ips": patch });
	let got;
	try {
		got = await web.shift(patch, delta);
	} catch (e) {
		assert.equal(cmd.status, 1, `${what}: orvane-shift's status, shift() refused: ${e.message}`);
		assert.equal(cmd.read("out.ips"), null, `${what}: no output`);
		const reason = cmd.stderr.replace(/^orvane-shift: (p\.ips: )?/, "").replace(/\n$/, "");
		assert.equal(e.message, reason, `${what}: message`);
		assert.ok(e instanceof Error, what);
		return { refused: e.message };
	}
	assert.equal(cmd.status, 0, `${what}: orvane-shift's status, shift() made ${got.length} bytes; it says ${cmd.stderr}`);
	samebytes(got, cmd.read("out.ips"), `${what}: bytes`);
	return { bytes: got };
}

const two = patchof(header, literal(0x200, text("abc")), run(0x300, 4, 9), marker);
const cases = [
	["-512", two, -512, { bytes: patchof(header, literal(0, text("abc")), run(0x100, 4, 9), marker) }],
	["+512", patchof(header, literal(0, text("abc")), marker), 512, { bytes: patchof(header, literal(0x200, text("abc")), marker) }],
	["0", two, 0, { bytes: two }],
	["bytes before 0 are dropped", two, -0x201, { bytes: patchof(header, literal(0, text("bc")), run(0xff, 4, 9), marker) }],
	["a whole record before 0 is dropped", two, -0x303, { bytes: patchof(header, run(0, 1, 9), marker) }],
	["every record dropped", two, -0x1000000, { bytes: patchof(header, marker) }],
	["no end marker gets one", patchof(header, run(4, 4, 4)), 2, { bytes: patchof(header, run(6, 4, 4), marker) }],
	["bytes after the marker are left out", patchof(header, run(4, 4, 4), marker, text("xyz")), 0, { bytes: patchof(header, run(4, 4, 4), marker) }],
	["to the last offset", two, 0xffffff - 0x300, { bytes: patchof(header, literal(0xfffeff, text("abc")), run(0xffffff, 4, 9), marker) }],
	["a literal of 50000 bytes", patchof(header, literal(1, filled(50000, (i) => i & 255)), marker), 7,
		{ bytes: patchof(header, literal(8, filled(50000, (i) => i & 255)), marker) }],
	["past the last offset", two, 0xffffff - 0x2ff,
		{ refused: "record 2 would start at 0x1000000, past 0xFFFFFF, the last offset a record can start at" }],
	["onto the end marker", two, 0x454f46 - 0x200, { refused: "record 1 would start at 0x454F46, whose bytes spell the end marker" }],
	["a delta past every offset", two, 0x1000000, { refused: "record 1 would start at 0x1000200, past 0xFFFFFF, the last offset a record can start at" }],
	["a delta clamped", two, 0x1000001, { refused: "record 1 would start past 0xFFFFFF, the last offset a record can start at" }],
	["a delta of 2**40", two, 2 ** 40, { refused: "record 1 would start past 0xFFFFFF, the last offset a record can start at" }],
	["a delta of -2**40", two, -(2 ** 40), { bytes: patchof(header, marker) }],
	["truncated", patchof(header, literal(0, text("abc")), run(5, 5, 5)).subarray(0, 15), 1, { refused: "truncated inside record 2" }],
	["refused", patchof(header, [0, 0, 0], word(50001)), 1, { refused: "record 1 refused (a literal of 50001 bytes, more than 50000)" }],
	["a byte after the header", text("PATCHY"), 1, { refused: "truncated inside record 1" }],
	["the header alone", text("PATCH"), 1, { bytes: patchof(header, marker) }],
	["not IPS at all", text("patch"), 1, { refused: "not an IPS patch" }],
];

test("shift: the table against orvane-shift", async () => {
	for (const [what, patch, delta, want] of cases)
		assert.deepEqual(await againstshift(patch, delta, what), want, what);
});

test("shift: random cases against orvane-shift", async () => {
	const deltas = [-512, 512, -1, 1, -100, 3000, 0x454f46 - 5, 0xffffff - 40, -0xffffff];
	for (let seed = 1; seed <= 150; seed++) {
		const { target, patch } = draw(seed);
		const delta = deltas[seed % deltas.length] + (seed % 7);
		await againstshift(patch, delta, named(seed, `a patch of ${patch.length} bytes, delta ${delta}`));
	}
});

test("shift: takes a bigint, and refuses a delta that is not a whole number", async () => {
	assert.deepEqual(await web.shift(two, -512n), await web.shift(two, -512));
	for (const bad of [1.5, "512", NaN, Infinity, undefined])
		await assert.rejects(web.shift(two, bad), TypeError, String(bad));
});
