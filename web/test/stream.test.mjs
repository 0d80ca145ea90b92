// applyStream(): the source read and the result written through callbacks,
// held to apply() (the same status, message and check, the same bytes) on
// random IPS, BPS and UPS patches, right file and wrong, on hand-made VCDIFF
// patches (a window from the target written so far, copies
// that read back the last byte written, files of 0 and 1 byte) and on
// patches xdelta3 makes at test time; callbacks that give short reads, throw,
// or are missing; and the io it is given.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { draw, filled, random, samebytes, text, web } from "./common.mjs";
import { bps, drawbps, ups } from "./delta.mjs";
import { example, examplesource, vcdiff, window } from "./vcdiff.mjs";

// An io over source in memory, the result gathered as it is written; what
// each callback was asked for is counted.
function memoryio(source, { readback = true } = {}) {
	const parts = [];
	let written = 0;
	const asked = { read: 0, readback: 0, lastbyte: 0 };
	const result = () => Buffer.concat(parts);
	const io = {
		size: source.length,
		read(at, n) {
			asked.read++;
			return source.subarray(at, at + n);
		},
		write(bytes) {
			parts.push(Buffer.from(bytes));
			written += bytes.length;
		},
	};
	if (readback)
		io.readback = (at, n) => {
			asked.readback++;
			if (at + n === written)
				asked.lastbyte++;
			return result().subarray(at, at + n);
		};
	return { io, result, asked };
}

// applyStream() beside apply(): the same answer, and the same bytes written.
async function likeapply(file, patch, options, what) {
	const want = await web.apply(file, patch, options);
	const { io, result, asked } = memoryio(file);
	const got = await web.applyStream(patch, io, options);
	const { size, ...answer } = got, { bytes, ...wanted } = want;
	assert.deepEqual(answer, wanted, `${what}: the answer`);
	// BPS, UPS and VCDIFF: bytes only when applied; IPS: what orvane leaves.
	if (bytes !== null) {
		samebytes(result(), bytes, `${what}: the bytes written`);
		assert.equal(size, bytes.length, `${what}: size`);
	}
	return { got, asked };
}

const rom = filled(3000, (i) => (i * 7 + (i >> 5)) & 255);
const w1 = Uint8Array.from([...rom.subarray(100, 1100), ...text("HACK"), ...rom.subarray(2000, 2500)]);
const w2 = Uint8Array.from([...w1.subarray(10, 210), ...w1.subarray(1504 - 1, 1504)]); // ends on the last byte written
const w3 = Uint8Array.from([...filled(40, () => 0xff), ...text("abcabcabcab")]);
const cases = [
	["the worked example", examplesource, example],
	["three windows: from the file, from the target written, of their own", rom, vcdiff([
		window({ segment: { from: "source", length: 2400, position: 100 }, target: w1,
			instructions: [{ copy: [1000, 0] }, { add: [...text("HACK")] }, { copy: [500, 1900] }] }),
		window({ segment: { from: "target", length: 1504, position: 0 }, target: w2, instructions: [{ copy: [200, 10] }, { copy: [1, 1503] }] }),
		window({ target: w3, instructions: [{ run: [40, 0xff] }, { add: [...text("abc")] }, { copy: [8, 40] }] }),
	])],
	["a file of 0 bytes", new Uint8Array(0), vcdiff([window({ target: text("new"), instructions: [{ add: [...text("new")] }] })])],
	["a file of 1 byte, copied", Uint8Array.of(42), vcdiff([window({ segment: { from: "source", length: 1, position: 0 }, target: Uint8Array.of(42, 42),
		instructions: [{ copy: [1, 0] }, { copy: [1, 0] }] })])],
	["the wrong file", Uint8Array.from(rom, (b, i) => (i === 150 ? b ^ 1 : b)), null],
];
cases[4][2] = cases[1][2];

test("applyStream: VCDIFF patches made here, as apply() gives them", async () => {
	for (const [what, file, patch] of cases)
		for (const options of [undefined, { ignoreChecksums: true }]) {
			const { asked } = await likeapply(file, patch, options, `${what}${options ? ", checks skipped" : ""}`);
			if (what.startsWith("three"))
				assert.ok(asked.readback > 0 && asked.lastbyte > 0, `${what}: the result read back, to its last byte`);
		}
});

