// The page's installed app, hashes, DAT and archives, in Debian's chromium
// through puppeteer-core: the page served over http, its service worker
// caching every file of it, and a second load with the network cut still
// patching; hashes held to node's crypto; a DAT's match, a match of the file
// without its header, and no match; archives as a download gives them.
// Screenshots at 1280 and 360 pixels wide in build-web/screenshots/app/.
// ORVANE_BROWSER=firefox runs them in firefox-esr, but for the installed
// app's (Chromium's installability, and its offline mode through puppeteer).
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { pathToFileURL } from "node:url";
import { crc32, createGzip, deflateRawSync, gzipSync } from "node:zlib";


import { filled, header, literal, marker, native, patchof, root, run, samebytes, text } from "../common.mjs";
import { firefox, launch } from "./launch.mjs";
import { one, onebps, orvaneapply, rom } from "./deltacases.mjs";

const folder = join(root, "build-web/page");
const index = pathToFileURL(join(folder, "index.html")).href;
const screenshots = join(root, "build-web/screenshots/app", firefox ? "firefox" : "");
const scratch = mkdtempSync(join(tmpdir(), "orvane-app-"));
const firefoxdownloads = join(scratch, "downloads");
let browser, session;

before(async () => {
	mkdirSync(screenshots, { recursive: true });
	if (firefox)
		mkdirSync(firefoxdownloads);
	({ browser, session } = await launch(scratch, firefoxdownloads));
});

after(async () => {
	await browser?.close();
	rmSync(scratch, { recursive: true, force: true });
});

// The page as a static host serves it; each request's path counted.
async function serve() {
	const types = { html: "text/html", js: "text/javascript", css: "text/css", webmanifest: "application/manifest+json", svg: "image/svg+xml", png: "image/png" };
	const asked = new Set();
	const server = createServer((req, res) => {
		const name = new URL(req.url, "http://x").pathname.slice(1) || "index.html";
		asked.add(name);
		try {
			const body = readFileSync(join(folder, name.replace(/[/\\]/g, "")));
			res.writeHead(200, { "content-type": types[name.split(".").pop()] ?? "application/octet-stream" }).end(body);
		} catch {
			res.writeHead(404).end();
		}
	});
	await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
	return { url: `http://127.0.0.1:${server.address().port}/`, asked, stop: () => new Promise((resolve) => {
		server.closeAllConnections();
		server.close(resolve);
	}) };
}

// A page on url, watched as page.test.mjs watches it: no console error, no
// uncaught error, no request but to the page's own origin and file:, data:
// and blob: URLs.
async function open(url = index, width = 1280) {
	const page = await browser.newPage();
	await page.setViewport({ width, height: 900 });
	const problems = [];
	page.on("console", (m) => m.type() === "error" && problems.push(`console: ${m.text()}`));
	page.on("pageerror", (e) => problems.push(`uncaught: ${e.message}`));
	page.on("request", (r) => {
		if (!/^(file|data|blob):/.test(r.url()) && !(url.startsWith("http") && r.url().startsWith(new URL(url).origin + "/")))
			problems.push(`request: ${r.url()}`);
	});
	const downloads = firefox ? firefoxdownloads : mkdtempSync(join(scratch, "downloads-"));
	if (!firefox)
		await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
	await page.goto(url);
	await page.waitForFunction(() => document.body.dataset.ready === "1");
	const uploads = mkdtempSync(join(scratch, "uploads-"));
	const p = {
		page,
		problems,
		async reload() {
			await page.reload();
			await page.waitForFunction(() => document.body.dataset.ready === "1");
		},
		async settle(action) {
			const runs = await page.evaluate(() => Number(document.body.dataset.runs ?? 0));
			await action();
			await page.waitForFunction((n) => Number(document.body.dataset.runs) > n, { timeout: 60000 }, runs);
			await page.waitForFunction(() => waiting.size === 0, { timeout: 60000 });
		},
		async choose(input, files) {
			const paths = Object.entries(files).map(([name, bytes]) => {
				const path = join(uploads, name);
				writeFileSync(path, bytes);
				return path;
			});
			await p.settle(async () => (await page.$(input)).uploadFile(...paths));
		},
		async download(link = "#apply-download") {
			if (!(await page.$(link)))
				throw new Error(`no ${link}; the page shows: ${await page.$eval("main", (e) => e.innerText)}`);
			const name = await page.$eval(link, (a) => a.download);
			await page.click(link);
			const path = join(downloads, name);
			for (let i = 0; i < 600 && (!existsSync(path) || readdirSync(downloads).some((f) => /\.(crdownload|part)$/.test(f))); i++)
				await new Promise((resolve) => setTimeout(resolve, 50));
			const bytes = new Uint8Array(readFileSync(path));
			rmSync(path);
			return { name, bytes };
		},
		text: (selector) => page.$eval(selector, (e) => e.innerText),
		async close() {
			await page.close();
			assert.deepEqual(problems, [], "the page's problems");
		},
	};
	return p;
}

