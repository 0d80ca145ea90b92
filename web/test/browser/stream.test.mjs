// The page on a disc image past the module's memory, in chromium (or
// firefox-esr with ORVANE_BROWSER=firefox): a sparse image made here, with
// scattered data and changes, patched by a BPS, a UPS and an xdelta3 patch
// from http://localhost (where both browsers give the page its origin-private
// file system), each download's SHA-256 held to orvane-apply's output and to
// the image the patch was made for, all read in blocks; the page's process
// stays under 512 MiB while it works. Then the Blob-parts path (chromium
// refuses that file system to a page on file://), and Cancel, which leaves
// no file and no download. ORVANE_DISC_IMAGE sets the image's size (64M by
// default; 6G for a DVD-sized run, which needs about 20 GiB of disk for a
// moment and some minutes).
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { closeSync, existsSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, readSync, rmSync, statSync, writeFileSync,
	writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { after, before, test } from "node:test";
import { pathToFileURL } from "node:url";
import { crc32 } from "node:zlib";


import { filled, root } from "../common.mjs";
import { firefox, launch } from "./launch.mjs";
import { bpsbody, number } from "../delta.mjs";
import { vcdiff, window } from "../vcdiff.mjs";

const sizes = { K: 2 ** 10, M: 2 ** 20, G: 2 ** 30 };
const wanted = (process.env.ORVANE_DISC_IMAGE ?? "64M").match(/^(\d+)([KMG])$/);
assert.ok(wanted, "ORVANE_DISC_IMAGE is a size such as 64M or 6G");
const SIZE = Number(wanted[1]) * sizes[wanted[2]];
const MEMORY = 512 * 2 ** 20;
const bindir = process.env.ORVANE_BINDIR ?? join(root, "build");
const pagedir = join(root, "build-web/page");
const scratch = mkdtempSync(join(tmpdir(), "orvane-stream-"));
const downloads = join(scratch, "downloads");
let browser, session, server, origin;

before(async () => {
	mkdirSync(downloads);
	server = createServer((req, res) => {
		const path = join(pagedir, decodeURIComponent(new URL(req.url, "http://localhost").pathname).replace(/^\/+/, "") || "index.html");
		if (!path.startsWith(pagedir) || !existsSync(path)) {
			res.writeHead(404).end();
			return;
		}
		const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
		res.writeHead(200, { "content-type": types[extname(path)] ?? "application/octet-stream" }).end(readFileSync(path));
	});
	await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
	origin = `http://localhost:${server.address().port}`;
	({ browser, session } = await launch(scratch, downloads));
	await session?.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
});

after(async () => {
	await browser?.close();
	server?.closeAllConnections();
	server?.close();
	rmSync(scratch, { recursive: true, force: true });
});

// Files read and written in blocks: none of them is ever whole in memory.
const BLOCK = 4 * 2 ** 20;
function eachblock(path, f) {
	const fd = openSync(path, "r");
	const buf = Buffer.alloc(BLOCK);
	try {
		for (let at = 0, n; (n = readSync(fd, buf, 0, BLOCK, at)) > 0; at += n)
			f(buf.subarray(0, n));
	} finally {
		closeSync(fd);
	}
}
function sha256(path) {
	const h = createHash("sha256");
	eachblock(path, (b) => h.update(b));
	return h.digest("hex");
}
function sha1of(path) {
	const h = createHash("sha1");
	eachblock(path, (b) => h.update(b));
	return h.digest("hex");
}
function crcof(path) {
	let c = 0;
	eachblock(path, (b) => (c = crc32(b, c)));
	return c >>> 0;
}
function readat(path, at, n) {
	const fd = openSync(path, "r");
	const buf = Buffer.alloc(n);
	readSync(fd, buf, 0, n, at);
	closeSync(fd);
	return buf;
}
function writeat(path, at, bytes) {
	const fd = openSync(path, "r+");
	writeSync(fd, bytes, 0, bytes.length, at);
	closeSync(fd);
}
const sparse = (path, size) => {
	const fd = openSync(path, "w");
	ftruncateSync(fd, size);
	closeSync(fd);
};
const le32 = (n) => Buffer.from([n & 255, (n >>> 8) & 255, (n >>> 16) & 255, n >>> 24]);
const bytesof = (n, seed) => Buffer.from(filled(n, (i) => (i * 31 + seed * 101 + (i >> 9)) & 255));

// The image: sparse, with data at a few places; the hack: a sparse copy
// with a few changes (new bytes, a block moved from far on, a block copied
// from its own start, 5 GiB behind on the full-size image), and a tail.
const image = join(scratch, "game.iso"), hack = join(scratch, "hack.iso");
const at = (fraction) => Math.floor((SIZE * fraction) / 4096) * 4096;
const changes = [
	{ at: 2 ** 20 + 5, kind: "targetread", data: bytesof(4096, 1) },
	{ at: at(0.3), kind: "sourcecopy", from: at(0.7), length: 256 * 1024 },
	{ at: at(0.5) + 77, kind: "targetread", data: bytesof(333, 2) },
	{ at: at(0.9), kind: "targetcopy", from: 2 ** 20, length: 64 * 1024 },
];
const tail = bytesof(1000, 3);
function makeimages() {
	sparse(image, SIZE);
	for (const [i, fraction] of [0.1, 0.3, 0.5, 0.7, 0.95].entries())
		writeat(image, at(fraction) + 1000, bytesof(128 * 1024, 10 + i));
	execFileSync("cp", ["--sparse=always", image, hack]);
	for (const c of changes)
		writeat(hack, c.at, c.kind === "targetread" ? c.data : readat(c.kind === "sourcecopy" ? image : hack, c.from, c.length));
	writeat(hack, SIZE, tail);
}

// The BPS patch of the changes: source reads between them, each change in
// its action, the tail read from the patch.
function bpspatch() {
	const actions = [];
	let out = 0, source = 0, target = 0;
	for (const c of changes) {
		if (c.at > out)
			actions.push({ kind: "sourceread", length: c.at - out });
		if (c.kind === "targetread") {
			actions.push({ kind: "targetread", length: c.data.length, data: [...c.data] });
		} else if (c.kind === "sourcecopy") {
			actions.push({ kind: "sourcecopy", length: c.length, move: c.from - source });
			source = c.from + c.length;
		} else {
			actions.push({ kind: "targetcopy", length: c.length, move: c.from - target });
			target = c.from + c.length;
		}
		out = c.at + (c.data?.length ?? c.length);
	}
	actions.push({ kind: "sourceread", length: SIZE - out }, { kind: "targetread", length: tail.length, data: [...tail] });
	const head = Buffer.concat([Buffer.from(bpsbody(SIZE, SIZE + tail.length, [], actions)), le32(crcof(image)), le32(crcof(hack))]);
	return Buffer.concat([head, le32(crc32(head) >>> 0)]);
}

// The UPS patch: each run of differing bytes (past the input's end, the
// output's own) as the exclusive-or of the two, from the places that change.
function upspatch() {
	const body = [Buffer.from("UPS1"), Buffer.from(number(SIZE)), Buffer.from(number(SIZE + tail.length))];
	let last = 0;
	const regions = [...changes.map((c) => [c.at, c.data?.length ?? c.length]), [SIZE, tail.length]];
	for (const [start, length] of regions) {
		const input = start >= SIZE ? Buffer.alloc(length) : readat(image, start, length), output = readat(hack, start, length);
		for (let i = 0; i < length;) {
			if (input[i] === output[i]) {
				i++;
				continue;
			}
			body.push(Buffer.from(number(start + i - last)));
			const xor = [];
			for (; i < length && input[i] !== output[i]; i++)
				xor.push(input[i] ^ output[i]);
			body.push(Buffer.from(xor), Buffer.from([0]));
			last = start + i + 1;
			i++;
		}
	}
	const head = Buffer.concat([...body, le32(crcof(image)), le32(crcof(hack))]);
	return Buffer.concat([head, le32(crc32(head) >>> 0)]);
}

// The page's process (chromium's renderer, which runs its workers; firefox's
// content process): its resident memory, the largest of them, from /proc.
function pagememory() {
	const parent = new Map();
	for (const d of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
		try {
			const stat = readFileSync(`/proc/${d}/stat`, "utf8");
			parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
		} catch {
			// gone
		}
	}
	const top = browser.process().pid;
	const under = (pid) => {
		for (let p = pid; p > 1; p = parent.get(p) ?? 0)
			if (p === top)
				return true;
		return false;
	};
	let most = 0;
	for (const pid of parent.keys()) {
		if (pid === top || !under(pid))
			continue;
		try {
			// chromium sets its processes' titles: their arguments joined by spaces.
			const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split(/[\s\0]+/);
			if (!(firefox ? args.includes("-contentproc") && args.includes("tab") : args.includes("--type=renderer")))
				continue;
			const rss = Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB/m)[1]) * 1024;
			most = Math.max(most, rss);
		} catch {
			// gone
		}
	}
	return most;
}

