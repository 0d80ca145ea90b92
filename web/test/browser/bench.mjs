// Times the page in chromium (or, with ORVANE_BROWSER=firefox, in
// firefox-esr) beside the native commands on the same work:
// `node bench.mjs [--runs N]` in web/test/browser, after web/build, the
// README's build and `npm ci` here. The work is bench/apply_bench's
// workloads (a) to (d) and bench/diff_bench's 16 MiB pairs, made by
// workloads.mjs in Node for the commands and in the page for the page.
// Prints the wasm's size, the page's first load (from navigation to the
// library answering), and a table of medians in milliseconds: window.orvane's
// apply() and create() on the page's main thread, for apply also what the
// page's Apply does in its worker (the apply that offers the download, then
// the dry run and the sums of the result, and the file's own sums when it is
// chosen), the commands as whole processes, their ratio beside the goals
// (apply within 2x, create within 3x), and whether the page's result has the
// command's bytes. It reports; it asserts nothing.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

import puppeteer from "puppeteer-core";

import { median, root, timecommand } from "../common.mjs";
import { make } from "./workloads.mjs";

const runsat = process.argv.indexOf("--runs");
const runs = runsat > 0 ? Number(process.argv[runsat + 1]) : 5;
const folder = mkdtempSync(join(tmpdir(), "orvane-page-bench-"));
process.on("exit", () => rmSync(folder, { recursive: true, force: true }));


// FNV-1a of the bytes: the page's results and the commands' are compared
// by it, apart from the timing, rather than copied out of the page.
function fnv(bytes) {
	let h = 2166136261;
	for (let i = 0; i < bytes.length; i++)
		h = Math.imul(h ^ bytes[i], 16777619);
	return h >>> 0;
}

// The command's median, and the hash of the file it leaves as out.
function command(program, args, files, out) {
	const { ms, out: bytes } = timecommand(program, args, files, runs, out);
	return { ms, hash: fnv(bytes) };
}

// ORVANE_BROWSER=firefox: in firefox-esr instead.
const installed = (name) => {
	try {
		return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
	} catch {
		return `/usr/bin/${name}`;
	}
};
let browser;
if (process.env.ORVANE_BROWSER === "firefox") {
	browser = await puppeteer.launch({ browser: "firefox", executablePath: installed("firefox-esr"), headless: true });
} else {
	const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
		"--disable-sync", `--user-data-dir=${mkdtempSync(join(folder, "profile-"))}`];
	if (process.getuid?.() === 0)
		args.push("--no-sandbox");
	browser = await puppeteer.launch({ executablePath: installed("chromium"), headless: true, args });
}
const version = await browser.version();
const page = await browser.newPage();
const loads = [];
for (let i = 0; i < runs; i++) {
	const t = performance.now();
	await page.goto(pathToFileURL(join(root, "build-web/page/index.html")).href);
	await page.waitForFunction(() => document.body.dataset.ready === "1");
	loads.push(performance.now() - t);
}
await page.evaluate(`window.make = ${make}; window.fnv = ${fnv}; 0`);
const inpage = (work) => page.evaluate(`(async () => {
	const times = [];
	for (let i = 0; i < ${runs}; i++) {
		const t = performance.now();
		await (${work})();
		times.push(performance.now() - t);
	}
	return times.sort((a, b) => a - b)[times.length >> 1];
})()`);

