// Times the page in chromium beside the native commands on the same work:
// `node bench.mjs [--runs N]` in web/test/browser, after web/build, the
// README's build and `npm ci` here. Prints the wasm's size, the page's first
// load (from navigation to the library answering), and medians in
// milliseconds: window.orvane's apply() and create() on the page's main
// thread, the page's worker doing what Apply shows (dry run, apply, CRC32
// and SHA-1 before and after), and the commands as whole processes.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

import puppeteer from "puppeteer-core";

import { root } from "../common.mjs";

const bindir = process.env.ORVANE_BINDIR ?? join(root, "build");
const runsat = process.argv.indexOf("--runs");
const runs = runsat > 0 ? Number(process.argv[runsat + 1]) : 5;
const folder = mkdtempSync(join(tmpdir(), "orvane-page-bench-"));
process.on("exit", () => rmSync(folder, { recursive: true, force: true }));

const median = (times) => times.sort((a, b) => a - b)[times.length >> 1];

// The inputs, made the same way here and in the page.
function inputs() {
	const file = new Uint8Array(16 << 20);
	for (let i = 0; i < file.length; i++)
		file[i] = (i * 31 + (i >> 12)) & 255;
	const modified = file.slice();
	for (let at = 0; at < modified.length; at += 4099)
		modified[at] ^= 0x5a;
	const rewrite = [80, 65, 84, 67, 72];
	for (let at = 0; at < file.length; at += 50000) {
		const n = Math.min(50000, file.length - at);
		rewrite.push(at >> 16, (at >> 8) & 255, at & 255, n >> 8, n & 255);
		for (let i = 0; i < n; i++)
			rewrite.push(file[at + i] ^ 1);
	}
	rewrite.push(69, 79, 70);
	return { file, modified, patch: Uint8Array.from(rewrite) };
}

function command(program, args, files) {
	const times = [];
	for (let i = 0; i < runs; i++) {
		for (const [name, bytes] of Object.entries(files))
			writeFileSync(join(folder, name), bytes);
		const t = performance.now();
		const r = spawnSync(join(bindir, program), args, { cwd: folder, stdio: "ignore" });
		times.push(performance.now() - t);
		if (r.error)
			throw r.error;
	}
	return median(times);
}

let chromium = "/usr/bin/chromium";
try {
	chromium = execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
} catch {}
const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
	"--disable-sync", `--user-data-dir=${mkdtempSync(join(folder, "profile-"))}`];
if (process.getuid?.() === 0)
	args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
const version = await browser.version();
const page = await browser.newPage();
const loads = [];
for (let i = 0; i < runs; i++) {
	const t = performance.now();
	await page.goto(pathToFileURL(join(root, "build-web/page/index.html")).href);
	await page.waitForFunction(() => document.body.dataset.ready === "1");
	loads.push(performance.now() - t);
}
await page.evaluate(`window.inputs = (${inputs})(); 0`);
const inpage = (work) => page.evaluate(`(async () => {
	const times = [];
	for (let i = 0; i < ${runs}; i++) {
		const t = performance.now();
		await (${work})();
		times.push(performance.now() - t);
	}
	return times.sort((a, b) => a - b)[times.length >> 1];
})()`);

const { file, modified, patch } = inputs();
const wasm = statSync(join(root, "build-web/orvane.wasm")).size;
console.log(`${version}; orvane.wasm ${wasm} bytes; the page's load ${median(loads).toFixed(0)} ms (median of ${runs} loads of the same tab, from disk); medians of ${runs} runs`);
console.log("| work | page ms | command ms | ratio |");
console.log("|---|---:|---:|---:|");
const rows = [
	["apply: 16 MiB file, 336 literals of 50000 bytes (window.orvane)", "() => orvane.apply(inputs.file, inputs.patch)",
		"orvane", ["f", "p.ips"], { f: file, "p.ips": patch }],
	["the same, as Apply shows it (worker: dry run, apply, CRC32 and SHA-1)",
		"() => call('stack', { file: inputs.file.slice(), patches: [{ name: 'p.ips', bytes: inputs.patch.slice() }] })",
		"orvane", ["f", "p.ips"], { f: file, "p.ips": patch }],
	["create: 16 MiB pair, every 4099th byte changed (window.orvane)", "() => orvane.create(inputs.file, inputs.modified)",
		"orvane-diff", ["o", "m", "p.ips"], { o: file, m: modified }],
	["the same, in the worker", "() => call('create', { original: inputs.file.slice(), modified: inputs.modified.slice() })",
		"orvane-diff", ["o", "m", "p.ips"], { o: file, m: modified }],
];
for (const [what, work, program, cmdargs, files] of rows) {
	const there = await inpage(work);
	const native = command(program, cmdargs, files);
	console.log(`| ${what} | ${there.toFixed(0)} | ${native.toFixed(0)} | ${(there / native).toFixed(1)} |`);
}
await browser.close();