async function screenshot(page, name) {
	for (const [width, what] of [[1280, "desktop"], [360, "phone"]]) {
		await page.setViewport({ width, height: 900 });
		await page.screenshot({ path: join(screenshots, `${name}-${what}.png`), fullPage: true });
		if (width === 360)
			assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 360), `${name}: wider than 360 pixels`);
	}
	await page.setViewport({ width: 1280, height: 900 });
}

const hello = text("Hello, world!\n");
const howdy = patchof(header, literal(0, text("Howdy")), marker);
const howdied = native("orvane", ["f", "p.ips"], { f: hello, "p.ips": howdy }).read("f");

test("app: over http, installable, every file cached; with the network cut it still patches", { skip: firefox && "Chromium's installability and offline mode" }, async () => {
	const server = await serve();
	const p = await open(server.url);
	try {
		await p.page.evaluate(() => self.orvaneInstalled);
		// Chromium's own verdict on the manifest and the app.
		const cdp = await p.page.createCDPSession();
		const { installabilityErrors } = await cdp.send("Page.getInstallabilityErrors");
		assert.deepEqual(installabilityErrors, [], "installability errors");
		const manifest = await cdp.send("Page.getAppManifest");
		assert.deepEqual(manifest.errors, [], "manifest errors");
		const handlers = JSON.parse(manifest.data).file_handlers.flatMap((h) => Object.values(h.accept).flat());
		for (const ext of [".ips", ".bps", ".ups", ".xdelta", ".zip", ".7z", ".gz"])
			assert.ok(handlers.includes(ext), `the manifest handles ${ext}`);
		// Every file of the page is in the cache, and every file the page
		// asked for is one of them.
		const cached = await p.page.evaluate(async () => {
			const names = [];
			for (const key of await caches.keys())
				for (const r of await (await caches.open(key)).keys())
					names.push(new URL(r.url).pathname.slice(1));
			return names.sort();
		});
		const files = readdirSync(folder).filter((f) => f !== "sw.js");
		assert.deepEqual(cached, ["", ...files].sort(), "cached");
		for (const asked of server.asked)
			assert.ok(asked === "index.html" || asked === "sw.js" || files.includes(asked), `${asked} is cached`);
		// The second load is the service worker's, with nothing to reach.
		await p.reload();
		assert.ok(await p.page.evaluate(() => navigator.serviceWorker.controller !== null), "controlled");
		await server.stop();
		await p.page.setOfflineMode(true);
		await p.reload();
		await p.choose("#apply-file", { "hello.txt": hello });
		await p.choose("#apply-patches", { "howdy.ips": howdy });
		samebytes((await p.download()).bytes, howdied, "offline");
		await screenshot(p.page, "offline");
	} finally {
		await server.stop().catch(() => {});
	}
	await p.close();
});

test("app: from file:// no service worker and no manifest, and it patches as ever", async () => {
	const p = await open();
	assert.deepEqual(await p.page.evaluate(() => [self.orvaneInstalled === undefined, document.querySelector('link[rel="manifest"]') === null]), [true, true]);
	await p.choose("#apply-file", { "hello.txt": hello });
	await p.choose("#apply-patches", { "howdy.ips": howdy });
	samebytes((await p.download()).bytes, howdied, "file://");
	await p.close();
});

