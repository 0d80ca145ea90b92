// show() against orvane-show: the records it lists, and its summary, written
// from show()'s figures in orvane-show's words and compared line by line;
// summary() gives the same figures without the list.
import assert from "node:assert/strict";
import { test } from "node:test";

import { draw, filled, manyrecords, header, literal, marker, named, native, offset3, patchof, run, text, web, word } from "./common.mjs";

const hex6 = (n) => "0x" + n.toString(16).toUpperCase().padStart(6, "0");
const s = (n) => (n === 1 ? "" : "s");

// orvane-show's summary, from show()'s result.
function summary({ records, ending, figures: f }, filename) {
	const lines = [`records: ${records.length} (${f.literals} literal${s(f.literals)}, ${f.runs} run${s(f.runs)})`];
	lines.push(f.written === 0 ? "writes: nothing" : `writes: ${f.written} byte${s(f.written)}, from ${hex6(f.lowest)} to ${hex6(f.highest)}`);
	lines.push(`ends: ${ending.text}`);
	if (f.overlaps > 0)
		lines.push(`overlaps: ${f.overlaps}`);
	if (filename === undefined)
		return lines;
	lines.push(`file: ${f.oldsize} -> ${f.newsize} byte${s(f.newsize)}, ${f.changed} ${f.changed === 1 ? "byte changes" : "bytes change"}`);
	if (f.gaps > 0) {
		let gap = `gap: record ${f.firstgap} starts at ${hex6(f.gapat)}, past the file's end at ${hex6(f.gapend)}`;
		if (f.gaps > 1)
			gap += `, and ${f.gaps - 1} more ${f.gaps - 1 === 1 ? "record starts" : "records start"} past its end`;
		lines.push(gap + "; the system fills the gap (zeros on most systems): the patch may be for another file");
	}
	if (f.changed === 0 && (ending.how === "atmarker" || ending.how === "atend"))
		lines.push(`note: the patch changes nothing in ${filename}: it may have been applied already`);
	if (f.headerhint)
		lines.push(`note: ${filename} is 512 bytes more than a multiple of 1024: it may begin with a 512-byte copier header; orvane-shift converts a patch between the two forms`);
	return lines;
}

// A record's line: a run's value, or the first 16 of a literal's bytes and
// "..." when it has more.
const recordline = /^(0x[0-9A-F]{6}) (literal|run) (\d+)(?: 0x([0-9A-F]{2}))?((?: [0-9A-F]{2})*)( \.\.\.)?(?: \((\d+) changes?\))?$/;

async function againstshow(patch, file, what) {
	const withfile = file !== undefined;
	const cmd = native("orvane-show", withfile ? ["p.ips", "f"] : ["p.ips"], withfile ? { "p.ips": patch, f: file } : { "p.ips": patch });
	const got = await web.show(patch, file);
	// Bytes of no format: given with a file, orvane-show lists nothing and
	// says so, in the words of show()'s ending; given alone, it shows them as
	// a file, by their size and hashes.
	if (got.ending.how === "notips" && withfile) {
		assert.deepEqual([cmd.status, cmd.stdout, cmd.stderr], [1, "", `orvane-show: p.ips: ${got.ending.text}\n`], what);
		return;
	}
	if (got.ending.how === "notips") {
		assert.deepEqual([cmd.status, cmd.stdout.split("\n")[0], cmd.stderr], [0, `size: ${patch.length} bytes`, ""], what);
		return;
	}
	assert.equal(cmd.stderr, "", what);
	const lines = cmd.stdout.split("\n");
	assert.equal(lines.pop(), "", `${what}: output ends with a new line`);
	// A literal's bytes, whole, are where the patch holds them, after its
	// offset and size; the listing gives the first 16.
	let at = 5;
	const listed = lines.slice(0, got.records.length).map((line) => {
		const m = recordline.exec(line);
		assert.ok(m, `${what}: a record's line: ${line}`);
		const r = { offset: parseInt(m[1], 16), kind: m[2], length: Number(m[3]) };
		if (m[4] !== undefined)
			r.value = parseInt(m[4], 16);
		if (r.kind === "literal") {
			r.bytes = patch.subarray(at + 5, at + 5 + r.length);
			const first = m[5].trim() === "" ? [] : m[5].trim().split(" ").map((b) => parseInt(b, 16));
			assert.deepEqual([first, m[6] !== undefined], [[...r.bytes.subarray(0, 16)], r.length > 16], `${what}: ${line}`);
		}
		if (m[7] !== undefined)
			r.changes = Number(m[7]);
		at += r.kind === "run" ? 8 : 5 + r.length;
		return r;
	});
	assert.deepEqual(got.records, listed, `${what}: records`);
	assert.deepEqual(lines.slice(got.records.length), summary(got, withfile ? "f" : undefined), `${what}: summary`);
	assert.equal(cmd.status, ["atmarker", "atend"].includes(got.ending.how) ? 0 : 1, `${what}: orvane-show's status`);
	assert.equal(got.figures.dryrun, withfile, `${what}: dryrun`);
	assert.deepEqual(await web.summary(patch, file), { ending: got.ending, figures: got.figures }, `${what}: summary()`);
	return got;
}

