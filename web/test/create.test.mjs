// create() against orvane-diff --format, in each format: the same bytes, and
// for IPS its reason when no patch can express the change, on a table of
// pairs and on random ones; and each patch applied by apply() gives the
// modified file (and a UPS patch, applied to it, the original).
import assert from "node:assert/strict";
import { test } from "node:test";

import { filled, named, native, random, samebytes, text, web } from "./common.mjs";

// The commands' names for the two files are the library's words for them,
// so that orvane-diff's reason, its prefix taken off, is the library's.
const ORIGINAL = "the original", MODIFIED = "the modified file";

// Resolves to the patch's bytes, or to the refusal's message; orvane-diff
// must agree, and the patch must make the modified file. format: undefined
// for create()'s default, which is orvane-diff's for a patch named .ips.
async function againstdiff(original, modified, what, format, metadata) {
	const name = `p.${format ?? "ips"}`;
	const flags = [...(format ? [`--format=${format}`] : []), ...(metadata ? ["--metadata=m"] : [])];
	const cmd = native("orvane-diff", [...flags, ORIGINAL, MODIFIED, name], { [ORIGINAL]: original, [MODIFIED]: modified, ...(metadata ? { m: metadata } : {}) });
	what = `${what} (${format ?? "the default"})`;
	let got;
	try {
		got = await web.create(original, modified, format ? { format, metadata } : undefined);
	} catch (e) {
		assert.ok(e instanceof Error, what);
		assert.equal(cmd.status, 1, `${what}: orvane-diff's status, create() refused: ${e.message}`);
		assert.equal(cmd.read(name), null, `${what}: no patch`);
		assert.equal(e.message, cmd.stderr.replace(/^orvane-diff: /, "").replace(/\n$/, ""), `${what}: message`);
		return { refused: e.message };
	}
	assert.equal(cmd.status, 0, `${what}: orvane-diff's status, create() made ${got.length} bytes; it says ${cmd.stderr}`);
	assert.ok(got instanceof Uint8Array, what);
	samebytes(got, cmd.read(name), `${what}: bytes`);
	const applied = await web.apply(original, got);
	assert.equal(applied.status, 0, `${what}: applied: ${applied.message}`);
	samebytes(applied.bytes, modified, `${what}: applied gives the modified file`);
	if (format === "ups") {
		const back = await web.apply(modified, got);
		samebytes(back.bytes, back.check.file.reversed ? original : modified, `${what}: applied to the modified file`);
	}
	return { bytes: got };
}

const formats = [undefined, "bps", "ups"];

const REACH = 0xffffff + 0xffff; // no record writes at or past this
const big = filled(16 << 20, (i) => (i * 31 + (i >> 12)) & 255);
const changed = (bytes, at, values) => {
	const copy = bytes.slice();
	copy.set(values, at);
	return copy;
};
const sparse = big.slice();
for (let at = 3; at < sparse.length; at += 65537)
	sparse[at] ^= 0x5a;
sparse.fill(0, 0x800000, 0x820000);

const cases = [
	["one word", text("Hello, world!\n"), text("Howdy, world!\n")],
	["identical files", text("Hello, world!\n"), text("Hello, world!\n")],
	["two empty files", new Uint8Array(0), new Uint8Array(0)],
	["an empty original", new Uint8Array(0), filled(70000, (i) => (i >> 9) & 255)],
	["longer, the new bytes zeros", text("abc"), Uint8Array.from([...text("abc"), 0, 0, 0, 0])],
	["a run underneath", filled(4000, () => 1), changed(filled(4000, () => 0), 100, text("marks"))],
	["16 MiB, changes spread through it", big, sparse],
	["16 MiB, identical", big, big],
	["16 MiB, its last byte", big, changed(big, big.length - 1, [big[big.length - 1] ^ 1])],
	["grown to the last byte a patch can write", text("x"), changed(new Uint8Array(REACH), REACH - 1, [7])],
	["a difference past the last byte a patch can write", new Uint8Array(REACH + 1), changed(new Uint8Array(REACH + 1), REACH, [7])],
	["a shorter modified file", text("Hello, world!\n"), text("Hello")],
	["shorter by one byte, 16 MiB", big, big.subarray(0, big.length - 1)],
];

