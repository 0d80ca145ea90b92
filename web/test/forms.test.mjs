// A file's other forms through the module: a SNES image with a header of
// zeros, an NES image with an iNES header, an N64 image in each byte order,
// all made here, against BPS, UPS and armored VCDIFF patches. apply() names
// the form a failed check finds as orvane-apply does, and with options.form
// makes what orvane-apply makes with --drop-header, --add-header or
// --byteswap.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { filled, native, samebytes, text, web } from "./common.mjs";
import { bps, ups } from "./delta.mjs";
import { vcdiff, window } from "./vcdiff.mjs";

const pattern = (n, seed) => filled(n, (i) => ((i * 2654435761 + seed * 40503) >>> 13) & 255);
const z64 = Uint8Array.from([0x80, 0x37, 0x12, 0x40, ...pattern(4092, 64)]);
// Byte k of each 4-byte word from byte order[k] of the .z64 word.
const reordered = (bytes, order) => bytes.map((_, i) => bytes[i - (i % 4) + order[i % 4]]);
const v64 = reordered(z64, [1, 0, 3, 2]);
const n64 = reordered(z64, [3, 2, 1, 0]);
const nes = pattern(40960, 11);
const ines = Uint8Array.from([...text("NES\x1a"), 2, 1, 1, 0, ...filled(8, () => 0)]);
const snes = pattern(8192, 5);
const join = (...parts) => Uint8Array.from(parts.flatMap((p) => [...p]));

// The game with byte 100 changed, as a hack makes it.
const hacked = (game) => game.map((b, i) => (i === 100 ? b ^ 0x5a : b));

const bpsfor = (source) => {
	const target = hacked(source);
	return bps(source, target, [{ kind: "sourceread", length: 100 }, { kind: "targetread", length: 1, data: [target[100]] },
		{ kind: "sourceread", length: source.length - 101 }]);
};

// BLAKE3-256 by b3sum, in lower-case hex; null without it.
const b3 = (bytes) => {
	const r = spawnSync("b3sum", ["--no-names"], { input: bytes, encoding: "latin1" });
	return r.error || r.status !== 0 ? null : r.stdout.trim();
};

const vcdifffor = (source) => {
	const target = hacked(source), from = b3(source), to = b3(target);
	if (from === null || to === null)
		return null;
	return vcdiff([window({ segment: { from: "source", length: source.length, position: 0 }, target,
		instructions: [{ copy: [100, 0] }, { add: [target[100]] }, { copy: [source.length - 101, 101] }] })],
	{ source: `game.bin#${from}`, target: `hack.bin#${to}` });
};

const cases = [
	[".v64 for .z64", v64, z64, "z64", "--byteswap=z64", "in the .z64 byte order (big-endian)"],
	[".n64 for .z64", n64, z64, "z64", "--byteswap=z64", "in the .z64 byte order (big-endian)"],
	[".z64 for .v64", z64, v64, "v64", "--byteswap=v64", "in the .v64 byte order (bytes swapped in pairs)"],
	[".n64 for .v64", n64, v64, "v64", "--byteswap=v64", "in the .v64 byte order (bytes swapped in pairs)"],
	[".z64 for .n64", z64, n64, "n64", "--byteswap=n64", "in the .n64 byte order (little-endian words)"],
	[".v64 for .n64", v64, n64, "n64", "--byteswap=n64", "in the .n64 byte order (little-endian words)"],
	["an iNES header", join(ines, nes), nes, "dropines", "--drop-header", "without its first 16 bytes (an iNES header)"],
	["made on a header of zeros", snes, join(filled(512, () => 0), snes), "addcopier", "--add-header",
		"with a 512-byte header of zeros before it"],
];

test("apply: the form a failed check finds, named as orvane-apply names it, and applied so", async () => {
	for (const [what, file, source, form, flag, words] of cases) {
		const patches = [["bps", "p.bps", bpsfor(source)], ["ups", "p.ups", ups(source, hacked(source))], ["vcdiff", "p.xdelta", vcdifffor(source)]];
		for (const [format, name, patch] of patches) {
			if (patch === null)
				continue; // no b3sum
			const label = `${what}, ${format}`;
			const refused = await web.apply(file, patch);
			const cmd = native("orvane-apply", ["-o", "out.bin", "g.bin", name], { "g.bin": file, [name]: patch });
			assert.equal(refused.status, 1, label);
			assert.equal(refused.bytes, null, label);
			assert.deepEqual(refused.otherform, { form, text: words }, label);
			assert.equal(cmd.status, 1, label);
			assert.equal(cmd.stderr, `orvane-apply: ${name}: ${refused.message}\norvane-apply: g.bin ${refused.otherform.text} is the file ${name} needs: apply it with ${flag}\n`, label);
			const taken = await web.apply(file, patch, { form });
			const flagged = native("orvane-apply", [flag, "-o", "out.bin", "g.bin", name], { "g.bin": file, [name]: patch });
			assert.equal(taken.status, 0, `${label}: ${taken.message}`);
			assert.equal(taken.otherform, null, label);
			assert.equal(flagged.status, 0, `${label}: ${flagged.stderr}`);
			samebytes(taken.bytes, hacked(source), `${label}: the patch's own form`);
			samebytes(taken.bytes, flagged.read("out.bin"), `${label}: as orvane-apply ${flag}`);
			// show() notes it as orvane-show does.
			const shown = await web.show(patch, file);
			assert.deepEqual(shown.file.otherform, refused.otherform, label);
		}
	}
});

test("apply: no other form, and forms that cannot be had", async () => {
	const another = hacked(hacked(z64).map((b, i) => (i === 300 ? b ^ 1 : b)));
	const none = await web.apply(v64, bpsfor(another));
	assert.equal(none.status, 1);
	assert.equal(none.otherform, null, "not the game in any form");
	assert.equal((await web.apply(z64, bpsfor(z64))).otherform, null, "the right file");
	const ips = await web.apply(v64, Uint8Array.from([...text("PATCH"), 0, 0, 0, 0, 1, 9, ...text("EOF")]), { form: "z64" });
	samebytes(ips.bytes, Uint8Array.from([9, ...z64.subarray(1)]), "an IPS patch, on the file in the .z64 order");
	for (const [what, file, form] of [["no N64 image", snes, "v64"], ["the order it is in", z64, "z64"],
		["no iNES header", nes, "dropines"], ["no copier header to drop", text("abc"), "dropcopier"]])
		await assert.rejects(web.apply(file, bpsfor(z64), { form }), { name: "RangeError", message: /^orvane: the file cannot be taken / }, what);
	await assert.rejects(web.apply(z64, bpsfor(z64), { form: "x64" }), { name: "TypeError",
		message: 'form must be one of "dropcopier", "addcopier", "dropines", "z64", "v64", "n64", not "x64"' });
	assert.equal((await web.apply(z64, bpsfor(z64))).status, 0, "the call after them");
});