// "Open with": the files come through launchQueue as handles; what the
// consumer does with them is what launched() does, given here the files.
test("app: files opened with it are chosen: the patch in the list, the other as the file", async () => {
	const launch = async (files) => {
		const p = await open();
		await p.page.evaluate((files) => launched(files.map(([name, bytes]) => new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], name))),
			files.map(([name, bytes]) => [name, Buffer.from(bytes).toString("base64")]));
		await p.page.waitForFunction(() => document.querySelector("#apply-download") && waiting.size === 0);
		return p;
	};
	let p = await launch([["hello.txt", hello], ["howdy.ips", howdy]]);
	samebytes((await p.download()).bytes, howdied, "launched");
	await p.close();
	// A game kept zipped is the file; a hack's zip, the patch.
	p = await launch([["game.zip", zipof([{ name: "readme.txt", data: readme }, { name: "game.sfc", data: rom, deflate: true }])],
		["hack.zip", zipof([{ name: "readme.txt", data: readme }, { name: "hack.bps", data: onebps }])]]);
	assert.deepEqual([await p.text("#apply-file-archive"), await p.text("#apply-patches-archive")], ["game.zip: took game.sfc.", "hack.zip: took hack.bps."]);
	samebytes((await p.download()).bytes, applied.bytes, "launched zips");
	await p.close();
});

const hashof = (name, bytes) => createHash(name).update(bytes).digest("hex");
const crc = (bytes) => (crc32(bytes) >>> 0).toString(16).toUpperCase().padStart(8, "0");
const sums = (bytes) => ({ size: bytes.length, crc32: crc(bytes), md5: hashof("md5", bytes), sha1: hashof("sha1", bytes), sha256: hashof("sha256", bytes) });

// The published vectors, and node's crypto on sizes about the blocks the
// worker feeds (4 MiB), by crypto.subtle and by hash-wasm alone.
test("app: the worker's hashes, against the published vectors and node's crypto", async () => {
	const p = await open();
	const digests = (bytes, streaming) => p.page.evaluate(async (b, streaming) => {
		const { forms, ...whole } = await call("digests", { bytes: Uint8Array.from(atob(b), (c) => c.charCodeAt(0)), streaming });
		return whole;
	}, Buffer.from(bytes).toString("base64"), streaming);
	for (const streaming of [false, true]) {
		assert.deepEqual(await digests(text("abc"), streaming), { size: 3, crc32: "352441C2", md5: "900150983cd24fb0d6963f7d28e17f72",
			sha1: "a9993e364706816aba3e25717850c26c9cd0d89d", sha256: "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" }, "abc");
		assert.deepEqual(await digests(new Uint8Array(0), streaming), { size: 0, crc32: "00000000", md5: "d41d8cd98f00b204e9800998ecf8427e",
			sha1: "da39a3ee5e6b4b0d3255bfef95601890afd80709", sha256: "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" }, "empty");
		for (const n of [1, 63, 64, 65, (4 << 20) - 1, (4 << 20) + 3]) {
			const bytes = filled(n, (i) => (i * 131 + (i >> 9)) & 255);
			assert.deepEqual(await digests(bytes, streaming), sums(bytes), `${n} bytes${streaming ? ", streaming" : ""}`);
		}
	}
	await p.close();
});

// What Apply shows of the file and the result, read from the page.
const identity = (p, which) => p.page.$eval(`#apply-identity-${which}`, (e) => ({
	whole: Object.fromEntries([...e.querySelector(":scope > .hashes").querySelectorAll("dd")].map((d, i) => [["size", "crc32", "md5", "sha1", "sha256"][i], d.innerText])),
	forms: [...e.querySelectorAll(".form")].map((f) => [f.dataset.header, f.querySelector("h5").innerText,
		Object.fromEntries([...f.querySelectorAll("dd")].map((d, i) => [["size", "crc32", "md5", "sha1", "sha256"][i], d.innerText]))]),
	dump: [...e.querySelectorAll(".dump")].map((d) => d.innerText),
}));
const shownsums = (bytes) => ({ ...sums(bytes), size: bytes.length.toLocaleString("en") });