// A page of url with every file streamed, its most memory sampled until stop().
async function open(url) {
	const page = await browser.newPage();
	await page.setViewport({ width: 1280, height: 900 });
	const problems = [];
	page.on("console", (m) => m.type() === "error" && problems.push(`console: ${m.text()}`));
	page.on("pageerror", (e) => problems.push(`uncaught: ${e.message}`));
	await page.goto(url);
	await page.waitForFunction(() => document.body.dataset.ready === "1");
	await page.evaluate(() => (self.orvaneStreaming.above = 0));
	let most = 0;
	const sampler = setInterval(() => (most = Math.max(most, pagememory())), 200);
	sampler.unref();
	return {
		page, problems,
		most: () => Math.max(most, pagememory()),
		async close() {
			clearInterval(sampler);
			await page.close();
		},
	};
}

const runs = (page) => page.evaluate(() => Number(document.body.dataset.runs ?? 0));
async function choose(page, input, path, timeout) {
	const n = await runs(page);
	await (await page.$(input)).uploadFile(path);
	await page.waitForFunction((n) => Number(document.body.dataset.runs) > n, { timeout, polling: 200 }, n);
}

// Clicks the download and waits for the browser to have saved it whole.
async function download(page, timeout) {
	const name = await page.$eval("#apply-download", (a) => a.download);
	await page.click("#apply-download");
	const path = join(downloads, name);
	for (const end = Date.now() + timeout; Date.now() < end;) {
		if (existsSync(path) && !readdirSync(downloads).some((f) => /\.(crdownload|part)$/.test(f)))
			return path;
		await new Promise((resolve) => setTimeout(resolve, 200));
	}
	throw new Error(`${name} was not saved`);
}

