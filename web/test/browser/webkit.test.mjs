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

async function open() {
	await webdriver("POST", `/session/${session}/url`, { url: index });
	await until("the page", "return document.body.dataset.ready === '1'");
}

// Chooses files through the input and waits for the page to finish what
// that starts (data-runs counts what it has finished).
async function choose(input, files) {
	const runs = await script("return Number(document.body.dataset.runs || 0)");
	const paths = Object.entries(files).map(([name, bytes]) => {
		const folder = mkdtempSync(join(scratch, "uploads-"));
		writeFileSync(join(folder, name), bytes);
		return join(folder, name);
	});
	await webdriver("POST", `/session/${session}/element/${await element(input)}/value`, { text: paths.join("\n") });
	await until(`${input} to be done`, "return Number(document.body.dataset.runs) > arguments[0]", runs);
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
		const dot = name.lastIndexOf(".");
		assert.equal(got.name, `${name.slice(0, dot)} (${want.status === 0 ? "patched" : "partly patched"})${name.slice(dot)}`, what);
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
	const made = await download("#create-download");
	assert.equal(made.name, "game-new.ips");
	samebytes(made.bytes, native("orvane-diff", ["o", "m", "p.ips"], { o: big, m: modified }).read("p.ips"), "create: the patch");

	await open();
	await webdriver("POST", `/session/${session}/element/${await element("#tab-show")}/click`, {});
	await choose("#show-patch", { "many.ips": manyrecords(1_000_000) });
	assert.equal(await script("return document.querySelector('.pager .range').innerText"), "Records 1–100 of 1,000,000");
	assert.equal(await script("return document.getElementById('show-ends').innerText"), "at the end marker");
	await screenshot("show");
});