// An NES image with its iNES header, a SNES image with a copier's, and a
// plain one, each patched; then DATs that name them.
const ines = Uint8Array.from([...text("NES\x1a"), 2, 1, ...filled(10, () => 0), ...filled(40960, (i) => (i * 7) & 255)]);
const copier = Uint8Array.from([...filled(512, () => 0), ...filled(1 << 16, (i) => (i * 3 + (i >> 8)) & 255)]);
const nesips = patchof(header, literal(16 + 100, text("HACK")), marker);
const snesips = patchof(header, run(512 + 7, 20, 0xaa), marker);
const headercases = [
	["iNES", "game.nes", ines, "hack.ips", nesips, "ines", "Without its 16-byte iNES header", 16],
	["copier", "game.smc", copier, "hack.ips", snesips, "copier", "Without its 512-byte copier header", 512],
	["none", "game.gba", rom, "one.bps", onebps, null, null, 0],
];

test("app: the hashes of the file and the result, and without their headers, against node's crypto", async () => {
	for (const [what, name, file, patchname, patch, form, heading, skip] of headercases) {
		const p = await open();
		const want = (bytes) => ({ whole: shownsums(bytes), forms: form ? [[form, heading, shownsums(bytes.subarray(skip))]] : [], dump: [] });
		// The file's alone, at a click, before any patch.
		await p.choose("#apply-file", { [name]: file });
		assert.equal(await p.text("#apply-hashes"), `Hashes of ${name}`);
		await p.settle(() => p.page.click("#apply-hashes"));
		assert.deepEqual(await identity(p, "filehashes-file"), want(file), `${what}: the file alone`);
		if (what === "iNES")
			await screenshot(p.page, "hashes-alone");
		await p.choose("#apply-patches", { [patchname]: patch });
		const result = (await p.download()).bytes;
		assert.deepEqual(await identity(p, "file"), want(file), `${what}: the file`);
		assert.deepEqual(await identity(p, "result"), want(result), `${what}: the result`);
		assert.equal(await p.text("#apply-filehashes"), `Hashes of ${name}`, `${what}: the file's alone, given way to the run's`);
		if (what === "iNES")
			await screenshot(p.page, "hashes");
		await p.close();
	}
});

// A DAT as No-Intro's are laid out, made here: the result by its SHA-1,
// and by its MD5 alone under a rom's name that is not the game's; the NES
// image without its header by CRC32 and size alone; and look-alikes that
// must not match (the same size, another CRC32; the same CRC32, another
// SHA-1).
function datof(games) {
	const esc = (s) => s.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
	return text(`<?xml version="1.0"?>\n<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" "http://www.logiqx.com/Dats/datafile.dtd">\n<datafile>\n` +
		`\t<header>\n\t\t<name>Test - Console</name>\n\t\t<version>20270103</version>\n\t</header>\n` +
		games.map(([game, rom, attrs]) => `\t<game name="${esc(game)}">\n\t\t<description>${esc(game)}</description>\n\t\t<rom name="${esc(rom)}" ` +
			Object.entries(attrs).map(([k, v]) => `${k}="${v}"`).join(" ") + "/>\n\t</game>\n").join("") + "</datafile>\n");
}

