// The page in WebKit, the engine of Safari and of every browser on an
// iPhone: Debian's WebKitGTK MiniBrowser, driven by WebKitWebDriver (package
// webkit2gtk-driver) under Xvfb (package xvfb), through the plain WebDriver
// protocol. Files are chosen through the page's inputs and its downloads
// read back from where MiniBrowser saves them (its HOME); their bytes and the
// page's statuses are compared with the commands'. Fewer cases than
// page.test.mjs: the model cases of each mode. Two screenshots go in
// build-web/screenshots/webkit/.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { pathToFileURL } from "node:url";

import { filled, header, literal, manyrecords, marker, native, patchof, root, run, samebytes, text, word } from "../common.mjs";
import { bps } from "../delta.mjs";
import { grown, grownups, hackediso, iso, lastips, lzmapatch, one, onebps, orvaneapply, plainpatch, rom } from "./deltacases.mjs";

const index = pathToFileURL(join(root, "build-web/page/index.html")).href;
const scratch = mkdtempSync(join(tmpdir(), "orvane-webkit-"));
const home = join(scratch, "home"); // where MiniBrowser saves downloads
const minibrowser = ["/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", "/usr/lib/webkit2gtk-4.1/MiniBrowser"].find(existsSync);
let driver, base, session;

const freeport = () => new Promise((resolve) => {
	const server = createServer().listen(0, "127.0.0.1", () => {
		const { port } = server.address();
		server.close(() => resolve(port));
	});
});

async function webdriver(method, path, body) {
	const r = await fetch(base + path, { method, headers: { "content-type": "application/json" }, body: body && JSON.stringify(body) });
	const answer = await r.json();
	if (!r.ok)
		throw new Error(`WebDriver ${method} ${path}: ${answer.value?.message ?? JSON.stringify(answer)}`);
	return answer.value;
}

const script = (source, ...args) => webdriver("POST", `/session/${session}/execute/sync`, { script: source, args });
const element = async (css) => Object.values(await webdriver("POST", `/session/${session}/element`, { using: "css selector", value: css }))[0];
const click = async (css) => webdriver("POST", `/session/${session}/element/${await element(css)}/click`, {});

async function until(what, source, ...args) {
	for (let i = 0; i < 600; i++) {
		if (await script(source, ...args))
			return;
		await new Promise((resolve) => setTimeout(resolve, 50));
	}
	throw new Error(`timed out waiting for ${what}; the page shows: ${await script("return document.querySelector('main').innerText")}`);
}

before(async () => {
	assert.ok(minibrowser, "no MiniBrowser: install webkit2gtk-driver");
	mkdirSync(home);
	const port = await freeport();
	base = `http://127.0.0.1:${port}`;
	driver = spawn("xvfb-run", ["-a", "WebKitWebDriver", `--port=${port}`], { env: { ...process.env, HOME: home }, stdio: "ignore", detached: true });
	for (let i = 0; ; i++) {
		try {
			await fetch(`${base}/status`);
			break;
		} catch (e) {
			if (i === 200)
				throw e;
			await new Promise((resolve) => setTimeout(resolve, 50));
		}
	}
	const created = await webdriver("POST", "/session", { capabilities: { alwaysMatch: {
		"webkitgtk:browserOptions": { binary: minibrowser, args: ["--automation"] } } } });
	session = created.sessionId;
	console.log(`# ${created.capabilities.browserName} ${created.capabilities.browserVersion}`);
});

after(async () => {
	if (session)
		await webdriver("DELETE", `/session/${session}`).catch(() => {});
	if (driver)
		process.kill(-driver.pid);
	rmSync(scratch, { recursive: true, force: true });
});

// The page, with the files it is reading counted, for settle.
async function open() {
	await webdriver("POST", `/session/${session}/url`, { url: index });
	await until("the page", "return document.body.dataset.ready === '1'");
	await script(`window.reading = 0;
		const read = Blob.prototype.arrayBuffer;
		Blob.prototype.arrayBuffer = function () {
			reading++;
			return read.call(this).finally(() => reading--);
		};`);
}

// Files on disk to choose, by name and bytes: their paths.
const stage = (files) => Object.entries(files).map(([name, bytes]) => {
	const folder = mkdtempSync(join(scratch, "uploads-"));
	writeFileSync(join(folder, name), bytes);
	return join(folder, name);
});
const upload = async (input, paths) => webdriver("POST", `/session/${session}/element/${await element(input)}/value`, { text: paths.join("\n") });

// Does action, then waits for the page to finish a run (data-runs counts
// what it has finished) and to have no work left: no file being read, no
// call to the worker unanswered.
async function settle(what, action) {
	const runs = await script("return Number(document.body.dataset.runs || 0)");
	await action();
	await until(what, "return Number(document.body.dataset.runs) > arguments[0]", runs);
	await until(`${what}: the page's work`, "return reading === 0 && waiting.size === 0");
}

