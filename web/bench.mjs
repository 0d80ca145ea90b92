// Times the module's apply(), show() and summary() beside the native orvane
// and orvane-show on the same work: `node web/bench.mjs [--runs N]`, after web/build
// and the README's build. Prints medians, in milliseconds; the commands' times
// are whole processes (start, reading and writing the files).
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { filled, header, literal, manyrecords, marker, median, patchof, timecommand } from "./test/common.mjs";

const root = fileURLToPath(new URL("..", import.meta.url));
const runsat = process.argv.indexOf("--runs");
const runs = runsat > 0 ? Number(process.argv[runsat + 1]) : 5;

const started = performance.now();
const web = await import(join(root, "build-web/package/orvane.js"));
await web.version();
const loaded = performance.now() - started;

async function timed(work) {
	const times = [];
	for (let i = 0; i < runs; i++) {
		const t = performance.now();
		await work();
		times.push(performance.now() - t);
	}
	return median(times);
}

const mib16 = filled(16 << 20, (i) => (i * 31 + (i >> 12)) & 255);
const whole = [header];
for (let at = 0; at < mib16.length; at += 50000)
	whole.push(literal(at, mib16.subarray(at, at + 50000).map((b) => b ^ 1)));
whole.push(marker);
const scattered = [header];
for (let i = 0; i < 20000; i++)
	scattered.push(literal((i * 838) % (16 << 20), [i & 255, 1, 2]));
scattered.push(marker);
const rewrite = patchof(...whole), spread = patchof(...scattered);
const million = manyrecords(1000000);

const work = [
	["apply: 16 MiB file, 336 literals of 50000 bytes", () => web.apply(mib16, rewrite), "orvane", ["f", "p.ips"], { f: mib16, "p.ips": rewrite }],
	["apply: 16 MiB file, 20000 literals of 3 bytes", () => web.apply(mib16, spread), "orvane", ["f", "p.ips"], { f: mib16, "p.ips": spread }],
	["show: a million records", () => web.show(million), "orvane-show", ["p.ips"], { "p.ips": million }],
	["show: a million records, on a 16 MiB file", () => web.show(million, mib16), "orvane-show", ["p.ips", "f"], { "p.ips": million, f: mib16 }],
	["summary: a million records", () => web.summary(million), "orvane-show", ["p.ips"], { "p.ips": million }],
	["summary: a million records, on a 16 MiB file", () => web.summary(million, mib16), "orvane-show", ["p.ips", "f"], { "p.ips": million, f: mib16 }],
];

console.log(`module loaded (${process.versions.node}): ${loaded.toFixed(1)} ms; medians of ${runs} runs`);
console.log("| work | module ms | command ms |");
console.log("|---|---:|---:|");
for (const [what, call, program, args, files] of work) {
	const inmodule = await timed(call);
	const native = timecommand(program, args, files, runs).ms;
	console.log(`| ${what} | ${inmodule.toFixed(1)} | ${native.toFixed(1)} |`);
}
