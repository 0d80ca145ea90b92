// The page in a real browser (Debian's chromium or firefox-esr, through puppeteer-core),
// opened from file:// as a user opens the zip's index.html: files chosen
// through its inputs, its real downloads read back, and their bytes and its
// statuses compared with the commands'. Every page must log no error and
// make no request but for file:, data: and blob: URLs. It saves a screenshot
// of each mode, at 1280 and 360 pixels wide, in build-web/screenshots/.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { pathToFileURL } from "node:url";
import { crc32 } from "node:zlib";


import { filled, header, literal, manyrecords, marker, native, patchof, root, run, samebytes, text, web, word } from "../common.mjs";
import { firefox, installed, launch } from "./launch.mjs";
import { bps, ups } from "../delta.mjs";
import { vcdiff, window } from "../vcdiff.mjs";
import { damagedbps, grownups, grown, hackediso, iso, lastips, lzmapatch, one, onebps, onexdelta, orvaneapply, plainpatch, rom } from "./deltacases.mjs";

// ORVANE_BROWSER=firefox runs them in Debian's firefox-esr instead, through
// WebDriver BiDi; its screenshots go in build-web/screenshots/firefox/.
const index = pathToFileURL(join(root, "build-web/page/index.html")).href;
const screenshots = join(root, "build-web/screenshots", firefox ? "firefox" : "");
const scratch = mkdtempSync(join(tmpdir(), "orvane-page-"));
// Firefox saves every download in the one folder its preferences name.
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

// A new page on index.html, watched: its console errors, uncaught errors and
// requests other than file:, data: and blob: are its problems, which every
// test checks are none; downloads go to a folder of its own.
async function open(width = 1280, url = index) {
	const page = await browser.newPage();
	await page.setViewport({ width, height: 900 });
	const problems = [];
	page.on("console", (m) => m.type() === "error" && problems.push(`console: ${m.text()}`));
	page.on("pageerror", (e) => problems.push(`uncaught: ${e.message}`));
	await page.setRequestInterception(true);
	page.on("request", (r) => {
		if (/^(file|data|blob):/.test(r.url()) || (!url.startsWith("file:") && r.url().startsWith(new URL(url).origin + "/"))) {
			r.continue();
		} else {
			problems.push(`request: ${r.url()}`);
			r.abort();
		}
	});
	const downloads = firefox ? firefoxdownloads : mkdtempSync(join(scratch, "downloads-"));
	if (!firefox)
		await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
	await page.goto(url);
	await page.waitForFunction(() => document.body.dataset.ready === "1");
	// The files the page is reading, counted, for settle.
	await page.evaluate(() => {
		window.reading = 0;
		const read = Blob.prototype.arrayBuffer;
		Blob.prototype.arrayBuffer = function () {
			reading++;
			return read.call(this).finally(() => reading--);
		};
	});
	const uploads = mkdtempSync(join(scratch, "uploads-"));
	return {
		page,
		problems,
		// Files on disk to choose, by name and bytes: their paths.
		stage(files) {
			return Object.entries(files).map(([name, bytes]) => {
				const path = join(uploads, name);
				writeFileSync(path, bytes);
				return path;
			});
		},
		// Chooses files through the input, and waits for the page to finish
		// what that starts.
		async choose(input, files) {
			const paths = this.stage(files);
			await this.settle(async () => (await page.$(input)).uploadFile(...paths));
		},
		// Does action, then waits for a run to finish, then for the page to
		// have no work left: no file being read, no call to the worker
		// unanswered (runs that a newer one replaced end unseen).
		async settle(action) {
			const runs = await page.evaluate(() => Number(document.body.dataset.runs ?? 0));
			await action();
			await page.waitForFunction((n) => Number(document.body.dataset.runs) > n, { timeout: 60000 }, runs);
			await page.waitForFunction(() => reading === 0 && waiting.size === 0, { timeout: 60000 });
		},
		// Clicks the download link and reads the file the browser saved.
		async download(link) {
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
}

async function screenshot(page, name) {
	await page.setViewport({ width: 1280, height: 900 });
	await page.screenshot({ path: join(screenshots, `${name}-desktop.png`), fullPage: true });
	await page.setViewport({ width: 360, height: 740 });
	await page.screenshot({ path: join(screenshots, `${name}-phone.png`), fullPage: true });
	// At 360 pixels nothing may be wider than the window.
	assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 360), `${name}: wider than 360 pixels`);
	await page.setViewport({ width: 1280, height: 900 });
}

const count = (n) => n.toLocaleString("en");
// orvane-apply's output name with what the page adds to it: "hack.sfc" and
// "likely broken" give "hack (likely broken).sfc".
const noted = (name, note) => name.replace(/(\.[^.]*)?$/, (ext) => ` (${note})${ext}`);
const sha1 = (bytes) => createHash("sha1").update(bytes).digest("hex");
const crc = (bytes) => (crc32(bytes) >>> 0).toString(16).toUpperCase().padStart(8, "0");

// orvane on each patch in turn, up to the first it does not apply whole.
function stacked(file, patches) {
	let bytes = file, status = 0, applied = 0;
	for (const patch of patches) {
		const cmd = native("orvane", ["f", "p.ips"], { f: bytes, "p.ips": patch });
		bytes = cmd.read("f");
		status = cmd.status;
		applied++;
		if (status !== 0)
			break;
	}
	return { bytes, status, applied };
}

const hello = text("Hello, world!\n");
const game = filled(3000, (i) => (i * 13) & 255);
const big = filled(16 << 20, (i) => (i * 7 + (i >> 10)) & 255);
const howdy = patchof(header, literal(0, text("Howdy")), marker);
const refused = patchof(header, literal(0, text("J")), run(3, 2, 0x21), [0, 0, 9], word(50001), marker);
const truncated = patchof(header, literal(0, text("AB")), literal(3, text("xyz"))).subarray(0, 17);
const applycases = [
	["one patch", "hello.txt", hello, [["howdy.ips", howdy]]],
	["refused", "hello.txt", hello, [["refused.ips", refused]]],
	["truncated", "hello.txt", hello, [["truncated.ips", truncated]]],
	["not IPS", "hello.txt", hello, [["text.ips", text("Hello")]]],
	["stacked, one past the end", "game.sfc", game, [["a.ips", patchof(header, literal(10, text("first")), marker)],
		["b.ips", patchof(header, run(3100, 40, 0xee), literal(12, text("SECOND")), marker)],
		["c.ips", patchof(header, run(0, 4, 1))]]],
	["stacked, the second truncated", "game.sfc", game, [["a.ips", howdy], ["b.ips", truncated], ["c.ips", howdy]]],
	["stacked on 16 MiB", "big.bin", big, [["a.ips", patchof(header, literal(0xfffff0, filled(500, (i) => i)), marker)],
		["b.ips", patchof(header, run(5, 1000, 0), literal(0xffffff, text("end")), marker)]]],
];