// Chooses files through the input and waits for the page to finish what
// that starts.
async function choose(input, files) {
	await settle(`${input} to be done`, () => upload(input, stage(files)));
}

// Clicks the download link and reads the file MiniBrowser saved.
async function download(link) {
	const name = await script("return document.querySelector(arguments[0]).download", link);
	const path = join(home, name);
	rmSync(path, { force: true });
	await webdriver("POST", `/session/${session}/element/${await element(link)}/click`, {});
	let size = -1;
	for (let i = 0; i < 600; i++) {
		await new Promise((resolve) => setTimeout(resolve, 50));
		if (!existsSync(path) || readdirSync(home).some((f) => f.startsWith(`${name}.`)))
			continue;
		const now = readFileSync(path).length;
		if (now === size)
			break;
		size = now;
	}
	const bytes = new Uint8Array(readFileSync(path));
	rmSync(path);
	return { name, bytes };
}

// The window as it stands, in build-web/screenshots/webkit/.
async function screenshot(name) {
	mkdirSync(join(root, "build-web/screenshots/webkit"), { recursive: true });
	await webdriver("POST", `/session/${session}/window/rect`, { width: 1024, height: 900 }).catch(() => {});
	const png = await webdriver("GET", `/session/${session}/screenshot`);
	writeFileSync(join(root, "build-web/screenshots/webkit", `${name}.png`), Buffer.from(png, "base64"));
}

// orvane on each patch in turn, up to the first it does not apply whole.
function stacked(file, patches) {
	let bytes = file, status = 0;
	for (const patch of patches) {
		const cmd = native("orvane", ["f", "p.ips"], { f: bytes, "p.ips": patch });
		bytes = cmd.read("f");
		status = cmd.status;
		if (status !== 0)
			break;
	}
	return { bytes, status };
}

const hello = text("Hello, world!\n");
const big = filled(16 << 20, (i) => (i * 7 + (i >> 10)) & 255);
const howdy = patchof(header, literal(0, text("Howdy")), marker);
const truncated = patchof(header, literal(0, text("AB")), literal(3, text("xyz"))).subarray(0, 17);

test("webkit: apply, against orvane", async () => {
	const cases = [
		["one patch", "hello.txt", hello, [["howdy.ips", howdy]]],
		["refused", "hello.txt", hello, [["refused.ips", patchof(header, literal(0, text("J")), [0, 0, 9], word(50001), marker)]]],
		["truncated", "hello.txt", hello, [["truncated.ips", truncated]]],
		["stacked on 16 MiB", "big.bin", big, [["a.ips", patchof(header, literal(0xfffff0, filled(500, (i) => i)), marker)],
			["b.ips", patchof(header, run(5, 1000, 0), literal(0xffffff, text("end")), marker)]]],
	];
	for (const [what, name, file, patches] of cases) {
		const want = stacked(file, patches.map(([, p]) => p));
		await open();
		await choose("#apply-file", { [name]: file });
		for (const [patchname, patch] of patches)
			await choose("#apply-patches", { [patchname]: patch });
		const got = await download("#apply-download");
		samebytes(got.bytes, want.bytes, `${what}: the download`);
		const [stem, ext] = [patches.at(-1)[0].replace(/\.ips$/, ""), name.slice(name.lastIndexOf("."))];
		assert.equal(got.name, want.status === 0 ? `${stem}${ext}` : `${stem} (partly patched)${ext}`, what);
		const out = await script("return document.getElementById('apply-out').innerText");
		if (want.status !== 0)
			assert.match(out, /orvane stops here: .* \(status (1|255)\)\./, what);
		assert.match(out, new RegExp(`After\\s+${want.bytes.length.toLocaleString("en")}\\s`), `${what}: the sums`);
		if (what === "truncated")
			await screenshot("apply-stopped");
	}
});