// Minutes enough for the size: about 40 s a GiB for the slowest step.
const timeout = 60000 + (SIZE / 2 ** 30) * 40000;

// orvane-apply's output, by its SHA-256; the file is removed.
function orvaneapply(patch) {
	const out = join(scratch, "orvane-apply.iso");
	const r = spawnSync(join(bindir, "orvane-apply"), ["-o", out, image, patch], { encoding: "utf8" });
	assert.equal(r.status, 0, `orvane-apply: ${r.stderr}`);
	const digest = sha256(out);
	rmSync(out);
	return digest;
}

const screenshots = join(root, "build-web/screenshots", firefox ? "firefox" : "");
async function screenshot(page, name) {
	mkdirSync(screenshots, { recursive: true });
	await page.setViewport({ width: 1280, height: 900 });
	await page.screenshot({ path: join(screenshots, `${name}-desktop.png`), fullPage: true });
	await page.setViewport({ width: 360, height: 740 });
	await page.screenshot({ path: join(screenshots, `${name}-phone.png`), fullPage: true });
	assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 360), `${name}: wider than 360 pixels`);
	await page.setViewport({ width: 1280, height: 900 });
}

// The images and the patches, made once: each patch's orvane-apply output
// by its SHA-256, which must be the hack's.
let made = null;
function prepare() {
	if (made)
		return made;
	makeimages();
	const truth = sha256(hack);
	writeFileSync(join(scratch, "hack.bps"), bpspatch());
	writeFileSync(join(scratch, "hack.ups"), upspatch());
	const x = spawnSync("xdelta3", ["-e", "-f", "-s", image, hack, join(scratch, "hack.xdelta")], { encoding: "utf8" });
	assert.equal(x.status, 0, `xdelta3: ${x.stderr}`);
	rmSync(hack);
	made = {};
	for (const name of ["hack.xdelta", "hack.bps", "hack.ups"]) {
		made[name] = orvaneapply(join(scratch, name));
		assert.equal(made[name], truth, `${name}: orvane-apply makes the hack`);
	}
	return made;
}
after(() => rmSync(image, { force: true }));