test("applyStream: random IPS, BPS and UPS patches, as apply() gives them", async () => {
	for (let seed = 1; seed <= 60; seed++) {
		const { target, patch } = draw(seed);
		await likeapply(target, patch, undefined, `seed ${seed}: IPS`);
		const { source, target: changed, actions } = drawbps(seed);
		const other = Uint8Array.from(source, (b, i) => (i === 0 ? b ^ 1 : b));
		for (const [format, delta] of [["BPS", bps(source, changed, actions)], ["UPS", ups(source, changed)]])
			for (const [which, file] of [["the source", source], ["the target", changed], ["another file", other]])
				for (const options of [undefined, { ignoreChecksums: true }]) {
					const { got } = await likeapply(file, delta, options, `seed ${seed}: ${format} on ${which}${options ? ", checks skipped" : ""}`);
					if (which === "the source")
						assert.equal(got.status, 0);
				}
	}
	// Target copies of the last byte made (the library's own block) and of
	// bytes 300,000 behind, more than a block: those are read back.
	const source = filled(300000, (i) => (i * 13 + (i >> 11)) & 255);
	const target = Uint8Array.from([...source, ...source.subarray(299999), ...source.subarray(0, 1000)]);
	const patch = bps(source, target, [{ kind: "sourceread", length: 300000 }, { kind: "targetcopy", length: 1, move: 299999 },
		{ kind: "targetcopy", length: 1000, move: -300000 }]);
	const { got, asked } = await likeapply(source, patch, undefined, "BPS target copies");
	assert.equal(got.status, 0);
	assert.ok(asked.readback > 0, "read back");
});

test("applyStream: patches xdelta3 makes, LZMA and plain, small windows, as apply() gives them", async () => {
	const scratch = mkdtempSync(join(tmpdir(), "orvane-stream-"));
	try {
		const g = random(34);
		const source = filled(300000, (i) => (g.chance(0.2) ? g.below(256) : (i >> 6) & 255));
		const target = Uint8Array.from([...source.subarray(150000), ...filled(5000, () => g.below(256)), ...source.subarray(0, 140000), ...source.subarray(0, 40000)]);
		writeFileSync(join(scratch, "source"), source);
		writeFileSync(join(scratch, "target"), target);
		for (const flags of [[], ["-S", "none"], ["-S", "none", "-W", "16384"]]) {
			const r = spawnSync("xdelta3", ["-e", "-f", ...flags, "-s", "source", "target", "patch"], { cwd: scratch, encoding: "latin1" });
			assert.equal(r.status, 0, r.stderr);
			const patch = new Uint8Array(readFileSync(join(scratch, "patch")));
			const { got } = await likeapply(source, patch, undefined, `xdelta3 ${flags.join(" ")}`);
			assert.equal(got.status, 0);
			await likeapply(target.subarray(0, source.length), patch, { ignoreChecksums: true }, `xdelta3 ${flags.join(" ")}, another file`);
		}
	} finally {
		rmSync(scratch, { recursive: true, force: true });
	}
});

// Callbacks that fail: the call rejects with their error, and the next call
// is answered as ever.
test("applyStream: a callback's failure is the call's, and the module goes on", async () => {
	const patch = cases[1][2];
	const failing = [
		["a short read", (io) => ({ ...io, read: (at, n) => io.read(at, n).subarray(1) }), /read\(\d+, \d+\) gave \d+ bytes, not \d+/],
		["a read that throws", (io) => ({ ...io, read: () => {
			throw new Error("the disk went away");
		} }), /the disk went away/],
		["a read that gives no bytes", (io) => ({ ...io, read: () => 7 }), /must be a Uint8Array/],
		["a write that throws", (io) => ({ ...io, write: () => {
			throw new RangeError("the disk is full");
		} }), /the disk is full/],
		["no readback for a window from the target", (io) => ({ ...io, readback: undefined }), /no readback/],
		["a readback that throws", (io) => ({ ...io, readback: () => {
			throw new Error("lost");
		} }), /lost/],
	];
	for (const [what, change, error] of failing) {
		await assert.rejects(web.applyStream(patch, change(memoryio(rom).io)), error, what);
		await likeapply(rom, patch, undefined, `after ${what}`);
	}
});

test("applyStream: the io and the patch it takes", async () => {
	const { io } = memoryio(rom);
	for (const [what, bad] of [["no io", null], ["no read", { ...io, read: undefined }], ["no write", { ...io, write: 1 }],
		["a size below 0", { ...io, size: -1 }], ["a size not whole", { ...io, size: 1.5 }], ["no size", { ...io, size: undefined }]])
		await assert.rejects(web.applyStream(cases[1][2], bad), TypeError, what);
	await assert.rejects(web.applyStream(cases[1][2], io, 1), TypeError, "options");
	// A callback may not call the module while it works.
	let inner = null;
	await web.applyStream(example, { ...memoryio(examplesource).io, read: (at, n) => {
		inner ??= web.version().catch((e) => e);
		return examplesource.subarray(at, at + n);
	} });
	assert.match(String((await inner)?.message), /already running/);
});
