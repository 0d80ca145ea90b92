// What the file and the result are: their CRC32, MD5, SHA-1 and SHA-256
// (the worker's digests.js counts them, with the sums), also without a
// copier or iNES header where there is one, and the dump a DAT file names
// (Logiqx XML, as No-Intro and Redump publish, read with DOMParser). Shown
// under the sums of each run of Apply; a DAT chosen later names them at once.
// Loaded after page.js, whose helpers it uses.
"use strict";

(() => {
	const headernames = { copier: "Without its 512-byte copier header", ines: "Without its 16-byte iNES header" };
	let dat = null, identified = null;

	// A DAT's roms, in its order, each with the size and hashes it gives.
	function readdat(name, text) {
		const doc = new DOMParser().parseFromString(text, "application/xml");
		const error = doc.querySelector("parsererror");
		if (error)
			throw shown(nameof(name), " is not a DAT file: it is not XML (", error.textContent.split("\n")[0], ").");
		if (doc.documentElement.localName !== "datafile")
			throw shown(nameof(name), ` is not a DAT file: its root is <${doc.documentElement.localName}>, not <datafile>.`);
		const roms = [];
		let entries = 0;
		for (const game of doc.documentElement.children) {
			if (game.localName !== "game" && game.localName !== "machine")
				continue;
			entries++;
			for (const rom of game.getElementsByTagName("rom")) {
				const given = (a, f) => (rom.hasAttribute(a) ? f(rom.getAttribute(a).trim()) : null);
				roms.push({ game: game.getAttribute("name") ?? "", name: rom.getAttribute("name") ?? "", size: given("size", Number),
					crc32: given("crc", (h) => h.toUpperCase().padStart(8, "0")), md5: given("md5", (h) => h.toLowerCase()),
					sha1: given("sha1", (h) => h.toLowerCase()), sha256: given("sha256", (h) => h.toLowerCase()) });
			}
		}
		const title = doc.querySelector("datafile > header > name")?.textContent.trim();
		return { name, title: title || name, entries, roms };
	}

	// As the commands match: the size where the rom gives one, and every hash
	// it gives (one at least).
	const matches = (rom, s) => (rom.size === null || rom.size === s.size) &&
		["crc32", "md5", "sha1", "sha256"].some((h) => rom[h] !== null) && ["crc32", "md5", "sha1", "sha256"].every((h) => rom[h] === null || rom[h] === s[h]);
	// "Game (USA).sfc" is the game's own name, and so is none.
	const ownname = (rom) => rom.name === "" || rom.name === rom.game || rom.name.slice(0, rom.name.lastIndexOf(".")) === rom.game;

	// The commands' lines for a file's dumps: each entry that is the file,
	// then each that is the file without its header, or that it is in none.
	function dumpof(s) {
		if (!dat)
			return null;
		const lines = [];
		for (const [form, what] of [[s, "Dump: "], ...(s.forms ?? []).map((f) => [f, "Headerless dump: "])])
			for (const rom of dat.roms)
				if (matches(rom, form))
					lines.push(el("p", { class: form === s ? "dump ok" : "dump warning" }, what, nameof(rom.game), ownname(rom) ? null : [" (rom: ", nameof(rom.name), ")"]));
		return lines.length ? lines : el("p", { class: "dump" }, "Dump: in no entry of ", nameof(dat.name));
	}

	function hashlist(s) {
		const row = (term, value) => [el("dt", {}, term), el("dd", {}, el("code", { class: "hash", "data-hash": term.toLowerCase().replace("-", "") }, value))];
		return el("dl", { class: "hashes" }, el("dt", {}, "Bytes"), el("dd", {}, count(s.size)),
			row("CRC32", s.crc32), row("MD5", s.md5), row("SHA-1", s.sha1), row("SHA-256", s.sha256));
	}

	function described(what, s, id) {
		return el("div", { class: "identity-of", id }, el("h4", {}, what), hashlist(s),
			(s.forms ?? []).map((f) => el("div", { class: "form", "data-header": f.header }, el("h5", {}, headernames[f.header]), hashlist(f))),
			dumpof(s));
	}

	// The file (taken as before names it) and the result (null for none).
	function identityview(before, after, beforename, fileid = null) {
		if (fileid !== null)
			return el("div", { class: "identity" }, el("h3", {}, "Hashes", dat ? [" and dumps, by ", nameof(dat.title)] : null),
				described("The file", before, fileid));
		identified = { before, after, beforename };
		if ($("apply-filehashes").querySelector(".identity"))
			fill($("apply-filehashes"), hashbutton($("apply-file").files[0]));
		return el("div", { id: "apply-identity", class: "identity" },
			el("h3", {}, "Hashes", dat ? [" and dumps, by ", nameof(dat.title)] : null),
			described(beforename === "Before" ? "The file" : `The file, ${beforename.slice(8)}`, before, "apply-identity-file"),
			after ? described("The result", after, "apply-identity-result") : null);
	}

	$("apply-dat").addEventListener("change", async (e) => {
		const file = e.target.files[0];
		const status = $("apply-datstatus");
		try {
			dat = file ? readdat(file.name, new TextDecoder().decode(await bytesof(file))) : null;
			status.replaceChildren(...(dat ? [nameof(dat.name), `: ${plural(dat.entries, "entry", "entries")}.`] : ["No DAT chosen."]));
			status.classList.remove("error");
		} catch (err) {
			dat = null;
			status.replaceChildren(...(err.parts ?? [err.message]));
			status.classList.add("error");
		}
		if (identified && $("apply-identity"))
			$("apply-identity").replaceWith(identityview(identified.before, identified.after, identified.beforename));
		finished();
	});
	// The file chosen, beside its chooser: its hashes at a click, to check it
	// before patching (it is read then, not before); gone when a run shows
	// them with the result's.
	function hashbutton(file) {
		const button = el("button", { type: "button", id: "apply-hashes", onclick: async () => {
			button.disabled = true;
			const done = working();
			try {
				const sums = await openfile(file).sums;
				if ($("apply-file").files[0] === file)
					fill(note, identityview(sums, null, "Before", "apply-identity-filehashes-file"));
			} catch (e) {
				fill(note, el("p", { class: "error", role: "alert" }, e.parts ?? e.message));
			} finally {
				done();
			}
			finished();
		} }, "Hashes of ", nameof(file.name));
		return el("p", {}, button);
	}
	const note = el("div", { id: "apply-filehashes", class: "filehashes" });
	$("apply-file").closest(".drop").after(note);
	$("apply-file").addEventListener("change", () => {
		const file = $("apply-file").files[0];
		fill(note, file ? hashbutton(file) : null);
	});

	self.identityview = identityview;
})();