// Each patch applied in the page at url, the download held to orvane-apply's
// output, the page's process under MEMORY; sink: where the page kept the result.
async function patched(url, names, sink, shot = null) {
	const want = prepare(), peaks = [];
	for (const name of names) {
		const patch = join(scratch, name);
		const p = await open(url);
		await choose(p.page, "#apply-file", image, timeout);
		await choose(p.page, "#apply-patches", patch, timeout);
		assert.equal(await p.page.$eval("#apply-out", (e) => e.querySelector(".error")?.innerText ?? ""), "", `${name}: no error`);
		assert.equal(await p.page.evaluate(() => document.body.dataset.sink), sink, `${name}: where the result is kept`);
		assert.match(await p.page.$eval("#apply-sums", (e) => e.innerText), new RegExp(`After\\s+${(SIZE + tail.length).toLocaleString("en")}\\s`), `${name}: the result's size`);
		const saved = await download(p.page, timeout);
		assert.equal(statSync(saved).size, SIZE + tail.length, `${name}: the download's size`);
		assert.equal(sha256(saved), want[name], `${name}: the download is orvane-apply's output`);
		// The sums table's SHA-1s, of the file and of the result.
		const sums = await p.page.$eval("#apply-sums", (e) => e.innerText);
		for (const [what, path] of [["the file", image], ["the result", saved]])
			assert.ok(sums.includes(sha1of(path)), `${name}: the SHA-1 of ${what} in ${sums}`);
		rmSync(saved);
		const most = p.most();
		if (shot && name === names[0])
			await screenshot(p.page, shot);
		await p.close();
		assert.deepEqual(p.problems, [], `${name}: the page's problems`);
		console.log(`${name} (${sink}): the page's process peaked at ${(most / 2 ** 20).toFixed(0)} MiB`);
		peaks.push([name, most]);
	}
	for (const [name, most] of peaks)
		assert.ok(most > 0 && most < MEMORY, `${name}: the page's process peaked at ${(most / 2 ** 20).toFixed(0)} MiB`);
}

test(`page: a ${wanted[0]} image patched by BPS, UPS and xdelta3, from http://localhost, kept in the browser's file system`, { timeout: 20 * timeout }, async () => {
	await patched(`${origin}/index.html`, ["hack.xdelta", "hack.bps", "hack.ups"], "opfs", "streamed");
});

// Chromium refuses the origin-private file system to a page on file://;
// firefox gives it there too.
test(`page: a ${wanted[0]} image from file://, the result kept as Blobs where that file system is refused`, { timeout: 10 * timeout }, async () => {
	await patched(pathToFileURL(join(pagedir, "index.html")).href, ["hack.xdelta", "hack.bps"], firefox ? "opfs" : "blobs");
});

// Cancel, once the bar shows: 4 GiB made of 1 MiB of a file, 4,096 windows
// that copy it. Nothing is left: no file in the browser's file system, no
// download, no worker.
test("page: Cancel stops a run and leaves nothing behind", { timeout: 120000 }, async () => {
	const disc = join(scratch, "disc.iso"), patch = join(scratch, "disc.xdelta");
	sparse(disc, 2 ** 20);
	const adler = ((2 ** 20 % 65521) << 16 | 1) >>> 0; // of 1 MiB of zeros
	const one = window({ segment: { from: "source", length: 2 ** 20, position: 0 }, target: { length: 2 ** 20 }, instructions: [{ copy: [2 ** 20, 0] }], adler });
	writeFileSync(patch, vcdiff(Array.from({ length: 4096 }, () => one)));
	for (const url of [`${origin}/index.html`, pathToFileURL(join(pagedir, "index.html")).href]) {
		const p = await open(url);
		await choose(p.page, "#apply-file", disc, 60000);
		await p.page.evaluate(() => {
			self.entries = async () => {
				const names = [];
				try {
					for await (const name of (await navigator.storage.getDirectory()).keys())
						names.push(name);
				} catch {
					// none here
				}
				return names;
			};
		});
		const before = await p.page.evaluate(() => entries());
		const n = await runs(p.page);
		await (await p.page.$("#apply-patches")).uploadFile(patch);
		await p.page.waitForSelector("#apply-progress:not([hidden])", { timeout: 60000 });
		const label = await p.page.$eval("#apply-progresstext", (e) => e.textContent);
		assert.match(label, /^Writing the result: [\d,.]+ MiB of 4,096 MiB(, about \d+ (s|min) left)?$/, "the bar's words");
		if (url.startsWith("http"))
			await screenshot(p.page, "progress");
		await p.page.click("#apply-cancel");
		await p.page.waitForFunction((n) => Number(document.body.dataset.runs) > n, { timeout: 60000 }, n);
		assert.match(await p.page.$eval("#apply-out", (e) => e.innerText), /^Cancelled: nothing was made/);
		assert.equal(await p.page.$("#apply-download"), null, "no download");
		assert.ok(await p.page.$eval("#apply-progress", (e) => e.hidden), "the bar is gone");
		// The browser's file system, where the page has one, holds no more
		// than before (what the pages before left, closed with a result offered).
		await p.page.waitForFunction(async (before) => (await entries()).every((name) => before.includes(name)), { timeout: 20000, polling: 200 }, before);
		assert.equal(await p.page.evaluate(() => streamcurrent), null, "no worker");
		await p.close();
		assert.deepEqual(p.problems, [], "the page's problems");
	}
	rmSync(disc);
	rmSync(patch);
});