const wasm = statSync(join(root, "build-web/orvane.wasm")).size;
console.log(`${version}; orvane.wasm ${wasm} bytes; the page's load ${median(loads).toFixed(0)} ms (median of ${runs} loads of the same tab, from disk); medians of ${runs} runs in ms`);
console.log("apply: apply_bench's workloads (a) to (d); (e), a 2 GiB sparse file, is left out: a page cannot hold it.");
console.log("(c)'s records at the same offset keep the order they were drawn in, which std::sort does not promise:");
console.log("its patch may differ from apply_bench's in that order. create: diff_bench's 16 MiB pairs, the same bytes;");
console.log("its 4 GiB sparse pair is left out. same: the page's result has the bytes of the command's.");
console.log("| work | page ms | command ms | ratio | goal | same |");
console.log("|---|---:|---:|---:|---|---|");
const row = (what, there, native, goal, same) =>
	console.log(`| ${what} | ${there.toFixed(0)} | ${native.toFixed(0)} | ${(there / native).toFixed(2)} | ` +
		`${there / native <= goal ? "within" : "over"} ${goal}x | ${same === null ? "not compared" : same ? "yes" : "NO"} |`);
const names = make("names");
for (let i = 0; i < names.apply.length; i++) {
	const { name, file, patch } = make("apply", i);
	await page.evaluate(`window.work = make("apply", ${i}); 0`);
	const there = await inpage("() => orvane.apply(work.file, work.patch)");
	const hash = await page.evaluate("orvane.apply(work.file, work.patch).then((r) => fnv(r.bytes))");
	const native = command("orvane", ["f", "p.ips"], { f: file, "p.ips": patch }, "f");
	row(`apply ${name}`, there, native.ms, 2, hash === native.hash);
	// The page's Apply, in its worker: the file and the patch held there as
	// when they are chosen; the apply, which offers the download; then also
	// the dry run, then also the sums of the result; and the file's own sums,
	// counted once when it is chosen. first: the download offered in a page
	// just loaded, whose WebAssembly has run nothing yet.
	await page.evaluate(`(async () => {
		window.fileid = await hold(new Blob([work.file]));
		window.patchid = await hold(new Blob([work.patch]));
		window.stacked = () => call("stack", { file: fileid, patches: [{ name: "p.ips", id: patchid }] });
	})()`);
	const offered = await inpage("stacked");
	const tried = await inpage("async () => call('tried', { run: (await stacked()).run })");
	const whole = await inpage(`async () => {
		const r = await stacked();
		new Blob([r.bytes]);
		await call("tried", { run: r.run });
		await call("sums", { bytes: r.bytes }, [r.bytes.buffer]);
	}`);
	const chosen = await inpage(`async () => {
		const id = await hold(new Blob([work.file]));
		await call("sums", { id });
		await call("drop", { id });
	}`);
	const fresh = await browser.newPage();
	await fresh.goto(pathToFileURL(join(root, "build-web/page/index.html")).href);
	await fresh.waitForFunction(() => document.body.dataset.ready === "1");
	await fresh.evaluate(`window.make = ${make}; window.work = make("apply", ${i}); 0`);
	const first = await fresh.evaluate(`(async () => {
		const [file, patch] = [await hold(new Blob([work.file])), await hold(new Blob([work.patch]))];
		const t = performance.now();
		await call("stack", { file, patches: [{ name: "p.ips", id: patch }] });
		return performance.now() - t;
	})()`);
	await fresh.close();
	row("    the page's Apply (worker): the patched file offered", offered, native.ms, 2, null);
	row("    the same, first in a page just loaded", first, native.ms, 2, null);
	row("    then also the dry run", tried, native.ms, 2, null);
	row("    then also CRC32 and SHA-1 of the result", whole, native.ms, 2, null);
	row("    the file chosen: read, CRC32 and SHA-1 (once per file)", chosen, native.ms, 2, null);
}
for (let i = 0; i < names.create.length; i++) {
	const { name, original, modified } = make("create", i);
	await page.evaluate(`window.work = make("create", ${i}); 0`);
	const there = await inpage("() => orvane.create(work.original, work.modified)");
	const hash = await page.evaluate("orvane.create(work.original, work.modified).then(fnv)");
	const native = command("orvane-diff", ["o", "m", "p.ips"], { o: original, m: modified }, "p.ips");
	row(`create: ${name}`, there, native.ms, 3, hash === native.hash);
}
await browser.close();