test("webkit: shift by -512, create, and show", async () => {
	const rom = filled(1536, (i) => (i * 5) & 255);
	const patch = patchof(header, literal(0x210, text("moved")), marker);
	const moved = native("orvane-shift", ["--", "-512", "p.ips", "out.ips"], { "p.ips": patch });
	await open();
	await choose("#apply-file", { "rom.smc": rom });
	await choose("#apply-patches", { "hack.ips": patch });
	const runs = await script("return Number(document.body.dataset.runs)");
	await webdriver("POST", `/session/${session}/element/${await element('button[data-shift="-512"]')}/click`, {});
	await until("the shifted patch", "return Number(document.body.dataset.runs) > arguments[0]", runs);
	samebytes((await download("#apply-download")).bytes, stacked(rom, [moved.read("out.ips")]).bytes, "shifted by -512");

	const modified = big.slice();
	for (let at = 0; at < modified.length; at += 100003)
		modified[at] ^= 0xff;
	await open();
	await webdriver("POST", `/session/${session}/element/${await element("#tab-create")}/click`, {});
	await choose("#create-original", { "game.sfc": big });
	await choose("#create-modified", { "game-new.sfc": modified });
	for (const format of ["bps", "ups", "ips"]) {
		if (format !== "bps")
			await settle(`the ${format} patch`, () => click(`input[name="create-format"][value="${format}"]`));
		const made = await download("#create-download");
		assert.equal(made.name, `game-new.${format}`);
		samebytes(made.bytes, native("orvane-diff", [`--format=${format}`, "o", "m", "p"], { o: big, m: modified }).read("p"), `create: the ${format} patch`);
	}

	await open();
	await webdriver("POST", `/session/${session}/element/${await element("#tab-show")}/click`, {});
	await choose("#show-patch", { "many.ips": manyrecords(1_000_000) });
	assert.equal(await script("return document.querySelector('.pager .range').innerText"), "Records 1–100 of 1,000,000");
	assert.equal(await script("return document.getElementById('show-ends').innerText"), "at the end marker");
	await screenshot("show");
});

const offered = () => script("return document.getElementById('apply-download') !== null");

test("webkit: BPS and UPS, against orvane-apply: a stack, the wrong file applied anyway, a header dropped, another byte order", async () => {
	for (const [what, file, patches] of [["BPS, UPS, then IPS", rom, [["one.bps", onebps], ["grow.ups", grownups], ["last.ips", lastips]]],
		["UPS given its output", grown, [["grow.ups", grownups]]]]) {
		const want = orvaneapply("game.sfc", file, patches);
		await open();
		await choose("#apply-file", { "game.sfc": file });
		for (const [name, patch] of patches)
			await choose("#apply-patches", { [name]: patch });
		const got = await download("#apply-download");
		assert.equal(got.name, want.name, what);
		samebytes(got.bytes, want.bytes, what);
	}

	// The wrong file: nothing, then applied anyway as --ignore-checksums.
	const other = rom.slice();
	other[50] ^= 1;
	await open();
	await choose("#apply-file", { "game.sfc": other });
	await choose("#apply-patches", { "hack.bps": onebps });
	assert.equal(await offered(), false);
	assert.match(await script("return document.getElementById('apply-out').innerText"), /The file is not the one this patch is for\./);
	await script("document.getElementById('apply-steps').scrollIntoView()");
	await screenshot("apply-wrongfile");
	await settle("applied anyway", () => click('button[data-ignore="on"]'));
	const anyway = orvaneapply("game.sfc", other, [["hack.bps", onebps]], ["--ignore-checksums"]);
	samebytes((await download("#apply-download")).bytes, anyway.bytes, "applied anyway");

	// A copier's header, dropped in one click, as --drop-header.
	const headered = Uint8Array.from([...filled(512, () => 0), ...rom]);
	await open();
	await choose("#apply-file", { "game.smc": headered });
	await choose("#apply-patches", { "hack.bps": onebps });
	assert.equal(await offered(), false);
	await settle("the header dropped", () => click("button[data-drop-header='']"));
	const dropped = orvaneapply("game.smc", headered, [["hack.bps", onebps]], ["--drop-header"]);
	const got = await download("#apply-download");
	assert.equal(got.name, "hack (no header).smc");
	samebytes(got.bytes, dropped.bytes, "the header dropped");
	samebytes(got.bytes, one, "the header dropped: the file made");

	// A .v64 image for a patch made on the .z64 one, in the .z64 order in one
	// click, as --byteswap=z64.
	const z64 = Uint8Array.from([0x80, 0x37, 0x12, 0x40, ...rom.subarray(4)]);
	const v64 = z64.map((_, i) => z64[i ^ 1]);
	const z64hack = z64.map((b, i) => (i === 100 ? b ^ 0x5a : b));
	const forz64 = bps(z64, z64hack, [{ kind: "sourceread", length: 100 }, { kind: "targetread", length: 1, data: [z64hack[100]] },
		{ kind: "sourceread", length: z64.length - 101 }]);
	await open();
	await choose("#apply-file", { "game.v64": v64 });
	await choose("#apply-patches", { "hack.bps": forz64 });
	assert.equal(await offered(), false);
	await settle("put in the .z64 order", () => click("button[data-form='z64']"));
	const swapped = native("orvane-apply", ["--byteswap=z64", "game.v64", "hack.bps"], { "game.v64": v64, "hack.bps": forz64 });
	const inorder = await download("#apply-download");
	assert.equal(inorder.name, "hack.z64");
	samebytes(inorder.bytes, swapped.read("hack.z64"), "put in the .z64 order");
	samebytes(inorder.bytes, z64hack, "put in the .z64 order: the file made");
});