test("page: apply, against orvane", async () => {
	for (const [what, name, file, patches] of applycases) {
		const want = stacked(file, patches.map(([, p]) => p));
		const p = await open();
		// Whether the progress indicator was shown at all while it worked.
		await p.page.evaluate(() => new MutationObserver(() => {
			if (!document.getElementById("busy").hidden)
				window.busyshown = true;
		}).observe(document.getElementById("busy"), { attributes: true }));
		await p.choose("#apply-file", { [name]: file });
		for (const [patchname, patch] of patches)
			await p.choose("#apply-patches", { [patchname]: patch });
		const got = await p.download("#apply-download");
		samebytes(got.bytes, want.bytes, `${what}: the download`);
		// As orvane-apply names its output: after the last patch, with the file's extension.
		const [stem, ext] = [patches.at(-1)[0].replace(/\.ips$/, ""), name.slice(name.lastIndexOf("."))];
		assert.equal(got.name, want.status === 0 ? `${stem}${ext}` : `${stem} (partly patched)${ext}`, `${what}: the download's name`);
		const steps = await p.page.$$eval(".steps > li", (items) => items.map((li) => li.innerText));
		assert.equal(steps.length, patches.length, what);
		for (const [i, step] of steps.entries()) {
			if (i < want.applied - 1 || (i === want.applied - 1 && want.status === 0)) {
				assert.match(step, /\nApplied\.$/, `${what}: patch ${i + 1}`);
			} else if (i === want.applied - 1) {
				const before = stacked(file, patches.slice(0, i).map(([, x]) => x)).bytes;
				const { message } = await web.apply(before, patches[i][1]);
				assert.ok(step.includes(`orvane stops here: ${message} (status ${want.status}).`), `${what}: patch ${i + 1} says ${step}`);
			} else {
				assert.match(step, /\nNot applied\.$/, `${what}: patch ${i + 1}`);
			}
		}
		const sums = await p.page.$$eval(".sums tbody tr", (rows) => rows.map((r) => [...r.cells].map((c) => c.innerText)));
		assert.deepEqual(sums, [[file.length, file, "Before"], [want.bytes.length, want.bytes, "After"]].map(([n, bytes, row]) =>
			[row, n.toLocaleString("en"), crc(bytes), sha1(bytes)]), `${what}: sums`);
		if (want.status !== 0)
			assert.match(await p.text(".warning"), /only partly patched/, what);
		if (what === "stacked on 16 MiB")
			assert.equal(await p.page.evaluate(() => window.busyshown), true, `${what}: the progress indicator`);
		if (what === "stacked, one past the end")
			assert.match(steps[1], /Record 1 starts at 0x000C1C, past the file's end at 0x000BB8: the bytes between become zeros\./, what);
		if (what === "stacked, one past the end" || what === "stacked, the second truncated")
			await screenshot(p.page, what === "stacked, one past the end" ? "apply" : "apply-stopped");
		await p.close();
	}
});

test("page: apply shifted by -512 and +512, against orvane-shift and orvane", async () => {
	// 1536 bytes: 512 more than a multiple of 1024.
	const file = filled(1536, (i) => (i * 5) & 255);
	const patch = patchof(header, literal(0x210, text("moved")), run(0x400, 8, 0x11), marker);
	for (const delta of [-512, 512]) {
		const cmd = native("orvane-shift", ["--", String(delta), "p.ips", "out.ips"], { "p.ips": patch });
		assert.equal(cmd.status, 0);
		const want = stacked(file, [cmd.read("out.ips")]);
		const p = await open();
		await p.choose("#apply-file", { "rom.smc": file });
		await p.choose("#apply-patches", { "hack.ips": patch });
		assert.match(await p.text(".hints"), /512 bytes more than a multiple of 1024/);
		if (delta < 0)
			await screenshot(p.page, "apply-header");
		await p.settle(() => p.page.click(`button[data-shift="${delta < 0 ? "-512" : "+512"}"]`));
		assert.equal(await p.text("#apply-list .patch"), `hack.ips shifted by ${delta < 0 ? "" : "+"}${delta}`);
		const got = await p.download("#apply-download");
		assert.equal(got.name, "hack.smc");
		samebytes(got.bytes, want.bytes, `shifted by ${delta}`);
		await p.close();
	}
});

// The text of each step, and whether the page offers a download.
const stepsof = (p) => p.page.$$eval(".steps > li", (items) => items.map((li) => li.innerText));
const offered = async (p) => (await p.page.$("#apply-download")) !== null;

test("page: BPS and UPS stacks, against orvane-apply", async () => {
	const cases = [
		["one BPS patch", "game.sfc", rom, [["hack.bps", onebps]]],
		["BPS, UPS, then IPS", "game.sfc", rom, [["one.bps", onebps], ["grow.ups", grownups], ["last.ips", lastips]]],
		["UPS given its output gives back its input", "game.sfc", grown, [["grow.ups", grownups]]],
	];
	for (const [what, name, file, patches] of cases) {
		const want = orvaneapply(name, file, patches);
		assert.equal(want.status, 0, `${what}: ${want.stderr}`);
		const p = await open();
		await p.choose("#apply-file", { [name]: file });
		for (const [patchname, patch] of patches)
			await p.choose("#apply-patches", { [patchname]: patch });
		const got = await p.download("#apply-download");
		assert.equal(got.name, want.name, what);
		samebytes(got.bytes, want.bytes, `${what}: the download`);
		const steps = await stepsof(p);
		for (const [i, step] of steps.entries()) {
			assert.match(step, /\nApplied\.$/, `${what}: patch ${i + 1}`);
			if (patches[i][0].endsWith(".bps"))
				assert.match(step, new RegExp(`^(one|hack)\\.bps\n+BPS: 5 actions; 4,096 bytes made from 4,096\\.\n+The file is the one this patch is for: 4,096 bytes, CRC32 ${crc(rom)}\\.\n+` +
					`The result: 4,096 bytes, CRC32 ${crc(one)}, as the patch says\\.`), `${what}: ${step}`);
			if (what.startsWith("UPS given"))
				assert.match(step, new RegExp(`The file is this patch's output \\(5,096 bytes, CRC32 ${crc(grown)}\\): the patch gives back its input\\.`), step);
		}
		const sums = await p.page.$$eval(".sums tbody tr", (rows) => rows.map((r) => r.cells[2].innerText));
		assert.deepEqual(sums, [crc(file), crc(want.bytes)], `${what}: sums`);
		if (what === "BPS, UPS, then IPS")
			await screenshot(p.page, "apply-bps");
		await p.close();
	}
});

test("page: one byte, one action, one hunk and one record are counted in the singular", async () => {
	const a = text("a"), b = text("b");
	const cases = [
		["p.bps", bps(a, b, [{ kind: "targetread", length: 1, data: b }]),
			new RegExp(`^p\\.bps\n+BPS: 1 action; 1 byte made from 1\\.\n+The file is the one this patch is for: 1 byte, CRC32 ${crc(a)}\\.\n+` +
				`The result: 1 byte, CRC32 ${crc(b)}, as the patch says\\.\n+Applied\\.$`)],
		["p.ups", ups(a, b), /^p\.ups\n+UPS: 1 hunk, changing 1 byte; 1 byte in, 1 out\.\n/],
		["p.ips", patchof(header, literal(0, b), marker), /^p\.ips\n+1 record, 1 byte changed; 1 byte before, 1 after;/],
	];
	for (const [name, patch, want] of cases) {
		const p = await open();
		await p.choose("#apply-file", { "a.txt": a });
		await p.choose("#apply-patches", { [name]: patch });
		samebytes((await p.download("#apply-download")).bytes, b, name);
		const steps = await stepsof(p);
		assert.equal(steps.length, 1, name);
		assert.match(steps[0], want);
		await p.close();
	}
});

test("page: a BPS or UPS patch for another file: nothing past it applied unless chosen", async () => {
	const patches = [["hack.bps", onebps], ["last.ips", lastips]];
	const other = rom.slice();
	other[50] ^= 1;
	const p = await open();
	await p.choose("#apply-file", { "game.sfc": other });
	for (const [name, patch] of patches)
		await p.choose("#apply-patches", { [name]: patch });
	assert.equal(orvaneapply("game.sfc", other, patches).status, 1);
	assert.equal(await offered(p), false, "no download");
	assert.match(await p.text("#apply-nothing"), /^Nothing was made: the patches stop at hack\.bps, which is not applied\.$/);
	let steps = await stepsof(p);
	assert.match(steps[0], /The file is not the one this patch is for\./);
	const table = await p.page.$$eval(".wanted tbody tr", (rows) => rows.map((r) => [...r.cells].map((c) => c.innerText)));
	assert.deepEqual(table, [["The patch is for", "4,096", crc(rom)], ["The file", "4,096", crc(other)]]);
	assert.match(steps[0], /Nothing of it was applied, nor of the patches after it\.\n+Apply it anyway Its checks are skipped, and the result is likely broken: for patches stacked on purpose\.$/);
	assert.match(steps[1], /\nNot applied\.$/);
	assert.deepEqual(await p.page.$$eval(".sums tbody tr", (rows) => rows.map((r) => r.cells[0].innerText)), ["Before"]);
	await screenshot(p.page, "apply-wrongfile");
	// Applied anyway, as orvane-apply --ignore-checksums; then checked again.
	await p.settle(() => p.page.click('button[data-ignore="on"]'));
	const want = orvaneapply("game.sfc", other, patches, ["--ignore-checksums"]);
	assert.equal(want.status, 0, want.stderr);
	const got = await p.download("#apply-download");
	assert.equal(got.name, noted(want.name, "likely broken"));
	samebytes(got.bytes, want.bytes, "applied anyway");
	steps = await stepsof(p);
	assert.match(steps[0], /The result: 4,096 bytes, CRC32 [0-9A-F]{8}, but the patch says [0-9A-F]{8}\.\n+Applied anyway, its checks skipped as you chose\. Check it again$/);
	assert.match(await p.text("#apply-out"), /The checks of hack\.bps were skipped: this file is likely broken, not what its author made\./);
	await p.settle(() => p.page.click('button[data-ignore="off"]'));
	assert.equal(await offered(p), false, "checked again: no download");
	await p.close();

	// A UPS patch for neither file: both of the files it takes; a damaged
	// patch cannot be applied anyway.
	const q = await open();
	await q.choose("#apply-file", { "game.sfc": rom });
	await q.choose("#apply-patches", { "grow.ups": grownups });
	assert.deepEqual(await q.page.$$eval(".wanted tbody tr", (rows) => rows.map((r) => [...r.cells].map((c) => c.innerText))),
		[["Its input", "4,096", crc(one)], ["Its output, to undo it", "5,096", crc(grown)], ["The file", "4,096", crc(rom)]]);
	await q.settle(() => q.page.click('button[aria-label="Remove grow.ups"]'));
	await q.choose("#apply-patches", { "damaged.bps": damagedbps });
	const [step] = await stepsof(q);
	assert.match(step, /This patch is damaged: its CRC32 is [0-9A-F]{8}, but it says [0-9A-F]{8}\. Nothing of it was applied, nor of the patches after it\.$/);
	assert.equal(await q.page.$("button[data-ignore]"), null, "no way to apply a damaged patch");
	assert.equal(orvaneapply("game.sfc", rom, [["damaged.bps", damagedbps]], ["--ignore-checksums"]).status, 1);
	// For this file, but of a size no memory holds.
	await q.settle(() => q.page.click('button[aria-label="Remove damaged.bps"]'));
	const run = [{ kind: "targetread", length: 1, data: [7] }, { kind: "targetcopy", length: 2n ** 60n - 1n, move: 0 }];
	await q.choose("#apply-patches", { "huge.bps": bps(rom, new Uint8Array(0), run, { targetsize: 2n ** 60n }) });
	assert.match((await stepsof(q))[0], /^huge\.bps\n+What this patch makes is more than this page's memory can hold \(orvane: out of memory: .*1152921504606846976 bytes.*\)\. Nothing of it was applied/);
	assert.equal(await offered(q), false);
	// Of that size by its header, but its actions write nothing: invalid, as
	// orvane-apply says, before any size is weighed.
	await q.settle(() => q.page.click('button[aria-label="Remove huge.bps"]'));
	const claimed = bps(rom, new Uint8Array(0), [], { targetsize: 2n ** 60n });
	await q.choose("#apply-patches", { "claimed.bps": claimed });
	assert.match((await stepsof(q))[0], /\n+This patch is invalid: the actions write 0 bytes of the target's 1152921504606846976\. Nothing of it was applied/);
	assert.equal(orvaneapply("game.sfc", rom, [["claimed.bps", claimed]]).stderr,
		"orvane-apply: claimed.bps: invalid: the actions write 0 bytes of the target's 1152921504606846976\n");
	assert.equal(await offered(q), false);
	await q.close();
});

test("page: a copier's header dropped in one click, as orvane-apply --drop-header", async () => {
	const withheader = (bytes) => Uint8Array.from([...filled(512, () => 0), ...bytes]);
	for (const [what, file, patch, made] of [["BPS", withheader(rom), ["hack.bps", onebps], one], ["UPS, its output", withheader(grown), ["grow.ups", grownups], one],
		["xdelta", withheader(rom), ["hack.xdelta", onexdelta], one]]) {
		const p = await open();
		await p.choose("#apply-file", { "game.smc": file });
		await p.choose("#apply-patches", { [patch[0]]: patch[1] });
		assert.equal(await offered(p), false, what);
		assert.match((await stepsof(p))[0], /Nothing of it was applied, nor of the patches after it\.\n+Without its first 512 bytes \(a copier's header\), it is the right one\. Drop the 512-byte header\n+Apply it anyway/, what);
		if (what === "BPS")
			await screenshot(p.page, "apply-header-bps");
		await p.settle(() => p.page.click("button[data-drop-header='']"));
		const want = orvaneapply("game.smc", file, [patch], ["--drop-header"]);
		const got = await p.download("#apply-download");
		assert.equal(got.name, noted(want.name, "no header"), what);
		samebytes(got.bytes, want.bytes, `${what}: without the header`);
		samebytes(got.bytes, made, `${what}: the file made`);
		assert.match(await p.text("#apply-out"), /^What was applied\n+The patches are applied to the file without its first 512 bytes \(a copier's header\)\. Keep the header\n/, what);
		const sums = await p.page.$$eval(".sums tbody tr", (rows) => rows.map((r) => [...r.cells].slice(0, 3).map((c) => c.innerText)));
		assert.deepEqual(sums[0], ["Before, without its first 512 bytes", count(file.length - 512), crc(file.subarray(512))], what);
		await p.settle(() => p.page.click("button[data-drop-header='off']"));
		assert.equal(await offered(p), false, `${what}: the header kept`);
		await p.close();
	}
});

// "Apply it anyway" and "Drop the 512-byte header" hold for the file and the
// patches they were chosen for, and end when those change.
test("page: a choice ends with the file and the patches it was made for", async () => {
	const other = rom.slice(), third = rom.slice();
	other[50] ^= 1;
	third[60] ^= 1;
	for (const [what, patch] of [["BPS", ["hack.bps", onebps]], ["xdelta", ["hack.xdelta", onexdelta]]]) {
		const p = await open();
		await p.choose("#apply-file", { "game.sfc": other });
		await p.choose("#apply-patches", { [patch[0]]: patch[1] });
		await p.settle(() => p.page.click('button[data-ignore="on"]'));
		assert.equal(await offered(p), true, `${what}: applied anyway`);
		// The right file: applied, checked; then a third: refused again.
		await p.choose("#apply-file", { "right.sfc": rom });
		assert.match((await stepsof(p))[0], /\nApplied\.$/, `${what}: the right file`);
		assert.equal((await p.download("#apply-download")).name, "hack.sfc", what);
		await p.choose("#apply-file", { "third.sfc": third });
		assert.equal(await offered(p), false, `${what}: a third file`);
		assert.match((await stepsof(p))[0], /Nothing of it was applied, nor of the patches after it\.\n+Apply it anyway/, `${what}: a third file`);
		// Applied anyway again, then an IPS patch moved before it: refused.
		await p.settle(() => p.page.click('button[data-ignore="on"]'));
		await p.choose("#apply-patches", { "first.ips": lastips });
		assert.equal(await offered(p), true, `${what}: a patch added after it`);
		await p.settle(() => p.page.click('button[aria-label="Move first.ips up"]'));
		assert.equal(await offered(p), false, `${what}: a patch moved before it`);
		await p.close();
	}
	// The header dropped for a BPS or xdelta patch, which is then removed: an
	// IPS patch added afterwards is applied to the whole file.
	const headered = Uint8Array.from([...filled(512, () => 0), ...rom]);
	for (const [what, patch] of [["BPS", ["hack.bps", onebps]], ["xdelta", ["hack.xdelta", onexdelta]]]) {
		const p = await open();
		await p.choose("#apply-file", { "game.smc": headered });
		await p.choose("#apply-patches", { [patch[0]]: patch[1] });
		await p.settle(() => p.page.click("button[data-drop-header='']"));
		assert.equal((await p.download("#apply-download")).name, "hack (no header).smc", what);
		await p.settle(() => p.page.click(`button[aria-label="Remove ${patch[0]}"]`));
		await p.choose("#apply-patches", { "last.ips": lastips });
		const want = stacked(headered, [lastips]);
		const got = await p.download("#apply-download");
		assert.equal(got.name, "last.smc", what);
		samebytes(got.bytes, want.bytes, `${what}: the IPS patch on the whole file`);
		assert.doesNotMatch(await p.text("#apply-out"), /without its first 512 bytes/, what);
		await p.close();
	}
});

// The patches' input, emptied once they are added, names them beside it
// rather than the browser's "No file chosen"; a SHA-1 takes one line, cut
// short at 360 pixels, and copies whole.
test("page: the patches added are named; a SHA-1 on one line", async () => {
	const p = await open();
	assert.equal(await p.text("#apply-added"), "None added yet.");
	await p.choose("#apply-file", { "game.smc": Uint8Array.from([...filled(512, () => 0), ...rom]) });
	await p.choose("#apply-patches", { "hack.bps": onebps });
	assert.equal(await p.text("#apply-added"), "Added hack.bps.");
	await p.choose("#apply-patches", { "a.ips": lastips, "b.ips": lastips });
	assert.equal(await p.text("#apply-added"), "Added 2: a.ips, b.ips.");
	assert.equal(await p.page.$eval("#apply-patches", (e) => getComputedStyle(e).color), "rgba(0, 0, 0, 0)");
	await p.settle(() => p.page.click("button[data-drop-header='']"));
	const want = (await p.download("#apply-download")).bytes;
	for (const [width, cut] of [[1280, false], [360, true]]) {
		await p.page.setViewport({ width, height: 900 });
		const got = await p.page.$$eval(".sums .sha1", (cells) => cells.map((c) => {
			const range = document.createRange();
			range.selectNodeContents(c);
			return { lines: c.getClientRects().length, cut: range.getBoundingClientRect().width > c.getBoundingClientRect().width + 1, copied: range.toString(), title: c.title };
		}));
		assert.equal(got.length, 2, `${width}: before and after`);
		for (const g of got) {
			assert.equal(g.lines, 1, `${width} pixels: one line`);
			assert.equal(g.cut, cut, `${width} pixels: cut short`);
			assert.equal(g.copied, g.title, `${width} pixels: copied whole`);
		}
		assert.equal(got[1].copied, sha1(want), `${width}: the SHA-1`);
	}
	await screenshot(p.page, "apply-added");
	await p.close();
});

test("page: show a BPS and a UPS patch", async () => {
	const p = await open();
	await p.page.click("#tab-show");
	await p.choose("#show-patch", { "hack.bps": onebps });
	assert.equal(await p.text("#show-delta"), ["Format", "BPS", "Patch", `${count(onebps.length)} bytes, CRC32 ${crc(onebps.subarray(0, onebps.length - 4))}, as it says`,
		"Source", `4,096 bytes, CRC32 ${crc(rom)}`, "Target", `4,096 bytes, CRC32 ${crc(one)}`, "Metadata", "<patch><name>One</name></patch>",
		"Actions", "5:", "1 source read, writing 100 bytes", "1 target read, writing 4 bytes", "2 source copies, writing 3,953 bytes",
		"1 target copy, writing 39 bytes"].join("\n"));
	assert.match(await p.text("#show-out"), /orvane-apply applies this patch to the file it is for, which it checks first\.$/);
	await screenshot(p.page, "show-bps");
	await p.choose("#show-patch", { "grow.ups": grownups });
	assert.match(await p.text("#show-delta"), /^Format\nUPS\n.*\nInput\n4,096 bytes, CRC32 [0-9A-F]{8}\nOutput\n5,096 bytes, CRC32 [0-9A-F]{8}\nHunks\n\d+, changing [\d,]+ bytes$/s);
	await p.choose("#show-patch", { "damaged.bps": damagedbps });
	assert.match(await p.text("#show-out"), /orvane-apply would refuse this patch: its CRC32 is [0-9A-F]{8}, but it says [0-9A-F]{8}: it is damaged\.$/);
	await p.close();
});

test("page: VCDIFF stacks, LZMA and plain, against orvane-apply; the choosers take the library's extensions", async () => {
	const cases = [
		["an xdelta patch with LZMA sections", [["hack.xdelta", lzmapatch]], "xdelta (VCDIFF, LZMA)"],
		["a plain VCDIFF patch, then IPS", [["hack.vcdiff", plainpatch], ["last.ips", lastips]], "xdelta (VCDIFF)"],
	];
	for (const [what, patches, kind] of cases) {
		const want = orvaneapply("game.iso", iso, patches);
		assert.equal(want.status, 0, `${what}: ${want.stderr}`);
		const p = await open();
		if (what.startsWith("an xdelta")) {
			const extensions = (await web.formats()).flatMap((f) => f.extensions);
			assert.ok(extensions.includes(".xdelta") && extensions.includes(".delta"));
			for (const input of ["#apply-patches", "#show-patch"])
				assert.equal(await p.page.$eval(input, (e) => e.accept), [...extensions, ".zip", ".7z", ".gz", "application/octet-stream"].join(","), input);
		}
		await p.choose("#apply-file", { "game.iso": iso });
		for (const [patchname, patch] of patches)
			await p.choose("#apply-patches", { [patchname]: patch });
		const got = await p.download("#apply-download");
		assert.equal(got.name, want.name, what);
		samebytes(got.bytes, want.bytes, `${what}: the download`);
		if (patches.length === 1)
			samebytes(got.bytes, hackediso, `${what}: the target`);
		const [step] = await stepsof(p);
		assert.match(step, new RegExp(`^hack\\.(xdelta|vcdiff)\n+${kind.replace(/[()]/g, "\\$&")}: 1 window, \\d+ instructions; 179,000 bytes made from bytes 0 to [\\d,]+ of the file\\.\n+` +
			"The file is the one this patch is for: its window's Adler-32, as the patch says\\.\n+Applied\\.$"), `${what}: ${step}`);
		const sums = await p.page.$$eval(".sums tbody tr", (rows) => rows.map((r) => r.cells[2].innerText));
		assert.deepEqual(sums, [crc(iso), crc(want.bytes)], `${what}: sums`);
		if (patches.length === 1)
			await screenshot(p.page, "apply-vcdiff");
		await p.close();
	}
});

test("page: a VCDIFF patch for another file: the file it was made from and the failing window; applied anyway", async () => {
	const other = iso.slice();
	other[100] ^= 1;
	const patches = [["hack.xdelta", lzmapatch]];
	assert.equal(orvaneapply("game.iso", other, patches).status, 1);
	const p = await open();
	await p.choose("#apply-file", { "game.iso": other });
	await p.choose("#apply-patches", { "hack.xdelta": lzmapatch });
	assert.equal(await offered(p), false, "no download");
	const shown = await web.apply(other, lzmapatch);
	const { expectedadler32, actualadler32 } = shown.check.window;
	const [step] = await stepsof(p);
	assert.match(step, new RegExp(`The file is not the one this patch is for, or the patch is damaged: window 1 of 1 makes bytes with Adler-32 ${actualadler32}, ` +
		`but the patch says ${expectedadler32}\\.\n+It was made from game\\.iso, to make game-hack\\.iso\\.\n+` +
		"Nothing of it was applied, nor of the patches after it\\.\n+Apply it anyway Its checks are skipped, and the result is likely broken: for patches stacked on purpose\\.$"), step);
	await screenshot(p.page, "apply-wrongfile-vcdiff");
	await p.settle(() => p.page.click('button[data-ignore="on"]'));
	const want = orvaneapply("game.iso", other, patches, ["--ignore-checksums"]);
	assert.equal(want.status, 0, want.stderr);
	const got = await p.download("#apply-download");
	assert.equal(got.name, noted(want.name, "likely broken"));
	samebytes(got.bytes, want.bytes, "applied anyway");
	assert.match((await stepsof(p))[0], /Applied anyway, its checks skipped as you chose\. Check it again$/);
	// Cut short, as by a download: refused, and no way to apply it anyway.
	await p.settle(() => p.page.click('button[aria-label="Remove hack.xdelta"]'));
	await p.choose("#apply-patches", { "cut.xdelta": lzmapatch.subarray(0, lzmapatch.length - 1) });
	assert.match((await stepsof(p))[0], /This patch is refused: incomplete: .*\. Nothing of it was applied, nor of the patches after it\.$/);
	assert.equal(await p.page.$("button[data-ignore]"), null, "no way to apply a patch cut short");
	await p.close();
});

test("page: show a VCDIFF patch", async () => {
	const p = await open();
	await p.page.click("#tab-show");
	await p.choose("#show-patch", { "hack.xdelta": lzmapatch });
	const r = await web.show(lzmapatch);
	const f = r.figures;
	assert.equal(await p.text("#show-vcdiff"), ["Format", "VCDIFF (xdelta)", "Patch", `${count(lzmapatch.length)} bytes`, "Compression", "LZMA",
		"Made from", "game.iso", "To make", "game-hack.iso", "Windows", "1: 1 from the file, 0 from the target so far; each with an Adler-32; the largest 179,000 bytes",
		"Reads", `bytes ${count(r.source.low)} to ${count(r.source.high)} of the file`, "Makes", "179,000 bytes",
		"Instructions", `${count(f.instructions)}:`, `${count(f.add.instructions)} add${f.add.instructions === 1 ? "" : "s"}, writing ${count(f.add.bytes)} bytes`,
		`${count(f.run.instructions)} run${f.run.instructions === 1 ? "" : "s"}, writing ${count(f.run.bytes)} byte${f.run.bytes === 1 ? "" : "s"}`,
		`${count(f.copy.instructions)} copies from the file, writing ${count(f.copy.bytes)} bytes`,
		`${count(f.targetcopy.instructions)} cop${f.targetcopy.instructions === 1 ? "y" : "ies"} from the target, writing ${count(f.targetcopy.bytes)} byte${f.targetcopy.bytes === 1 ? "" : "s"}`].join("\n"));
	assert.match(await p.text("#show-out"), /orvane-apply applies this patch, checking each window as it goes\.$/);
	await screenshot(p.page, "show-vcdiff");
	await p.choose("#show-patch", { "cut.vcdiff": plainpatch.subarray(0, 20) });
	assert.match(await p.text("#show-out"), /orvane-apply would refuse this patch: incomplete: .*\.$/);
	await p.close();
});

test("page: create, against orvane-diff, and the patch applied by orvane", async () => {
	const sparse = big.slice();
	for (let at = 0; at < sparse.length; at += 100003)
		sparse[at] ^= 0xff;
	const pairs = [
		["one word", hello, text("Howdy, world!\n")],
		["identical", game, game],
		["an empty original", new Uint8Array(0), filled(5000, (i) => i >> 4)],
		["grown", game, Uint8Array.from([...game, ...filled(700, () => 0)])],
		["16 MiB", big, sparse],
	];
	// BPS first, as the page offers it, then the others.
	for (const [what, original, modified] of pairs) {
		const p = await open();
		await p.page.click("#tab-create");
		assert.match(await p.text("#create fieldset"), /^Format\s+BPS\s+UPS\s+IPS\s+BPS is the one to publish: /);
		await p.choose("#create-original", { "game.sfc": original });
		await p.choose("#create-modified", { "game-new.sfc": modified });
		for (const format of ["bps", "ups", "ips"]) {
			if (format !== "bps")
				await p.settle(() => p.page.click(`input[name="create-format"][value="${format}"]`));
			const cmd = native("orvane-diff", [`--format=${format}`, "o", "m", "p"], { o: original, m: modified });
			assert.equal(cmd.status, 0, what);
			const got = await p.download("#create-download");
			assert.equal(got.name, `game-new.${format}`, what);
			samebytes(got.bytes, cmd.read("p"), `${what}, ${format}: the patch`);
			const made = format === "ips" ? stacked(original, [got.bytes]).bytes : orvaneapply("game.sfc", original, [[`p.${format}`, got.bytes]]).bytes;
			samebytes(made, modified, `${what}, ${format}: applied`);
			if (what === "one word" && format === "bps")
				await screenshot(p.page, "create");
		}
		await p.close();
	}
	// No IPS patch can do it: the library's reason, and nothing to download;
	// a BPS patch can.
	for (const [what, original, modified] of [["shorter", hello, text("Hello")],
		["past the last byte a patch can write", new Uint8Array(0xffffff + 0xffff + 1), filled(0xffffff + 0xffff + 1, (i) => (i === 0xffffff + 0xffff ? 1 : 0))]]) {
		const reason = await web.create(original, modified).then(() => null, (e) => e.message);
		assert.ok(reason, what);
		assert.equal(native("orvane-diff", ["o", "m", "p.ips"], { o: original, m: modified }).status, 1, what);
		const p = await open();
		await p.page.click("#tab-create");
		await p.page.click('input[name="create-format"][value="ips"]');
		await p.choose("#create-original", { "a.bin": original });
		await p.choose("#create-modified", { "b.bin": modified });
		assert.equal(await p.text("#create-out"), `No IPS patch can make b.bin from a.bin: ${reason}. A BPS or UPS patch can: choose one above.`, what);
		assert.equal(await p.page.$("#create-download"), null, what);
		if (what === "shorter")
			await screenshot(p.page, "create-refused");
		await p.settle(() => p.page.click('input[name="create-format"][value="bps"]'));
		const got = await p.download("#create-download");
		samebytes(got.bytes, native("orvane-diff", ["--format=bps", "o", "m", "p"], { o: original, m: modified }).read("p"), `${what}: BPS`);
		await p.close();
	}
});

test("page: show, a million records a page at a time", async () => {
	const patch = manyrecords(1_000_000);
	const { records } = await web.show(patch);
	const p = await open();
	await p.page.click("#tab-show");
	const started = Date.now();
	await p.choose("#show-patch", { "many.ips": patch });
	const took = Date.now() - started;
	console.log(`# show: a patch of 1,000,000 records listed in ${took} ms`);
	const rows = async () => p.page.$$eval(".records tbody tr", (trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText)));
	const want = (from) => records.slice(from, from + 100).map((r, i) => [(from + i + 1).toLocaleString("en"),
		"0x" + r.offset.toString(16).toUpperCase().padStart(6, "0"), r.kind, r.length.toLocaleString("en"),
		r.kind === "run" ? "0x" + r.value.toString(16).toUpperCase().padStart(2, "0")
			: [...r.bytes.subarray(0, 16)].map((b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ") + (r.length > 16 ? " …" : "")]);
	assert.equal(await p.text(".pager .range"), "Records 1–100 of 1,000,000");
	assert.deepEqual(await rows(), want(0));
	assert.equal(await p.text("#show-ends"), "at the end marker");
	await screenshot(p.page, "show");
	await p.settle(() => p.page.click(".pager button:last-child"));
	assert.equal(await p.text(".pager .range"), "Records 101–200 of 1,000,000");
	assert.deepEqual(await rows(), want(100));
	await p.close();

	const q = await open();
	await q.page.click("#tab-show");
	await q.choose("#show-patch", { "cut.ips": truncated });
	assert.equal(await q.text("#show-ends"), "truncated inside record 2");
	assert.match(await q.text("#show-out"), /orvane would not apply this patch whole: truncated inside record 2\./);
	await q.close();
});

test("page: the worker's own SHA-1, for where crypto.subtle is not given", async () => {
	const p = await open();
	for (const n of [0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 100000]) {
		const bytes = filled(n, (i) => (i * 11 + 3) & 255);
		const got = await p.page.evaluate((b) => call("sha1js", { bytes: new Uint8Array(b) }), [...bytes]);
		assert.equal(got, sha1(bytes), `${n} bytes`);
	}
	await p.close();
});

test("page: the keyboard chooses the mode; dark mode", async () => {
	const p = await open();
	await p.page.focus("#tab-apply");
	await p.page.keyboard.press("ArrowRight");
	assert.deepEqual(await p.page.evaluate(() => [document.activeElement.id, document.getElementById("create").hidden,
		document.getElementById("apply").hidden]), ["tab-create", false, true]);
	await p.page.keyboard.press("ArrowLeft");
	await p.page.keyboard.press("ArrowLeft");
	assert.equal(await p.page.evaluate(() => document.activeElement.id), "tab-show");
	if (firefox) {
		console.log("# dark mode: tried in chromium only, which can be told to prefer it");
		await p.close();
		return;
	}
	await p.page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
	await p.page.keyboard.press("ArrowLeft");
	await p.page.keyboard.press("ArrowLeft");
	await p.choose("#apply-file", { "game.sfc": game });
	await p.choose("#apply-patches", { "a.ips": howdy, "b.ips": truncated });
	const [bg, fg] = await p.page.evaluate(() => [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).color]);
	assert.deepEqual([bg, fg], ["rgb(22, 22, 21)", "rgb(233, 233, 228)"]);
	await screenshot(p.page, "apply-dark");
	await p.close();
});

// What a screen reader is given: every control in the accessibility tree
// has a name, in each mode with the most controls it shows (stacked patches
// with the shift buttons, a made patch, a paged list, the progress bar).
test("page: every control has a name", async (t) => {
	if (firefox)
		return t.skip("the accessibility tree is read in chromium only");
	const controls = ["button", "link", "tab", "textbox", "checkbox", "combobox", "radio", "slider", "spinbutton", "progressbar", "menuitem"];
	const named = async (page) => {
		const found = [];
		const walk = (node) => {
			if (controls.includes(node.role))
				found.push([node.role, (node.name ?? "").trim()]);
			for (const child of node.children ?? [])
				walk(child);
		};
		walk(await page.accessibility.snapshot({ interestingOnly: true }));
		assert.deepEqual(found.filter(([, name]) => name === ""), [], "controls without a name");
		return found.map(([, name]) => name);
	};
	const p = await open();
	await p.choose("#apply-file", { "rom.smc": filled(1536, () => 0) });
	await p.choose("#apply-patches", { "a.ips": howdy });
	await p.choose("#apply-patches", { "b.ips": patchof(header, literal(0x210, text("moved")), marker) });
	await p.page.evaluate(() => (document.getElementById("busy").hidden = false));
	const apply = await named(p.page);
	for (const name of ["Apply", "Create", "Show", "File to patch", "Patches (each choice adds to the list)", "Move b.ips up",
		"Remove a.ips", "Apply shifted by −512", "Apply shifted by +512", "Download b.smc", "Working"])
		assert.ok(apply.includes(name), `apply: ${name} among ${apply.join(", ")}`);
	await p.page.evaluate(() => (document.getElementById("busy").hidden = true));
	// A BPS patch for the file without its header, and one applied anyway.
	await p.choose("#apply-file", { "game.smc": Uint8Array.from([...filled(512, () => 0), ...rom]) });
	await p.settle(() => p.page.click('button[aria-label="Remove a.ips"]'));
	await p.settle(() => p.page.click('button[aria-label="Remove b.ips"]'));
	await p.choose("#apply-patches", { "hack.bps": onebps });
	const delta = await named(p.page);
	for (const name of ["Drop the 512-byte header", "Apply hack.bps anyway, skipping its checks"])
		assert.ok(delta.includes(name), `apply: ${name} among ${delta.join(", ")}`);
	await p.settle(() => p.page.click('button[data-ignore="on"]'));
	const skipped = await named(p.page);
	for (const name of ["Check hack.bps again", "Download, likely broken: hack (likely broken).smc"])
		assert.ok(skipped.includes(name), `apply: ${name} among ${skipped.join(", ")}`);
	await p.settle(() => p.page.click("button[data-drop-header='']"));
	assert.ok((await named(p.page)).includes("Keep the header"));
	await p.page.click("#tab-create");
	await p.choose("#create-original", { "a.bin": hello });
	await p.choose("#create-modified", { "b.bin": text("Howdy, world!\n") });
	const create = await named(p.page);
	for (const name of ["Original file", "Modified file", "BPS", "UPS", "IPS", "Download b.bps"])
		assert.ok(create.includes(name), `create: ${name} among ${create.join(", ")}`);
	await p.page.click("#tab-show");
	await p.choose("#show-patch", { "many.ips": manyrecords(250) });
	const show = await named(p.page);
	for (const name of ["Patch", "Previous", "Next"])
		assert.ok(show.includes(name), `show: ${name} among ${show.join(", ")}`);
	await p.close();
});

// The zip, unpacked anywhere, and the page served by a static host: the same
// page, and it works there too.
test("page: from the unpacked zip, and from a static host", async () => {
	const project = /^project\(orvane VERSION ([0-9.]+)/m.exec(readFileSync(join(root, "CMakeLists.txt"), "utf8"))[1];
	const unpacked = mkdtempSync(join(scratch, "zip-"));
	execFileSync("unzip", ["-q", join(root, `build-web/orvane-${project}-web.zip`), "-d", unpacked]);
	const folder = join(unpacked, `orvane-${project}-web`);
	assert.deepEqual(readdirSync(folder).sort(), ["LICENSE", "LICENSE-7z.txt", "LICENSE-hash-wasm.txt", "LICENSE-zip.js.txt", "app.css", "app.js", "archive.js",
		"forms.js", "icon-192.png", "icon-512.png", "icon.svg", "identity.js", "index.html", "manifest.webmanifest", "orvane.global.js", "page.js", "sevenzip.js",
		"stream.css", "stream.js", "style.css", "sw.js", "worker-source.js", "zip.js"]);
	for (const name of readdirSync(folder))
		samebytes(readFileSync(join(folder, name)), readFileSync(join(root, "build-web/page", name)), name);
	const types = { html: "text/html", js: "text/javascript", css: "text/css" };
	const server = createServer((req, res) => {
		const name = new URL(req.url, "http://x").pathname.slice(1) || "index.html";
		try {
			const body = readFileSync(join(folder, name.replace(/[/\\]/g, "")));
			res.writeHead(200, { "content-type": types[name.split(".").pop()] ?? "application/octet-stream" }).end(body);
		} catch {
			res.writeHead(404).end();
		}
	});
	await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
	try {
		const want = stacked(hello, [howdy]).bytes;
		for (const url of [pathToFileURL(join(folder, "index.html")).href, `http://127.0.0.1:${server.address().port}/`]) {
			const p = await open(1280, url);
			await p.choose("#apply-file", { "hello.txt": hello });
			await p.choose("#apply-patches", { "howdy.ips": howdy });
			samebytes((await p.download("#apply-download")).bytes, want, url);
			await p.close();
		}
	} finally {
		server.close();
	}
});

// A drop on a chooser's box, as a file manager's drag gives it: a
// DataTransfer of files, made in the page, on a drop event.
test("page: files dropped on the boxes", async () => {
	const p = await open();
	const drop = (input, name, bytes) => p.settle(() => p.page.evaluate((input, name, bytes) => {
		const data = new DataTransfer();
		data.items.add(new File([new Uint8Array(bytes)], name));
		const box = document.querySelector(input).closest(".drop");
		box.dispatchEvent(new DragEvent("dragover", { dataTransfer: data, bubbles: true, cancelable: true }));
		box.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
	}, input, name, [...bytes]));
	await drop("#apply-file", "hello.txt", hello);
	await drop("#apply-patches", "howdy.ips", howdy);
	const got = await p.download("#apply-download");
	assert.equal(got.name, "howdy.txt");
	samebytes(got.bytes, stacked(hello, [howdy]).bytes, "dropped");
	await p.close();
});

// A click on a result that a newer run is replacing: after "Remove A.ips",
// B's "Apply shifted by −512", drawn for the list with A, may shift B or do
// nothing, but never shift another patch or fail.
test("page: a click on an earlier result acts on its own patch, or on none", async () => {
	const file = filled(1536, (i) => (i * 3) & 255);
	const named = { "A.ips": patchof(header, literal(0x210, text("aa")), marker), "B.ips": patchof(header, literal(0x300, text("bb")), marker),
		"C.ips": patchof(header, run(0x400, 4, 0x33), marker) };
	const moved = native("orvane-shift", ["--", "-512", "p.ips", "out.ips"], { "p.ips": named["B.ips"] }).read("out.ips");
	for (const chosen of [["A.ips", "B.ips", "C.ips"], ["A.ips", "B.ips"]]) {
		const p = await open();
		await p.choose("#apply-file", { "rom.smc": file });
		for (const name of chosen)
			await p.choose("#apply-patches", { [name]: named[name] });
		// The two clicks in one go, as no run can end between them.
		await p.settle(() => p.page.evaluate(() => {
			document.querySelector('button[aria-label="Remove A.ips"]').click();
			document.querySelectorAll('button[data-shift="-512"]')[1].click();
		}));
		const list = await p.page.$$eval("#apply-list .patch", (items) => items.map((li) => li.innerText));
		const rest = chosen.slice(2);
		assert.ok([["B.ips", ...rest], ["B.ips shifted by -512", ...rest]].some((want) => JSON.stringify(want) === JSON.stringify(list)),
			`${chosen.length} patches: the list is ${list.join(", ")}`);
		const got = await p.download("#apply-download");
		samebytes(got.bytes, stacked(file, [list[0] === "B.ips" ? named["B.ips"] : moved, ...rest.map((n) => named[n])]).bytes, list.join(", "));
		await p.close();
	}
});

// Choices made while an earlier one's run is still going (a file of 128 MiB
// being read, or worked on): the page shows what the inputs now hold, never
// the earlier run's result.
const huge = new Uint8Array(128 << 20);

test("page: Apply, the only patch removed while the file is read: no result", async () => {
	const a = await open();
	await a.choose("#apply-patches", { "a.ips": howdy });
	const [game] = a.stage({ "game.sfc": huge });
	await a.settle(async () => {
		await (await a.page.$("#apply-file")).uploadFile(game);
		await a.page.click('button[aria-label="Remove a.ips"]');
	});
	assert.equal(await a.text("#apply-out"), "No patch chosen yet.");
	assert.equal(await a.page.$("#apply-download"), null);
	await a.close();
});

// A modified file of 128 MiB, then at once one shorter than the original,
// which no IPS patch can make.
test("page: Create, a newer modified file chosen: its result alone", async () => {
	const original = filled(2048, () => 0x11);
	const c = await open();
	await c.page.click("#tab-create");
	await c.page.click('input[name="create-format"][value="ips"]');
	await c.choose("#create-original", { "original.bin": original });
	const [big, small] = c.stage({ "big-modified.bin": huge, "small-modified.bin": original.subarray(0, 1024) });
	await c.settle(async () => {
		const input = await c.page.$("#create-modified");
		await input.uploadFile(big);
		await input.uploadFile(small);
	});
	assert.equal(await c.text("#create-out"),
		"No IPS patch can make small-modified.bin from original.bin: the modified file is shorter than the original: a patch cannot shrink a file. A BPS or UPS patch can: choose one above.");
	assert.equal(await c.page.$("#create-download"), null);
	await c.close();
});

// A patch of 128 MiB (its end marker, then bytes after it), then at once a small one.
test("page: Show, a newer patch chosen: its list alone", async () => {
	const s = await open();
	await s.page.click("#tab-show");
	const long = new Uint8Array(huge.length);
	long.set(patchof(header, run(0, 9, 9), marker));
	const [bigpatch, smallpatch] = s.stage({ "big.ips": long, "small.ips": howdy });
	await s.settle(async () => {
		const input = await s.page.$("#show-patch");
		await input.uploadFile(bigpatch);
		await input.uploadFile(smallpatch);
	});
	assert.equal(await s.text("#show-out h3"), "small.ips");
	assert.deepEqual(await s.page.$$eval(".records tbody tr", (trs) => trs.map((tr) => tr.cells[2].innerText)), ["literal"]);
	await s.close();
});

// Names as the page shows them: each isolated from the text around it (a
// right-to-left override in one reorders nothing else).
test("page: names are isolated from the text around them", async () => {
	const rlo = "\u202e";
	const isolated = (page) => page.evaluate(() => {
		const bad = [];
		const walk = document.createTreeWalker(document.querySelector("main"), NodeFilter.SHOW_TEXT);
		for (let n = walk.nextNode(); n; n = walk.nextNode())
			if (/[\u202a-\u202e\u2066-\u2069]/.test(n.data) &&
				(getComputedStyle(n.parentElement).unicodeBidi !== "isolate" || n.parentElement.textContent !== n.data))
				bad.push(n.parentElement.outerHTML);
		return bad;
	});
	const p = await open();
	await p.choose("#apply-file", { [`evil${rlo}gpj.exe`]: hello });
	await p.choose("#apply-patches", { [`one${rlo}spi.ips`]: howdy });
	await p.choose("#apply-patches", { [`two${rlo}spi.ips`]: truncated });
	// textContent: Firefox's innerText leaves the override out.
	assert.match(await p.page.$eval("#apply-out", (e) => e.textContent), new RegExp(`stops at two${rlo}spi\\.ips\\. Do not`));
	// (Chromium saves it with the override replaced.)
	assert.equal(await p.page.$eval("#apply-download", (a) => a.download), `two${rlo}spi (partly patched).exe`);
	await p.page.click("#tab-create");
	await p.page.click('input[name="create-format"][value="ips"]');
	await p.choose("#create-original", { [`a${rlo}nib.bin`]: hello });
	await p.choose("#create-modified", { [`b${rlo}nib.bin`]: text("Hello") });
	assert.match(await p.text("#create-out"), /^No IPS patch can make /);
	await p.page.click("#tab-apply");
	await p.choose("#apply-patches", { [`four${rlo}spb.bps`]: onebps });
	await p.page.click("#tab-show");
	await p.choose("#show-patch", { [`five${rlo}spb.bps`]: bps(rom, one, [{ kind: "sourcecopy", length: 4096, move: 0 }], { metadata: [...new TextEncoder().encode(`<name>x${rlo}y</name>`)] }) });
	assert.match(await p.page.$eval("#show-delta", (e) => e.textContent), new RegExp(`<name>x${rlo}y</name>`));
	await p.page.click("#tab-show");
	await p.choose("#show-patch", { [`three${rlo}spi.ips`]: howdy });
	for (const tab of ["#tab-apply", "#tab-create"]) {
		await p.page.click(tab);
		assert.deepEqual(await isolated(p.page), [], tab);
	}
	await p.page.click("#tab-show");
	assert.deepEqual(await isolated(p.page), [], "#tab-show");
	await p.close();
});

// A long name is shortened in its download's name to what Chromium and a
// file system take.
test("page: long names shortened for their downloads", async () => {
	// 236 bytes of name, "-hack" and ".sfc" (cut to 240 bytes); 78
	// three-byte characters, "-hack" and ".sfc". The patched file is named
	// after the patch.
	const utf8 = (s) => Buffer.byteLength(s);
	for (const stem of ["a".repeat(236), "ゲ".repeat(78)]) {
		const q = await open();
		await q.choose("#apply-file", { [`${stem}.sfc`]: hello });
		await q.choose("#apply-patches", { [`${stem}-hack.ips`]: howdy });
		const got = await q.download("#apply-download");
		samebytes(got.bytes, stacked(hello, [howdy]).bytes, "the download");
		assert.ok(utf8(got.name) <= 240 && got.name.endsWith("….sfc") && stem.startsWith(got.name.slice(0, -"….sfc".length)),
			`${got.name}: ${utf8(got.name)} bytes`);
		await q.page.click("#tab-create");
		await q.choose("#create-original", { "a.bin": hello });
		await q.choose("#create-modified", { [`${stem}-new.bin`]: text("Howdy, world!\n") });
		const made = await q.download("#create-download");
		assert.ok(utf8(made.name) <= 240 && made.name.endsWith("….bps") && stem.startsWith(made.name.slice(0, -"….bps".length)),
			`${made.name}: ${utf8(made.name)} bytes`);
		await q.close();
	}
});

// A file changed on disk after it was chosen can no longer be read: the page
// says so, and takes it once chosen again.
test("page: a file changed on disk since it was chosen", async () => {
	const p = await open();
	const [path] = p.stage({ "rom.smc": game });
	await p.settle(async () => (await p.page.$("#apply-file")).uploadFile(path));
	const changed = Uint8Array.from([...game, 1, 2, 3]);
	writeFileSync(path, changed);
	utimesSync(path, new Date(), new Date(Date.now() + 5000));
	await p.choose("#apply-patches", { "howdy.ips": howdy });
	const said = await p.text("#apply-out");
	if (!said.startsWith("What was applied")) {
		assert.equal(said, "rom.smc could not be read: it may have changed since it was chosen. Choose it again.");
		// A browser fires no change for the file it holds chosen again.
		assert.equal(await p.page.$eval("#apply-file", (input) => input.files.length), 0, "the file's input is emptied");
	}
	await p.settle(async () => (await p.page.$("#apply-file")).uploadFile(path));
	samebytes((await p.download("#apply-download")).bytes, stacked(changed, [howdy]).bytes, "chosen again");
	await p.close();
});

// Another form of the file, which the first patch's failed check found
// (web/page/forms.js): offered in one click, then applied as orvane-apply
// applies it with that form's option, the download named as its output.
test("page: another form of the file in one click, as orvane-apply's --byteswap, --drop-header, --add-header", async () => {
	const hack = (g) => g.map((b, i) => (i === 100 ? b ^ 0x5a : b));
	const bpsfor = (s) => bps(s, hack(s), [{ kind: "sourceread", length: 100 }, { kind: "targetread", length: 1, data: [hack(s)[100]] },
		{ kind: "sourceread", length: s.length - 101 }]);
	const z64 = Uint8Array.from([0x80, 0x37, 0x12, 0x40, ...rom.subarray(4)]);
	const v64 = z64.map((_, i) => z64[i ^ 1]);
	const ines = Uint8Array.from([...text("NES\x1a"), 2, 1, 1, 0, ...filled(8, () => 0)]);
	const headered = Uint8Array.from([...filled(512, () => 0), ...rom]);
	const b3 = (bytes) => execFileSync("b3sum", ["--no-names"], { input: bytes, encoding: "latin1" }).trim();
	const armored = (s) => vcdiff([window({ segment: { from: "source", length: s.length, position: 0 }, target: hack(s),
		instructions: [{ copy: [100, 0] }, { add: [hack(s)[100]] }, { copy: [s.length - 101, 101] }] })],
	{ source: `game.bin#${b3(s)}`, target: `hack.bin#${b3(hack(s))}` });
	const cases = [
		["BPS, a .v64 image", "game.v64", v64, ["hack.bps", bpsfor(z64)], "z64", "--byteswap=z64", "hack.z64",
			"In the .z64 byte order (big-endian), it is the right one. Apply in the .z64 byte order",
			"The patches are applied to the file in the .z64 byte order (big-endian). Take the file as it is"],
		["UPS, an iNES header", "game.nes", Uint8Array.from([...ines, ...rom]), ["hack.ups", ups(rom, hack(rom))], "dropines", "--drop-header", "hack.nes",
			"Without its first 16 bytes (an iNES header), it is the right one. Apply without the iNES header",
			"The patches are applied to the file without its first 16 bytes (an iNES header). Take the file as it is"],
		["BPS, made on a blank header", "game.sfc", rom, ["hack.bps", bpsfor(headered)], "addcopier", "--add-header", "hack.sfc",
			"With a 512-byte header of zeros before it, it is the right one. Apply with a blank 512-byte header",
			"The patches are applied to the file with a 512-byte header of zeros before it. Take the file as it is"],
	];
	if (installed("b3sum", null) !== null)
		cases.push(["xdelta with its digests, a .v64 image", "game.v64", v64, ["hack.xdelta", armored(z64)], "z64", "--byteswap=z64", "hack.z64",
			"In the .z64 byte order (big-endian), it is the right one. Apply in the .z64 byte order",
			"The patches are applied to the file in the .z64 byte order (big-endian). Take the file as it is"]);
	for (const [what, filename, file, patch, form, flag, output, offer, taken] of cases) {
		const p = await open();
		await p.choose("#apply-file", { [filename]: file });
		await p.choose("#apply-patches", { [patch[0]]: patch[1] });
		assert.equal(await offered(p), false, what);
		const escaped = offer.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
		assert.match((await stepsof(p))[0], new RegExp(`Nothing of it was applied, nor of the patches after it\\.\\n+${escaped}\\n+Apply it anyway`), what);
		await p.settle(() => p.page.click(`button[data-form='${form}']`));
		const cmd = native("orvane-apply", [flag, filename, patch[0]], { [filename]: file, [patch[0]]: patch[1] });
		assert.equal(cmd.status, 0, `${what}: ${cmd.stderr}`);
		const got = await p.download("#apply-download");
		assert.equal(got.name, output, what);
		samebytes(got.bytes, cmd.read(output), `${what}: as orvane-apply ${flag}`);
		samebytes(got.bytes, hack(form === "z64" ? z64 : form === "dropines" ? rom : headered), `${what}: the file made`);
		assert.ok((await p.text("#apply-out")).startsWith(`What was applied\n\n${taken}\n`), what);
		await p.settle(() => p.page.click("button[data-form='off']"));
		assert.equal(await offered(p), false, `${what}: the file as it is`);
		await p.close();
	}
});
