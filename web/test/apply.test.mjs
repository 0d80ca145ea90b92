// apply() against orvane: the same bytes and status, and the library's
// message, on a table of cases and on random ones.
import assert from "node:assert/strict";
import { test } from "node:test";

import { draw, filled, header, literal, marker, named, native, offset3, patchof, run, samebytes, text, web, word } from "./common.mjs";

function againstorvane(file, patch, what) {
	const cmd = native("orvane", ["f", "p.ips"], { f: file, "p.ips": patch });
	return web.apply(file, patch).then((got) => {
		assert.equal(got.status, cmd.status, `${what}: status`);
		samebytes(got.bytes, cmd.read("f"), `${what}: bytes`);
		assert.equal(got.message === "", got.status === 0, `${what}: a message exactly when the status is not 0`);
		return got;
	});
}

const hello = text("Hello, world!\n");
const cases = [
	["a literal", hello, patchof(header, literal(0, text("Howdy")), marker), 0, ""],
	["a run", hello, patchof(header, run(7, 5, 0x2a), marker), 0, ""],
	["no records", hello, patchof(header, marker), 0, ""],
	["bytes after the end marker", hello, patchof(header, literal(0, text("J")), marker, text("junk")), 0, ""],
	["no end marker", hello, patchof(header, literal(1, text("a"))), 0, ""],
	["a later record wins", hello, patchof(header, run(0, 5, 0x41), literal(2, text("bc")), marker), 0, ""],
	["a gap past the end is zeros", hello, patchof(header, literal(40, text("far")), marker), 0, ""],
	["a run of 0 bytes past the end", hello, patchof(header, run(100, 0, 1), marker), 0, ""],
	["an empty file", new Uint8Array(0), patchof(header, run(3, 2, 9), marker), 0, ""],
	["a literal of 50000 bytes", hello, patchof(header, literal(5, filled(50000, (i) => i)), marker), 0, ""],
	["the last offset", hello, patchof(header, run(0xffffff, 0xffff, 1), marker), 0, ""],
	["a record at 0x454F46 is the end marker", hello, patchof(header, literal(0, text("X")), offset3(0x454f46), word(1), text("Y")), 0, ""],
	["refused", hello, patchof(header, literal(0, text("A")), word(0), [0], word(50001), marker), 1,
		"record 2 refused (a literal of 50001 bytes, more than 50000)"],
	["refused at 65535", hello, patchof(header, [0, 0, 0], word(0xffff)), 1,
		"record 1 refused (a literal of 65535 bytes, more than 50000)"],
	["truncated inside the offset", hello, patchof(header, literal(0, text("A")), [0, 0]), 255, "truncated inside record 2"],
	["truncated inside the data", hello, patchof(header, literal(0, text("AB")), literal(3, text("xyz"))).subarray(0, 17), 255,
		"truncated inside record 2"],
	["truncated inside a run", hello, patchof(header, run(0, 9, 1)).subarray(0, 12), 255, "truncated inside record 1"],
	["not IPS", hello, patchof(text("PATCX"), literal(0, text("A")), marker), 255, "not an IPS patch"],
	["shorter than the header", hello, text("PAT"), 255, "not an IPS patch"],
	["an empty patch", hello, new Uint8Array(0), 255, "not an IPS patch"],
];

test("apply: the table against orvane", async () => {
	for (const [what, file, patch, status, message] of cases) {
		const got = await againstorvane(file, patch, what);
		assert.equal(got.status, status, `${what}: status`);
		assert.equal(got.message, message, `${what}: message`);
	}
});

test("apply: a 16 MiB file, records at its end and past it", async () => {
	const file = filled(16 << 20, (i) => (i * 7) & 255);
	const patch = patchof(header, literal(0, text("start")), run(0xfffff0, 0x100, 0xee),
		literal(0xffffff, filled(300, (i) => i)), marker);
	const got = await againstorvane(file, patch, "16 MiB");
	assert.equal(got.bytes.length, 0xffffff + 300);
	const bigger = filled((16 << 20) + 12345, (i) => i & 255);
	await againstorvane(bigger, patch, "past 16 MiB");
});

test("apply: random cases against orvane", async () => {
	for (let seed = 1; seed <= 400; seed++) {
		const { target, patch } = draw(seed);
		await againstorvane(target, patch, named(seed, `a file of ${target.length} bytes, a patch of ${patch.length}`));
	}
});

test("apply: takes an ArrayBuffer and a view into a larger buffer, and changes neither input", async () => {
	const whole = patchof([1, 2, 3], header, literal(1, text("zz")), marker, [4, 5]);
	const patch = whole.subarray(3, whole.length - 2);
	const file = hello.slice();
	const fromview = await web.apply(file, patch);
	const frombuffer = await web.apply(file.buffer, patch.slice().buffer);
	assert.deepEqual(fromview.bytes, text("Hzzlo, world!\n"));
	assert.deepEqual(frombuffer, fromview);
	assert.deepEqual(file, hello);
	assert.deepEqual(whole, patchof([1, 2, 3], header, literal(1, text("zz")), marker, [4, 5]));
});

test("version: the library's", async () => {
	const cmd = native("orvane-show", ["--version"], {});
	assert.equal(cmd.stdout, `orvane-show ${await web.version()}\n`);
});

test("apply, show, shift: calls made at once each give their own answer", async () => {
	const patches = [1, 2, 3, 4].map((n) => patchof(header, run(n, n, n), literal(20 * n, filled(n, () => n)), marker));
	const applied = await Promise.all(patches.map((p) => web.apply(hello, p)));
	const shown = await Promise.all(patches.map((p) => web.show(p, hello)));
	const shifted = await Promise.all(patches.map((p) => web.shift(p, 1)));
	for (const [i, p] of patches.entries()) {
		assert.deepEqual(applied[i], await web.apply(hello, p));
		assert.deepEqual(shown[i], await web.show(p, hello));
		assert.deepEqual(shifted[i], await web.shift(p, 1));
		assert.equal(applied[i].bytes.length, 20 * (i + 1) + i + 1);
	}
});