test("app: a DAT names the dump, the dump without its header, or no entry", async () => {
	const p = await open();
	await p.choose("#apply-file", { "game.nes": ines });
	await p.choose("#apply-patches", { "hack.ips": nesips });
	const result = (await p.download()).bytes;
	const s = sums(result), bare = sums(ines.subarray(16));
	await p.choose("#apply-dat", { "test.dat": datof([
		["Look-alike (USA)", "Look-alike (USA).nes", { size: bare.size, crc: "00000000" }],
		["Game & Co (Europe) (Hack)", "Game & Co (Europe) (Hack).nes", { size: s.size, crc: s.crc32.toLowerCase(), sha1: s.sha1 }],
		["Bad Dump (USA) [b]", "Bad Dump (USA) [b].nes", { size: s.size, crc: s.crc32, sha1: "0".repeat(40) }],
		["Game (USA) (Rev 1)", "Game (USA) (Rev 1).nes", { size: bare.size, crc: bare.crc32 }],
		["Compilation (World)", "Compilation (World) (Disk 2).nes", { md5: s.md5.toUpperCase() }],
	]) });
	assert.equal(await p.text("#apply-datstatus"), "test.dat: 5 entries.");
	assert.deepEqual((await identity(p, "result")).dump, ["Dump: Game & Co (Europe) (Hack)", "Dump: Compilation (World) (rom: Compilation (World) (Disk 2).nes)"]);
	assert.deepEqual((await identity(p, "file")).dump, ["Headerless dump: Game (USA) (Rev 1)"]);
	assert.match(await p.text("#apply-identity h3"), /^Hashes and dumps, by Test - Console$/);
	await screenshot(p.page, "dat");
	await p.choose("#apply-dat", { "other.dat": datof([["Else (Japan)", "Else (Japan).nes", { size: 5, crc: "12345678", md5: "0".repeat(32) }]]) });
	assert.deepEqual((await identity(p, "result")).dump, ["Dump: in no entry of other.dat"]);
	assert.deepEqual((await identity(p, "file")).dump, ["Dump: in no entry of other.dat"]);
	for (const [name, bytes, message] of [["notes.dat", text("not <xml"), /^notes\.dat is not a DAT file: it is not XML/],
		["other.xml", text("<?xml version=\"1.0\"?><html/>"), /^other\.xml is not a DAT file: its root is <html>, not <datafile>\.$/]]) {
		await p.choose("#apply-dat", { [name]: bytes });
		assert.match(await p.text("#apply-datstatus"), message, name);
		// The error element Chromium's DOMParser makes of XML that is not
		// well-formed has inline styles, which the page's policy refuses and
		// the console reports; Firefox reports the parse error itself as
		// the page's. Nothing of either is shown.
		p.problems.splice(0, Infinity, ...p.problems.filter((m) => !m.startsWith("console: Applying inline style violates") && !m.startsWith("uncaught: XML Parsing Error")));
		assert.deepEqual((await identity(p, "result")).dump, [], `${name}: no DAT`);
	}
	await p.close();
});

// A zip made here, member by member: stored or deflated, its flag for
// encryption set (its data then is not what it says), or saying a size it
// does not hold (by zip64's fields, as for a member past 4 GiB).
function zipof(members) {
	const u16 = (n) => [n & 255, (n >> 8) & 255], u32 = (n) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];
	const u64 = (n) => [...u32(n % 2 ** 32), ...u32(Math.floor(n / 2 ** 32))];
	const local = [], central = [];
	let at = 0;
	for (const { name, data, deflate = false, encrypted = false, size = data.length } of members) {
		const packed = deflate ? deflateRawSync(data) : data, path = Buffer.from(name), wide = size >= 2 ** 32;
		const extra = wide ? [...u16(1), ...u16(16), ...u64(size), ...u64(packed.length)] : [];
		const sizes = wide ? [...u32(0xffffffff), ...u32(0xffffffff)] : [...u32(packed.length), ...u32(size)];
		const common = [...u16(wide ? 45 : 20), ...u16(encrypted ? 1 : 0), ...u16(deflate ? 8 : 0), ...u16(0), ...u16(0x5a21), ...u32(crc32(data) >>> 0), ...sizes, ...u16(path.length), ...u16(extra.length)];
		const header = [...u32(0x04034b50), ...common, ...path, ...extra];
		central.push(...u32(0x02014b50), ...u16(45), ...common, ...u16(0), ...u16(0), ...u16(0), ...u32(0), ...u32(at), ...path, ...extra);
		local.push(...header, ...packed);
		at += header.length + packed.length;
	}
	const end = [...u32(0x06054b50), ...u16(0), ...u16(0), ...u16(members.length), ...u16(members.length), ...u32(central.length), ...u32(at), ...u16(0)];
	return Uint8Array.from([...local, ...central, ...end]);
}

// A 7z made here by 7-Zip in WebAssembly (the package the page unpacks
// with), of files by name; flags such as -p for a password.
const SevenZip = (await import(pathToFileURL(join(root, "web/vendor/node_modules/7z-wasm/7zz.es6.js")).href)).default;
async function sevenzipof(files, flags = []) {
	const z = await SevenZip({ print: () => {}, printErr: () => {}, noExitRuntime: true, stdin: () => null });
	z.FS.mkdir("/in");
	z.FS.chdir("/in");
	for (const [name, bytes] of Object.entries(files))
		z.FS.writeFile(name, bytes);
	assert.equal(z.callMain(["a", "-t7z", ...flags, "/out.7z", ...Object.keys(files)]), 0, "7-Zip's a");
	return z.FS.readFile("/out.7z").slice();
}

