// The browser the page's tests run in: Debian's chromium, or firefox-esr
// with ORVANE_BROWSER=firefox (through WebDriver BiDi), driven by
// puppeteer-core.
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { join } from "node:path";

import puppeteer from "puppeteer-core";

export const firefox = process.env.ORVANE_BROWSER === "firefox";

// Where the program named is installed, or otherwise.
export function installed(name, otherwise) {
	try {
		return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
	} catch {
		return otherwise;
	}
}

// The browser, with a profile in scratch; firefox saves every download in
// the folder downloads, as its preferences say. session is chromium's
// DevTools session on the browser (none in firefox).
export async function launch(scratch, downloads) {
	if (firefox) {
		const browser = await puppeteer.launch({
			browser: "firefox", executablePath: installed("firefox-esr", "/usr/bin/firefox-esr"), headless: true,
			extraPrefsFirefox: { "browser.download.folderList": 2, "browser.download.dir": downloads,
				"browser.download.useDownloadDir": true, "browser.download.always_ask_before_handling_new_types": false },
		});
		return { browser, session: undefined };
	}
	const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
		"--disable-sync", `--user-data-dir=${mkdtempSync(join(scratch, "profile-"))}`];
	if (process.getuid?.() === 0)
		args.push("--no-sandbox"); // chromium's sandbox will not run as root
	const browser = await puppeteer.launch({ executablePath: installed("chromium", "/usr/bin/chromium"), headless: true, args });
	return { browser, session: await browser.target().createCDPSession() };
}