test("create: the table against orvane-diff", async () => {
	const refusals = {
		"a difference past the last byte a patch can write":
			`the modified file differs from the original at offset ${REACH} (0x${REACH.toString(16).toUpperCase()}), past the last offset a patch can write`,
		"a shorter modified file": "the modified file is shorter than the original: a patch cannot shrink a file",
		"shorter by one byte, 16 MiB": "the modified file is shorter than the original: a patch cannot shrink a file",
	};
	for (const [what, original, modified] of cases) {
		const got = await againstdiff(original, modified, what);
		if (what in refusals)
			assert.deepEqual(got, { refused: refusals[what] }, what);
		else
			assert.ok(got.bytes, what);
		// BPS and UPS can express any change.
		for (const format of ["bps", "ups"])
			assert.ok((await againstdiff(original, modified, what, format)).bytes, `${what}: ${format}`);
	}
	const same = await web.create(text("same"), text("same"));
	assert.deepEqual([...same], [...text("PATCHEOF")], "identical files: no records");
	assert.deepEqual(await web.create(text("a"), text("b"), { format: "ips" }), await web.create(text("a"), text("b")));
});

test("create: BPS metadata, as orvane-diff --metadata; options refused", async () => {
	for (const metadata of [text("<patch><name>Howdy</name></patch>\n"), Uint8Array.of(0, 255, 1)])
		await againstdiff(text("Hello, world!\n"), text("Howdy, world!\n"), `metadata of ${metadata.length} bytes`, "bps", metadata);
	const shown = await web.show(await web.create(text("a"), text("b"), { format: "bps", metadata: text("note") }));
	assert.deepEqual(shown.metadata, text("note"));
	for (const [options, message] of [[{ format: "xdelta" }, 'format must be "ips", "bps" or "ups", not "xdelta"'], [{ format: 3 }, 'format must be "ips", "bps" or "ups", not 3'],
		[{ format: "ups", metadata: text("x") }, "metadata goes into BPS patches only"], [{ metadata: text("x") }, "metadata goes into BPS patches only"], ["bps", 'options must be an object, such as { format: "bps" }']])
		await assert.rejects(web.create(text("a"), text("b"), options), { name: "TypeError", message }, JSON.stringify(options));
	await assert.rejects(web.create(text("a"), text("b"), { format: "bps", metadata: "text" }), { name: "TypeError", message: "metadata must be a Uint8Array, an ArrayBuffer or a view of one" });
});

test("create: random pairs against orvane-diff", async () => {
	for (let seed = 1; seed <= 120; seed++) {
		const g = random(seed);
		const original = filled(g.below(4000), () => (g.chance(0.5) ? 0 : g.below(256)));
		const modified = filled(original.length + (g.chance(0.3) ? g.below(300) : 0), (i) => original[i] ?? g.below(4));
		for (let k = g.below(30); k > 0 && modified.length > 0; k--) {
			const at = g.below(modified.length), n = 1 + g.below(40), value = g.below(256);
			for (let i = at; i < Math.min(at + n, modified.length); i++)
				modified[i] = g.chance(0.6) ? value : g.below(256);
		}
		await againstdiff(original, modified, named(seed, `${original.length} bytes to ${modified.length}`), formats[seed % 3]);
	}
});

test("create: takes ArrayBuffers, leaves its inputs as they were, refuses other inputs", async () => {
	const original = text("Hello, world!\n"), modified = text("Howdy, world!\n");
	const keep = [original.slice(), modified.slice()];
	const patch = await web.create(original.slice().buffer, modified.slice().buffer);
	assert.deepEqual(patch, await web.create(original, modified));
	assert.deepEqual([original, modified], keep);
	for (const bad of ["text", [1, 2], null, undefined])
		await assert.rejects(web.create(bad, modified), TypeError, String(bad));
});