// A BPS patch's first bytes, then zeros: n bytes in all, gzipped.
async function gzipbomb(n) {
	const gz = createGzip({ level: 1 }), out = [];
	gz.on("data", (d) => out.push(d));
	const zeros = Buffer.alloc(64 << 20);
	await new Promise((resolve) => gz.write(onebps.subarray(0, 16), resolve));
	for (let left = n - 16; left > 0; left -= zeros.length)
		await new Promise((resolve) => gz.write(zeros.subarray(0, Math.min(left, zeros.length)), resolve));
	await new Promise((resolve) => gz.end(resolve));
	return Buffer.concat(out);
}

const readme = text("Apply hack.bps to the original game (USA).\n");
const twobps = onebps.slice(); // another patch, its metadata changed
const applied = orvaneapply("game.sfc", rom, [["hack.bps", onebps]]);
const cut = (bytes, n) => bytes.subarray(0, bytes.length - n);
const corrupt = (bytes, at) => Uint8Array.from(bytes, (b, i) => (i === at ? b ^ 0x40 : b));
const deflated = zipof([{ name: "readme.txt", data: readme, deflate: true }, { name: "hack.bps", data: onebps, deflate: true }]);

test("app: a patch in an archive is taken, named, and applied as orvane-apply applies it", async () => {
	const cases = [
		["zip, stored", "hack.zip", zipof([{ name: "readme.txt", data: readme }, { name: "v1.1/hack.bps", data: onebps }]), "v1.1/hack.bps"],
		["zip, deflated", "hack.zip", deflated, "hack.bps"],
		["zip, names that would be paths", "hack.zip", zipof([{ name: "/etc/passwd", data: readme }, { name: "../../hack.bps", data: onebps, deflate: true }]), "../../hack.bps"],
		["gz", "hack.bps.gz", gzipSync(onebps), "hack.bps"],
		["7z", "hack.7z", await sevenzipof({ "readme.txt": readme, "hack.bps": onebps }), "hack.bps"],
	];
	for (const [what, name, archive, member] of cases) {
		const p = await open();
		await p.choose("#apply-file", { "game.sfc": rom });
		await p.choose("#apply-patches", { [name]: archive });
		assert.equal(await p.text("#apply-patches-archive"), `${name}: took ${member}.`, what);
		assert.equal(await p.text("#apply-list"), "hack.bps Remove", what);
		const got = await p.download();
		assert.deepEqual([got.name, Buffer.from(got.bytes).equals(applied.bytes)], [applied.name, true], what);
		if (what === "7z")
			await screenshot(p.page, "archive");
		await p.close();
	}
});

test("app: the file to patch in an archive, and an archive in Show and Create", async () => {
	const p = await open();
	await p.choose("#apply-file", { "game.zip": zipof([{ name: "readme.txt", data: readme }, { name: "Game (USA).sfc", data: rom, deflate: true }]) });
	assert.equal(await p.text("#apply-file-archive"), "game.zip: took Game (USA).sfc.");
	await p.choose("#apply-patches", { "hack.bps": onebps });
	const got = await p.download();
	assert.deepEqual([got.name, Buffer.from(got.bytes).equals(applied.bytes)], ["hack.sfc", true]);
	await p.page.click("#tab-show");
	await p.choose("#show-patch", { "hack.7z": await sevenzipof({ "hack.bps": onebps, "notes.txt": readme }) });
	assert.equal(await p.text("#show-patch-archive"), "hack.7z: took hack.bps.");
	assert.match(await p.text("#show-delta"), /^Format\s*BPS/);
	await p.page.click("#tab-create");
	await p.choose("#create-original", { "game.sfc.gz": gzipSync(rom) });
	await p.choose("#create-modified", { "one.zip": zipof([{ name: "one.sfc", data: one, deflate: true }]) });
	const made = await p.download("#create-download");
	const want = native("orvane-diff", ["--format=bps", "game.sfc", "one.sfc", "one.bps"], { "game.sfc": rom, "one.sfc": one });
	assert.deepEqual([made.name, Buffer.from(made.bytes).equals(want.read("one.bps"))], ["one.bps", true]);
	await p.close();
});