test("webkit: VCDIFF, against orvane-apply: LZMA and plain, the wrong file applied anyway", async () => {
	for (const [what, patches] of [["LZMA", [["hack.xdelta", lzmapatch]]], ["plain, then IPS", [["hack.vcdiff", plainpatch], ["last.ips", lastips]]]]) {
		const want = orvaneapply("game.iso", iso, patches);
		assert.equal(want.status, 0, `${what}: ${want.stderr}`);
		await open();
		await choose("#apply-file", { "game.iso": iso });
		for (const [name, patch] of patches)
			await choose("#apply-patches", { [name]: patch });
		const got = await download("#apply-download");
		assert.equal(got.name, want.name, what);
		samebytes(got.bytes, want.bytes, what);
		if (patches.length === 1)
			samebytes(got.bytes, hackediso, `${what}: the target`);
	}
	const other = iso.slice();
	other[100] ^= 1;
	await open();
	await choose("#apply-file", { "game.iso": other });
	await choose("#apply-patches", { "hack.xdelta": lzmapatch });
	assert.equal(await offered(), false);
	assert.match(await script("return document.getElementById('apply-out').innerText"),
		/The file is not the one this patch is for, or the patch is damaged: window 1 of 1 makes bytes with Adler-32 [0-9A-F]{8}, but the patch says [0-9A-F]{8}\.\n+It was made from game\.iso, to make game-hack\.iso\./);
	await settle("applied anyway", () => click('button[data-ignore="on"]'));
	const anyway = orvaneapply("game.iso", other, [["hack.xdelta", lzmapatch]], ["--ignore-checksums"]);
	assert.equal(anyway.status, 0, anyway.stderr);
	samebytes((await download("#apply-download")).bytes, anyway.bytes, "applied anyway");
});

// The races of page.test.mjs in WebKit: a click on a result being
// replaced; a run replaced by a newer choice while a file of 128 MiB is read.
test("webkit: a click on an earlier result acts on its own patch, or on none", async () => {
	const rom = filled(1536, (i) => (i * 3) & 255);
	const named = { "A.ips": patchof(header, literal(0x210, text("aa")), marker), "B.ips": patchof(header, literal(0x300, text("bb")), marker),
		"C.ips": patchof(header, run(0x400, 4, 0x33), marker) };
	await open();
	await choose("#apply-file", { "rom.smc": rom });
	for (const name of ["A.ips", "B.ips", "C.ips"])
		await choose("#apply-patches", { [name]: named[name] });
	await settle("the clicks", () => script(`document.querySelector('button[aria-label="Remove A.ips"]').click();
		document.querySelectorAll('button[data-shift="-512"]')[1].click();`));
	const list = await script("return [...document.querySelectorAll('#apply-list .patch')].map((e) => e.innerText)");
	assert.ok(["B.ips,C.ips", "B.ips shifted by -512,C.ips"].includes(list.join()), list.join(", "));
});

const huge = new Uint8Array(128 << 20);

test("webkit: a run that a newer choice replaces never shows its result", async () => {
	await open();
	await choose("#apply-patches", { "a.ips": howdy });
	await settle("the removal", async () => {
		await upload("#apply-file", stage({ "game.sfc": huge }));
		await script(`document.querySelector('button[aria-label="Remove a.ips"]').click()`);
	});
	assert.equal((await script("return document.getElementById('apply-out').innerText")).trim(), "No patch chosen yet.");

	await open();
	await webdriver("POST", `/session/${session}/element/${await element("#tab-create")}/click`, {});
	await click('input[name="create-format"][value="ips"]');
	await choose("#create-original", { "original.bin": filled(2048, () => 0x11) });
	const [big, small] = stage({ "big-modified.bin": huge, "small-modified.bin": filled(1024, () => 0x11) });
	await settle("the second choice", async () => {
		await upload("#create-modified", [big]);
		await upload("#create-modified", [small]);
	});
	assert.match(await script("return document.getElementById('create-out').innerText"), /^No IPS patch can make small-modified\.bin from original\.bin: the modified file is shorter/);

	await open();
	await webdriver("POST", `/session/${session}/element/${await element("#tab-show")}/click`, {});
	const long = new Uint8Array(huge.length);
	long.set(patchof(header, run(0, 9, 9), marker));
	const [bigpatch, smallpatch] = stage({ "big.ips": long, "small.ips": howdy });
	await settle("the second patch", async () => {
		await upload("#show-patch", [bigpatch]);
		await upload("#show-patch", [smallpatch]);
	});
	assert.equal(await script("return document.querySelector('#show-out h3').innerText"), "small.ips");
});
