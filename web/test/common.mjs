// What the tests of the module share: the built module and commands, a
// scratch folder to run the commands in, patches built record by record, and
// random cases drawn from a seed; and, for the benchmarks, the way they time
// the commands.
import { spawnSync } from "node:child_process";
import { closeSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export const root = fileURLToPath(new URL("../..", import.meta.url));
export const web = await import(join(root, "build-web/package/orvane.js"));
const bindir = process.env.ORVANE_BINDIR ?? join(root, "build");

const scratch = mkdtempSync(join(tmpdir(), "orvane-web-"));
process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));

// Written 64 KiB at a time, as apply_bench writes its targets: on this
// machine orvane's small writes into a file written by one large write took
// ten times as long (5.3 s instead of 0.55 s on workload (b)), which says more
// of the kernel's page cache than of orvane.
function writefile(path, bytes) {
	const fd = openSync(path, "w");
	for (let at = 0; at < bytes.length;)
		at += writeSync(fd, bytes, at, Math.min(65536, bytes.length - at));
	closeSync(fd);
}

export const median = (times) => times.slice().sort((a, b) => a - b)[times.length >> 1];

// Times a command of the native build for the benchmarks, runs times, as a
// whole process in the scratch folder, each run on its files written anew
// and with no p.ips from the run before: the median in milliseconds, and the
// file out (when named) as the last run left it.
export function timecommand(program, args, files, runs, out) {
	const times = [];
	for (let i = 0; i < runs; i++) {
		rmSync(join(scratch, "p.ips"), { force: true });
		for (const [name, bytes] of Object.entries(files))
			writefile(join(scratch, name), bytes);
		const t = performance.now();
		const r = spawnSync(join(bindir, program), args, { cwd: scratch, stdio: "ignore" });
		times.push(performance.now() - t);
		if (r.error)
			throw r.error;
		if (r.status !== 0)
			throw new Error(`${program} ${args.join(" ")}: status ${r.status}`);
	}
	return { ms: median(times), out: out === undefined ? null : new Uint8Array(readFileSync(join(scratch, out))) };
}

// Runs a command of the native build in the scratch folder, on the files
// given (name to bytes), with nothing else there; gives its status, output
// and the files after.
export function native(program, args, files) {
	for (const name of readdirSync(scratch))
		rmSync(join(scratch, name), { recursive: true, force: true });
	for (const [name, bytes] of Object.entries(files))
		writeFileSync(join(scratch, name), bytes);
	const r = spawnSync(join(bindir, program), args, { cwd: scratch, encoding: "latin1" });
	if (r.error)
		throw r.error;
	const read = (name) => {
		try {
			return new Uint8Array(readFileSync(join(scratch, name)));
		} catch {
			return null;
		}
	};
	return { status: r.status, stdout: r.stdout, stderr: r.stderr, read };
}

const ascii = (s) => [...s].map((c) => c.charCodeAt(0));

// Patches as lists of parts: header, records, marker, anything else.
export const header = ascii("PATCH");
export const marker = ascii("EOF");
export const offset3 = (at) => [(at >> 16) & 255, (at >> 8) & 255, at & 255];
export const word = (n) => [(n >> 8) & 255, n & 255];
export const literal = (at, data) => [...offset3(at), ...word(data.length), ...data];
export const run = (at, length, value) => [...offset3(at), 0, 0, ...word(length), value];
export const patchof = (...parts) => Uint8Array.from(parts.flat());
export const text = (s) => Uint8Array.from(ascii(s));
export const filled = (n, f) => Uint8Array.from({ length: n }, (_, i) => f(i));

// A small, fixed generator, so that a seed names a case.
export function random(seed) {
	let s = seed >>> 0;
	const next = () => {
		s = (s + 0x6d2b79f5) >>> 0;
		let t = s;
		t = Math.imul(t ^ (t >>> 15), t | 1);
		t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
		return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
	};
	const below = (n) => Math.floor(next() * n);
	return { next, below, chance: (p) => next() < p, pick: (xs) => xs[below(xs.length)] };
}

// A target and a patch from a seed: records inside the file, past its end
// (a gap), overlapping, at the format's edges (offsets 0, 0xFFFFFF, 0x454F46,
// literals of 50000 bytes and of refused sizes, runs of 65535 bytes), and
// patches that end at the marker with or without bytes after it, between
// records, inside a record's fields, or that do not begin with "PATCH".
export function draw(seed) {
	const g = random(seed);
	const target = filled(g.chance(0.1) ? 0 : g.below(3000), () => g.below(256));
	const records = [];
	const count = g.below(10);
	for (let i = 0; i < count; i++) {
		let at = g.chance(0.95) ? g.below(target.length + 200) : g.pick([0, 1, 2, 0x454f45, 0x454f46, 0x454f46, 0xffffff, 0xfffff0]);
		const edge = g.chance(0.03);
		if (g.chance(0.3)) {
			const length = edge ? 0xffff : g.chance(0.05) ? 0 : 1 + g.below(300);
			if (length > 5000 && at > 5000)
				at = g.pick([0, 1, 0xffffff]);
			records.push(run(at, length, g.below(256)));
		} else if (edge && g.chance(0.5)) {
			records.push(literal(g.pick([0, at]), filled(50000, () => g.below(256))));
		} else if (edge) {
			records.push([...offset3(at), ...word(50001 + g.below(15535)), ...filled(g.below(40), () => 7)]);
		} else {
			records.push(literal(at, filled(1 + g.below(64), () => g.below(256))));
		}
	}
	let parts = [g.chance(0.04) ? ascii("PATCX") : header, ...records];
	const end = g.below(10);
	if (end < 6)
		parts.push(marker, filled(g.chance(0.3) ? 1 + g.below(5) : 0, () => g.below(256)));
	let patch = patchof(...parts);
	if (end >= 8 && patch.length > 5)
		patch = patch.subarray(0, 5 + g.below(patch.length - 5));
	return { target, patch };
}

// A seed's case in a failure's message: enough to make it again.
export const named = (seed, what) => `seed ${seed} (${what})`;

// Bytes compared whole (assert's deepEqual takes seconds on 16 MiB); a
// failure names the first byte that differs.
export function samebytes(got, want, what) {
	if (want === null)
		throw new Error(`${what}: the command left no file`);
	if (got.length === want.length && Buffer.compare(got, want) === 0)
		return;
	let i = 0;
	while (i < got.length && i < want.length && got[i] === want[i])
		i++;
	throw new Error(`${what}: ${got.length} bytes, not ${want.length}; they differ from byte ${i}`);
}

// A patch of n records, literals of 2 bytes and runs of 3 in turn, 16 bytes
// apart, built in place: a million records are too many for patchof.
export function manyrecords(n) {
	const patch = new Uint8Array(5 + Math.ceil(n / 2) * 7 + Math.floor(n / 2) * 8 + 3);
	patch.set(header);
	let at = 5;
	for (let i = 0; i < n; i++) {
		const record = i % 2 ? run(i * 16, 3, i & 255) : literal(i * 16, [i & 255, 1]);
		patch.set(record, at);
		at += record.length;
	}
	patch.set(marker, at);
	return patch;
}