test("app: two patches in an archive are listed, and the one chosen is taken", async () => {
	const ups = orvaneapply("game.sfc", rom, [["hack.bps", onebps]]);
	const p = await open();
	await p.choose("#apply-file", { "game.sfc": rom });
	await p.choose("#apply-patches", { "hack.zip": zipof([{ name: "readme.txt", data: readme }, { name: "v1.0/hack.ips", data: patchof(header, literal(0, text("X")), marker) },
		{ name: "v1.1/hack.bps", data: onebps, deflate: true }]) });
	assert.equal(await p.text("#apply-patches-archive"), "hack.zip holds 2 patches: choose one.\n\nTake v1.0/hack.ips (IPS)\nTake v1.1/hack.bps (BPS)");
	assert.equal(await p.page.$("#apply-download"), null, "nothing applied yet");
	await screenshot(p.page, "archive-choice");
	await p.settle(() => p.page.click('[data-member="v1.1/hack.bps"]'));
	assert.equal(await p.text("#apply-patches-archive"), "hack.zip: took v1.1/hack.bps.");
	assert.ok(Buffer.from((await p.download()).bytes).equals(ups.bytes), "the one chosen");
	await p.close();
});

test("app: an archive that is damaged, encrypted, huge, or holds no patch: a clear error, nothing taken", async () => {
	const seven = await sevenzipof({ "hack.bps": onebps, "readme.txt": readme });
	const cases = [
		["zip, cut short", "hack.zip", cut(deflated, 30), /^hack\.zip is damaged \(.+\): download it again\. Nothing was taken\.$/],
		["zip, a byte of its data changed", "hack.zip", corrupt(deflated, Buffer.from(deflated).lastIndexOf("hack.bps", deflated.length - 120) + 12), /^hack\.zip is damaged \(hack\.bps: .+\): download it again\. Nothing was taken\.$/],
		["gz, cut short", "hack.bps.gz", cut(gzipSync(onebps), 12), /^hack\.bps\.gz is damaged \(.+\): download it again\. Nothing was taken\.$/],
		["7z, cut short", "hack.7z", cut(seven, 20), /^hack\.7z is damaged \((Unexpected end of archive|Cannot open the file as archive)\): download it again\. Nothing was taken\.$/],
		["zip, encrypted", "hack.zip", zipof([{ name: "hack.bps", data: onebps, encrypted: true }]), /^hack\.zip is encrypted: this page takes no password\./],
		["7z, encrypted", "hack.7z", await sevenzipof({ "hack.bps": onebps }, ["-psecret"]), /^hack\.7z is encrypted: /],
		["7z, encrypted names too", "hack.7z", await sevenzipof({ "hack.bps": onebps }, ["-psecret", "-mhe=on"]), /^hack\.7z is encrypted: /],
		["zip, a member of 100 GiB", "hack.zip", zipof([{ name: "hack.bps", data: onebps }, { name: "disc.iso", data: text("x"), size: 100 * 2 ** 30 }]),
			/^hack\.zip: disc\.iso unpacks to 100 GiB \(107,374,182,400 bytes\), more than this page takes \(2 GiB\)\. Nothing was taken\.$/],
		["gz, unpacking past 2 GiB", "hack.bps.gz", await gzipbomb(2 ** 31 + (64 << 20)),
			/^hack\.bps\.gz: hack\.bps unpacks to more than this page takes \(2 GiB\)\. Nothing was taken\.$/],
		["zip, no patch", "hack.zip", zipof([{ name: "readme.txt", data: readme }, { name: "game.sfc", data: rom }]),
			/^hack\.zip holds no patch \(it holds readme\.txt, game\.sfc\)\. Nothing was taken\.$/],
		["zip, empty", "hack.zip", zipof([]), /^hack\.zip holds no patch \(it is empty\)\. Nothing was taken\.$/],
	];
	for (const [what, name, archive, message] of cases) {
		const p = await open();
		await p.choose("#apply-file", { "game.sfc": rom });
		await p.choose("#apply-patches", { [name]: archive });
		assert.match(await p.text("#apply-patches-archive"), message, what);
		assert.deepEqual([await p.page.$("#apply-download"), await p.text("#apply-list")], [null, ""], `${what}: nothing taken`);
		if (what === "7z, encrypted")
			await screenshot(p.page, "archive-error");
		await p.close();
	}
});