const hello = text("Hello, world!\n");
const cases = [
	["a literal and a run", patchof(header, literal(0, text("Howdy")), run(7, 5, 0x2a), marker), hello],
	["overlaps, and one that changes nothing", patchof(header, run(0, 5, 0x41), literal(2, text("BC")), literal(7, text("world")), marker), hello],
	["gaps past the end", patchof(header, literal(40, text("far")), run(60, 2, 1), literal(100, text("x")), marker, text("tail")), hello],
	["one gap", patchof(header, run(20, 3, 0), marker), hello],
	["already applied", patchof(header, literal(0, text("Hello")), marker), hello],
	["a copier header's size", patchof(header, literal(512, text("x")), marker), filled(1536, () => 0)],
	["a literal of 50000 bytes", patchof(header, literal(3, filled(50000, (i) => i % 251))), hello],
	["runs of 0 bytes", patchof(header, run(5, 0, 1), run(900, 0, 2), marker), hello],
	["the last offset", patchof(header, run(0xffffff, 0xffff, 3), literal(0, text("a")), marker), hello],
	["at 0x454F46, the end marker", patchof(header, literal(1, text("q")), offset3(0x454f46), word(2), text("zz")), hello],
	["refused", patchof(header, literal(1, text("q")), [0, 0, 9], word(60000)), hello],
	["truncated", patchof(header, literal(1, text("q")), literal(3, text("abc"))).subarray(0, 18), hello],
	["not IPS", patchof(text("PATCZ"), literal(0, text("q")), marker), hello],
	["an empty patch", new Uint8Array(0), hello],
	["an empty file", patchof(header, literal(0, text("new")), marker), new Uint8Array(0)],
	// Its bytes from 0xFFFFFE on are 3 of the file's, across a block of 1 MiB, then a new one.
	["a file of 17 MiB", patchof(header, literal(0xfffffe, [0xfffffe % 251, 0xffffff % 251, 0x1000000 % 251, 0]), run(100, 10, 0), marker),
		filled((17 << 20) + 512, (i) => i % 251)],
];

test("show: the table against orvane-show, with and without the file", async () => {
	for (const [what, patch, file] of cases) {
		await againstshow(patch, undefined, what);
		await againstshow(patch, file, `${what}, with the file`);
	}
});

test("show: random cases against orvane-show", async () => {
	for (let seed = 1; seed <= 150; seed++) {
		const { target, patch } = draw(seed);
		const what = named(seed, `a file of ${target.length} bytes, a patch of ${patch.length}`);
		await againstshow(patch, seed % 3 === 0 ? undefined : target, what);
	}
});

test("show: a million records", async () => {
	const got = await web.show(manyrecords(1000000));
	assert.equal(got.records.length, 1000000);
	assert.deepEqual(got.records[999999], { offset: 999999 * 16, kind: "run", length: 3, value: 999999 & 255 });
	assert.deepEqual(got.records[999998], { offset: 999998 * 16, kind: "literal", length: 2, bytes: Uint8Array.of(999998 & 255, 1) });
	assert.equal(got.figures.written, 500000 * 5);
	assert.equal(got.ending.text, "at the end marker");
});
