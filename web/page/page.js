// The page: three modes over liborvane, each run in a worker so that the page
// stays responsive on a 16 MiB file. A plain script rather than a module,
// since browsers load no module from file://.
"use strict";

const $ = (id) => document.getElementById(id);

// Where the page shows what it is doing, and what the tests wait for: the
// count of runs finished.
let runs = 0;
const finished = () => {
	runs++;
	document.body.dataset.runs = String(runs);
};

const worker = new Worker(URL.createObjectURL(new Blob([self.orvaneWorkerSource], { type: "text/javascript" })));
const waiting = new Map();
let nextid = 1;
worker.onmessage = ({ data: { id, value, error } }) => {
	const { resolve, reject } = waiting.get(id);
	waiting.delete(id);
	if (error)
		reject(Object.assign(new Error(error.message), { name: error.name }));
	else
		resolve(value);
};

// A progress indicator while work (one call in the worker, or all of what a
// choice starts) has taken over 100 ms; working() returns what ends it.
let busy = 0, busytimer = 0;
function working() {
	if (busy++ === 0)
		busytimer = setTimeout(() => ($("busy").hidden = false), 100);
	return () => {
		if (--busy === 0) {
			clearTimeout(busytimer);
			$("busy").hidden = true;
		}
	};
}

async function call(op, args, transfer = []) {
	const done = working();
	try {
		return await new Promise((resolve, reject) => {
			const id = nextid++;
			waiting.set(id, { resolve, reject });
			worker.postMessage({ id, op, args }, transfer);
		});
	} finally {
		done();
	}
}

// A name the page shows, isolated from the text around it: a name with
// right-to-left marks or overrides must not reorder what follows it.
const nameof = (name) => el("bdi", { class: "name" }, name);

// An error shown as parts (text and elements), for a message with names in it.
const shown = (...parts) => Object.assign(new Error(parts.map((p) => (typeof p === "string" ? p : p.textContent)).join("")), { parts });

// A file's bytes are read here and handed over to the worker, not copied:
// WebKit reads no file chosen in the page from a worker. A file changed on
// disk since it was chosen can no longer be read (NotReadableError); its
// input is emptied, since a browser fires no change for the same file
// chosen again.
async function bytesof(file) {
	try {
		return new Uint8Array(await file.arrayBuffer());
	} catch (e) {
		for (const input of document.querySelectorAll('input[type="file"]'))
			if ([...input.files].includes(file))
				input.value = "";
		throw shown(nameof(file.name), ` could not be read${e.name === "NotReadableError" ? ": it may have changed since it was chosen. Choose it again." : `: ${e.message}`}`);
	}
}
async function hold(file) {
	const bytes = await bytesof(file);
	return call("hold", { bytes }, [bytes.buffer]);
}

const count = (n) => n.toLocaleString("en");
const hex = (n, digits = 1) => "0x" + n.toString(16).toUpperCase().padStart(digits, "0");
const offset = (n) => hex(n, 6); // as orvane-show writes offsets
const plural = (n, one, many = one + "s") => `${count(n)} ${n === 1 ? one : many}`;

// Elements built from a tag, attributes and children (text or elements).
function el(tag, attributes = {}, ...children) {
	const e = document.createElement(tag);
	for (const [k, v] of Object.entries(attributes)) {
		if (k.startsWith("on"))
			e.addEventListener(k.slice(2), v);
		else if (v !== false && v !== null && v !== undefined)
			e.setAttribute(k, v === true ? "" : v);
	}
	e.append(...children.flat().filter((c) => c !== null && c !== false && c !== undefined));
	return e;
}

// Replaces where's children; null and false children are left out. What it
// shows is current: no longer marked stale.
function fill(where, ...children) {
	where.replaceChildren(...children.flat(2).filter((c) => c !== null && c !== false && c !== undefined));
	where.inert = false;
	where.classList.remove("stale");
	where.removeAttribute("aria-busy");
}

// An output whose run a newer one replaces: shown dimmed, and nothing in it
// can be clicked, until the newer run shows its own.
function stale(where) {
	if (where.childElementCount > 0) {
		where.inert = true;
		where.classList.add("stale");
		where.setAttribute("aria-busy", "true");
	}
}

// One download link at a time per mode: the old one's memory is given back.
const links = new Map();
function download(mode, bytes, name, text, partial = false) {
	if (links.has(mode))
		URL.revokeObjectURL(links.get(mode));
	const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
	links.set(mode, url);
	return el("p", {}, el("a", { class: partial ? "download partial" : "download", href: url, download: name, id: `${mode}-download` }, text, nameof(name)));
}

// A download's name: stem then tail, within LONGEST bytes of UTF-8, the stem
// cut short (at a character) where it must be. Chromium cancels, without a
// word, a download whose name, with the ".crdownload" it adds while saving,
// is more than a file system's 255 bytes.
const LONGEST = 240;
const utf8 = (s) => new TextEncoder().encode(s).length;
function downloadname(stem, tail) {
	if (utf8(stem + tail) <= LONGEST)
		return stem + tail;
	let room = LONGEST - utf8(tail) - utf8("…"), cut = "";
	for (const c of stem) {
		room -= utf8(c);
		if (room < 0)
			break;
		cut += c;
	}
	return cut + "…" + tail;
}

// A name's extension, as a file system's path gives it: from its last dot,
// unless that begins the name.
function extension(name) {
	const dot = name.lastIndexOf(".");
	return dot > 0 && utf8(name.slice(dot)) <= 32 ? name.slice(dot) : "";
}

// The patched file's name, as orvane-apply names its output: the last
// patch's name with the file's extension, "hack.bps" and "game.sfc" giving
// "hack.sfc"; and "game (patched).sfc" where the patch's name would be the
// file's own. What is not the patched file says so: "hack (partly
// patched).sfc" for what an IPS patch that orvane stops on leaves, "hack
// (likely broken).sfc" for a patch applied though its checks failed; and so
// does a file made without its header: "hack (no header).smc".
function outputname(file, patch, { partly = false, broken = false, headerless = false } = {}) {
	const stem = patch.slice(0, patch.length - extension(patch).length), ext = extension(file);
	const notes = [partly ? "partly patched" : broken ? "likely broken" : null, headerless ? "no header" : null].filter((n) => n !== null);
	if (notes.length > 0)
		return downloadname(stem, ` (${notes.join(", ")})${ext}`);
	if (stem + ext === file)
		return downloadname(file.slice(0, file.length - ext.length), ` (patched)${ext}`);
	return downloadname(stem, ext);
}

function failure(where, e) {
	fill(where, el("p", { class: "error", role: "alert" }, e.parts ?? e.message));
	finished();
}

// Tabs: a click or the arrow keys choose the mode.
const tabs = [...document.querySelectorAll('[role="tab"]')];
function choose(tab) {
	for (const t of tabs) {
		const on = t === tab;
		t.setAttribute("aria-selected", String(on));
		t.tabIndex = on ? 0 : -1;
		$(t.getAttribute("aria-controls")).hidden = !on;
	}
	tab.focus();
}
for (const [i, tab] of tabs.entries()) {
	tab.addEventListener("click", () => choose(tab));
	tab.addEventListener("keydown", (e) => {
		const step = { ArrowRight: 1, ArrowLeft: -1 }[e.key];
		if (step) {
			e.preventDefault();
			choose(tabs[(i + step + tabs.length) % tabs.length]);
		}
	});
}

// A file dropped on a chooser's box is as if chosen there.
for (const box of document.querySelectorAll(".drop")) {
	const input = box.querySelector("input");
	box.addEventListener("dragover", (e) => {
		e.preventDefault();
		box.classList.add("over");
	});
	box.addEventListener("dragleave", () => box.classList.remove("over"));
	box.addEventListener("drop", (e) => {
		e.preventDefault();
		box.classList.remove("over");
		if (e.dataTransfer.files.length === 0)
			return;
		input.files = e.dataTransfer.files;
		input.dispatchEvent(new Event("change"));
	});
}

// Apply: the file, and the patches (IPS, BPS and UPS) in the order they are
// applied; a shifted patch takes its place in the list. Each is held in the
// worker, by number, and is named by its file's name and what was done to it
// since (shifted); ignore: a BPS or UPS patch applied whatever its checks
// say, at the user's choice, made for the file and the patches before it as
// they were (madefor). The buttons act on the patch they were drawn for,
// wherever it now is.
const patches = [];
const drop = (id) => call("drop", { id }).catch(() => {});
const patchname = (p) => el("span", { class: "patch" }, nameof(p.name), p.shifted);

function listpatches() {
	$("apply-listhead").hidden = patches.length === 0;
	fill($("apply-list"), patches.map((p, i) => el("li", {},
		patchname(p), " ",
		i > 0 ? el("button", { type: "button", onclick: () => {
			const at = patches.indexOf(p);
			if (at > 0) {
				patches.splice(at - 1, 0, patches.splice(at, 1)[0]);
				applyall();
			}
		}, "aria-label": `Move ${p.name}${p.shifted} up` }, "Move up") : null, " ",
		el("button", { type: "button", onclick: () => {
			const at = patches.indexOf(p);
			if (at >= 0) {
				drop(patches.splice(at, 1)[0].id);
				applyall();
			}
		}, "aria-label": `Remove ${p.name}${p.shifted}` }, "Remove"))));
}

// The file chosen, held in the worker, and its sums, counted once (and once
// more without its first 512 bytes, if it is taken so); read again when
// chosen again, or when the last reading failed. dropheader: taken without
// its first 512 bytes (a copier's header), at the user's choice, for the
// first patch it was made for ({ patch }), or null.
let opened = null;
function openfile(file) {
	if (opened?.file !== file) {
		if (opened)
			opened.id.then(drop, () => {});
		const id = streamwanted(file) ? Promise.resolve(null) : hold(file); // stream.js
		const sums = (dropheader) => {
			const counting = id.then((id) => (id === null ? null : call("sums", { id, dropheader })));
			counting.catch(() => {});
			return counting;
		};
		let headerless = null;
		opened = { file, id, dropheader: null, sums: sums(false), headerless: () => (headerless ??= sums(true)) };
		const mine = opened;
		id.catch(() => {
			if (opened === mine)
				opened = null;
		});
	}
	return opened;
}

$("apply-file").addEventListener("change", () => applyall());
// The input is emptied, so that the same patch can be added again; what it
// added is said beside it, in place of the browser's "No file chosen".
$("apply-patches").addEventListener("change", async (e) => {
	const files = [...e.target.files];
	e.target.value = "";
	if (files.length > 0)
		$("apply-added").replaceChildren(files.length === 1 ? "Added " : `Added ${files.length}: `,
			...files.flatMap((f, i) => [i > 0 ? ", " : "", nameof(f.name)]), ".");
	try {
		for (const file of files)
			patches.push({ name: file.name, shifted: "", id: await hold(file), ignore: null });
	} catch (err) {
		listpatches();
		failure($("apply-out"), err);
		return;
	}
	applyall();
});

// Patch p, moved by delta, in its place; nothing if it has left the list
// since.
async function shifted(p, delta) {
	if (!patches.includes(p))
		return;
	const by = ` shifted by ${delta > 0 ? "+" : ""}${delta}`;
	try {
		const id = await call("shift", { id: p.id, delta });
		const at = patches.indexOf(p);
		if (at < 0) {
			drop(id);
			return;
		}
		patches[at] = { name: p.name, shifted: p.shifted + by, id, ignore: null };
		drop(p.id);
		applyall();
	} catch (e) {
		if (patches.includes(p))
			failure($("apply-out"), shown(nameof(p.name), `${p.shifted} cannot be${by}: ${e.message}`));
	}
}

function hints(step, p) {
	const f = step.figures, out = [];
	if (f.gaps > 0)
		out.push(el("li", {}, `Record ${count(f.firstgap)} starts at ${offset(f.gapat)}, past the file's end at ${offset(f.gapend)}: the bytes between become zeros` +
			(f.gaps > 1 ? ` (${plural(f.gaps, "record")} start past the end in all).` : ".")));
	if (f.headerhint)
		out.push(el("li", {}, "The file is 512 bytes more than a multiple of 1024: it may begin with a 512-byte copier header, which the patch may or may not expect. ",
			el("button", { type: "button", "data-shift": "-512", onclick: () => shifted(p, -512) }, "Apply shifted by −512"), " ",
			el("button", { type: "button", "data-shift": "+512", onclick: () => shifted(p, 512) }, "Apply shifted by +512")));
	return out.length ? el("ul", { class: "hints" }, out) : null;
}

// The sums of the file before and after; after, or both, may be still to
// come; after is left out when nothing was made. before: "Before", or the
// file without its header.
function sumstable(before, after, made = true, beforename = "Before") {
	const row = (what, s) => el("tr", {}, el("th", { scope: "row" }, what),
		s ? [el("td", {}, count(s.size)), el("td", { class: "hash nowrap" }, s.crc32), el("td", { class: "hash" }, el("span", { class: "sha1", title: s.sha1 }, s.sha1))]
			: el("td", { colspan: "3" }, "Counting…"));
	return el("div", { class: "scroll", id: "apply-sums" }, el("table", { class: "sums" },
		el("thead", {}, el("tr", {}, el("td"), el("th", { scope: "col" }, "Bytes"), el("th", { scope: "col" }, "CRC32"), el("th", { scope: "col" }, "SHA-1"))),
		el("tbody", {}, row(beforename, before), made ? row("After", after) : null)));
}

// A BPS or UPS patch whose check fails stops the stack, unless its user
// chooses to apply it anyway; the choice stays with the patch until taken
// back, or until what it was applied to changes: another file, the header
// dropped or kept, a patch before it added, removed, moved, shifted, or
// applied anyway or not.
const madefor = (p) => ({ opening: opened, dropheader: opened?.dropheader ?? null, form: opened?.form ?? null,
	before: patches.slice(0, patches.indexOf(p)).flatMap((q) => [q, q.ignore !== null]) });
const samechoice = (a, b) => a.opening === b.opening && a.dropheader === b.dropheader && a.form === b.form &&
	a.before.length === b.before.length && a.before.every((x, k) => x === b.before[k]);
function ignoring(p, on) {
	if (!patches.includes(p))
		return;
	p.ignore = on ? madefor(p) : null;
	applyall();
}

// The file taken without its first 512 bytes for the first patch p, whose
// check said so, or whole again (p null). The choice ends once p is no
// longer first.
function dropheader(opening, p) {
	if (opened !== opening || (p !== null && patches[0] !== p))
		return;
	opening.dropheader = p === null ? null : { patch: p };
	applyall();
}

// Sizes and CRC32s side by side: what the patch is for, and the file.
function wantedtable(rows) {
	return el("div", { class: "scroll" }, el("table", { class: "wanted" },
		el("thead", {}, el("tr", {}, el("td"), el("th", { scope: "col" }, "Bytes"), el("th", { scope: "col" }, "CRC32"))),
		el("tbody", {}, rows.map(([what, size, crc]) => el("tr", {}, el("th", { scope: "row" }, what), el("td", {}, count(size)), el("td", { class: "hash nowrap" }, crc))))));
}

// What was checked of a BPS or UPS patch at step i, and what it did: plainly
// whether the file is the one it is for, and if not, what it is for beside
// what the file is, with the header's one click and the choice to apply it
// anyway. opening: the file of the run, taken without its header or not.
function deltastep(s, t, p, i, opening) {
	const c = s.check, ups = s.format === "ups", out = [], choices = [];
	const thefile = i > 0 ? "the file as the patches before made it" : opening.dropheader ? "the file without its first 512 bytes" : "the file";
	const Thefile = thefile[0].toUpperCase() + thefile.slice(1);
	if (t && t.figures)
		out.push(el("p", {}, ups
			? `UPS: ${plural(t.figures.hunks, "hunk")}, changing ${plural(t.figures.changed, "byte")}; ${plural(t.source.size, "byte")} in, ${count(t.target.size)} out.`
			: `BPS: ${plural(t.figures.actions, "action")}; ${plural(t.target.size, "byte")} made from ${count(t.source.size)}.`));
	if (c.file?.ok)
		out.push(el("p", { class: "ok check" }, c.file.reversed
			? `${Thefile} is this patch's output (${plural(c.file.size, "byte")}, CRC32 ${c.file.crc32}): the patch gives back its input.`
			: `${Thefile} is the one this patch is for: ${plural(c.file.size, "byte")}, CRC32 ${c.file.crc32}.`));
	else if (c.file) {
		const w = s.wanted;
		out.push(el("p", { class: p.ignore ? "warning check" : "error check", role: p.ignore ? null : "alert" }, `${Thefile} is not the one this patch is for.`),
			wantedtable([...(ups && w ? [["Its input", w.source.size, w.source.crc32], ["Its output, to undo it", w.target.size, w.target.crc32]]
				: [["The patch is for", c.file.expectedsize, c.file.expectedcrc32]]), [Thefile, c.file.size, c.file.crc32]]));
		if (c.file.headerhint && i === 0 && !opening.dropheader)
			choices.push(el("p", {}, "Without its first 512 bytes (a copier's header), it is the right one. ",
				el("button", { type: "button", "data-drop-header": "", onclick: () => dropheader(opening, p) }, "Drop the 512-byte header")));
		choices.push(...formchoices(s, p, i, opening));
	}
	if (c.result)
		out.push(el("p", { class: c.result.ok ? "ok" : "warning" }, c.result.ok
			? `The result: ${plural(c.result.size, "byte")}, CRC32 ${c.result.crc32}, as the patch says.`
			: `The result: ${plural(c.result.size, "byte")}, CRC32 ${c.result.crc32}, but the patch says ${c.result.expectedcrc32}.`));
	const skippable = c.patchok && (!c.file.ok || (c.result && !c.result.ok));
	const label = `${p.name}${p.shifted}`;
	if (s.status === 0 && p.ignore && s.message !== "")
		out.push(el("p", { class: "warning" }, "Applied anyway, its checks skipped as you chose. ",
			el("button", { type: "button", "data-ignore": "off", "aria-label": `Check ${label} again`, onclick: () => ignoring(p, false) }, "Check it again")));
	else if (s.status === 0)
		out.push(el("p", { class: "ok" }, "Applied."));
	else
		out.push(el("p", { class: "error", role: c.file && !c.file.ok ? null : "alert" }, /^(damaged|invalid):/.test(s.message) ? `This patch is ${s.message}. ` : "",
			"Nothing of it was applied, nor of the patches after it."));
	out.push(...choices);
	if (s.status !== 0 && skippable)
		out.push(el("p", {}, el("button", { type: "button", "data-ignore": "on", "aria-label": `Apply ${label} anyway, skipping its checks`,
			onclick: () => ignoring(p, true) }, "Apply it anyway"), " Its checks are skipped, and the result is likely broken: for patches stacked on purpose."));
	return out;
}

// A name out of a patch (xdelta's application header): untrusted text, its
// control characters shown as escapes.
const untrusted = (name) => nameof(name.replace(/[\u0000-\u001f\u007f-\u009f]/g, (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, "0")}`));

// What was checked of a VCDIFF (xdelta) patch at step i, and what it did:
// whether the file is the one it was made from, and if not, the window whose
// Adler-32 failed and the name of the file it was made from, with the
// choice to apply it anyway.
function vcdiffstep(s, t, p, i, opening) {
	const c = s.check, w = s.wanted, out = [];
	const thefile = i > 0 ? "the file as the patches before made it" : opening.dropheader ? "the file without its first 512 bytes" : "the file";
	const Thefile = thefile[0].toUpperCase() + thefile.slice(1);
	if (t && t.figures)
		out.push(el("p", {}, `xdelta (VCDIFF${t.compressor === "lzma" ? ", LZMA" : ""}): ${plural(t.windows.count, "window")}, ` +
			`${plural(t.figures.instructions, "instruction")}; ${plural(t.target.size, "byte")} made` +
			(t.source ? ` from bytes ${count(t.source.low)} to ${count(t.source.high)} of the file.` : ", none of them from the file.")));
	const madefrom = w?.sourcename ? el("p", { class: "check" }, "It was made from ", untrusted(w.sourcename), ...(w.targetname ? [", to make ", untrusted(w.targetname)] : []), ".") : null;
	const label = `${p.name}${p.shifted}`;
	let skippable = false;
	if (c && c.size < c.neededsize) {
		out.push(el("p", { class: "error check", role: "alert" }, `${Thefile} is not the one this patch is for: the patch reads ${plural(c.neededsize, "byte")} of it, and it has ${count(c.size)}.`), madefrom);
	} else if (c && (c.window || c.sourcedigest?.ok === false)) {
		skippable = true;
		const why = c.sourcedigest?.ok === false ? "its BLAKE3 is not the one the patch carries"
			: `window ${count(c.window.number)} of ${count(c.windows.count)} makes bytes with Adler-32 ${c.window.actualadler32}, but the patch says ${c.window.expectedadler32}`;
		out.push(el("p", { class: p.ignore ? "warning check" : "error check", role: p.ignore ? null : "alert" },
			`${Thefile} is not the one this patch is for, or the patch is damaged: ${why}.`), madefrom);
	} else if (c && s.status === 0) {
		const wd = c.windows;
		const checks = [wd.checked === 0 ? null : wd.count === 1 ? "its window's Adler-32" : wd.checked === wd.count
			? `the Adler-32s of all ${count(wd.count)} of its windows` : `the Adler-32s of ${count(wd.checked)} of its ${count(wd.count)} windows`,
		c.sourcedigest?.ok ? "the file's BLAKE3" : null].filter((x) => x !== null);
		out.push(el("p", { class: "ok check" }, checks.length > 0
			? `${Thefile} is the one this patch is for: ${checks.join(" and ")}, as the patch says.`
			: `This patch carries no checksum: ${thefile} could not be checked.`));
	}
	if (c?.targetdigest?.ok === false) {
		skippable = true;
		out.push(el("p", { class: "warning" }, "The result's BLAKE3 is not the one the patch carries."));
	}
	if (s.status === 0 && p.ignore && s.message !== "")
		out.push(el("p", { class: "warning" }, "Applied anyway, its checks skipped as you chose. ",
			el("button", { type: "button", "data-ignore": "off", "aria-label": `Check ${label} again`, onclick: () => ignoring(p, false) }, "Check it again")));
	else if (s.status === 0)
		out.push(el("p", { class: "ok" }, "Applied."));
	else
		out.push(el("p", { class: "error", role: skippable ? null : "alert" }, c === null || !skippable && !(c.size < c.neededsize) ? `This patch is refused: ${s.message}. ` : "",
			"Nothing of it was applied, nor of the patches after it."));
	if (s.headerhint && i === 0 && !opening.dropheader)
		out.push(el("p", {}, "Without its first 512 bytes (a copier's header), it is the right one. ",
			el("button", { type: "button", "data-drop-header": "", onclick: () => dropheader(opening, p) }, "Drop the 512-byte header")));
	out.push(...formchoices(s, p, i, opening));
	if (s.status !== 0 && skippable)
		out.push(el("p", {}, el("button", { type: "button", "data-ignore": "on", "aria-label": `Apply ${label} anyway, skipping its checks`,
			onclick: () => ignoring(p, true) }, "Apply it anyway"), " Its checks are skipped, and the result is likely broken: for patches stacked on purpose."));
	return out;
}

// The steps of a stack of the patches list: each IPS patch's dry run once it
// has come (tried[i]), each BPS, UPS or VCDIFF patch's checks.
function stepsview(list, steps, tried, opening) {
	const parts = steps.map((s, i) => {
		const t = tried?.[i];
		if (s.format === "nomemory")
			return el("li", {}, el("h4", {}, patchname(list[i])), el("p", { class: "error", role: "alert" },
				`What this patch makes is more than this page's memory can hold (${s.message}). Nothing of it was applied, nor of the patches after it.`));
		if (s.format === "vcdiff")
			return el("li", {}, el("h4", {}, patchname(list[i])), vcdiffstep(s, t, list[i], i, opening));
		if (s.format !== "ips")
			return el("li", {}, el("h4", {}, patchname(list[i])), deltastep(s, t, list[i], i, opening));
		const f = t?.figures, records = f && f.literals + f.runs;
		const state = s.status === 0
			? el("p", { class: "ok" }, "Applied.")
			: el("p", { class: "error", role: "alert" }, `orvane stops here: ${s.message} (status ${s.status}).` +
				(!t ? "" : records > 0
					? ` The ${plural(records, "record")} before it ${records === 1 ? "was" : "were"} applied; the rest of this patch was not.`
					: " Nothing of this patch was applied."));
		return el("li", {},
			el("h4", {}, patchname(list[i])),
			t ? el("p", {}, `${plural(records, "record")}, ${plural(f.changed, "byte")} changed; ${plural(f.oldsize, "byte")} before, ${count(f.newsize)} after; ends ${t.ending.text}.`)
				: el("p", { class: "pending" }, "Counting its records and the bytes it changed…"),
			t ? hints(t, list[i]) : null, state);
	});
	const notrun = list.slice(steps.length).map((p) => el("li", {}, el("h4", {}, patchname(p)), el("p", { class: "error" }, "Not applied.")));
	return el("ol", { class: "steps", id: "apply-steps" }, parts, notrun);
}

// The patched file is offered as soon as it is made; each patch's dry run,
// then the sums, follow. The bytes go back to the worker for their sums once
// the download has its copy. Each run applies the list as it was when it
// began, and shows nothing once a newer run has begun.
let applying = 0;
async function applyall() {
	const mine = ++applying;
	streamstop(); // stream.js: a streamed run going is replaced
	listpatches();
	const out = $("apply-out");
	const file = $("apply-file").files[0];
	if (!file || patches.length === 0) {
		fill(out, el("p", { class: "placeholder" }, !file ? "No file chosen yet." : "No patch chosen yet."));
		finished();
		return;
	}
	// What says nothing was chosen is gone once there is; a result stays,
	// greyed, until the new one.
	if (out.querySelector(":scope > p.placeholder"))
		fill(out);
	stale(out);
	const list = patches.slice();
	const done = working();
	try {
		const opening = openfile(file);
		// Choices hold for what they were made for only.
		if (opening.dropheader !== null && patches[0] !== opening.dropheader.patch)
			opening.dropheader = null;
		if (opening.form && patches[0] !== opening.form.patch)
			opening.form = null;
		for (const p of patches)
			if (p.ignore !== null && !samechoice(p.ignore, madefor(p)))
				p.ignore = null;
		const dropping = opening.dropheader !== null;
		const r = (await opening.id) === null ? await streamstack(file, list, dropping) : await call("stack", { file: await opening.id, dropheader: dropping, form: opening.form?.form ?? null,
			patches: list.map(({ name, id, ignore }) => ({ name, id, ignore: ignore !== null })) });
		if (mine !== applying)
			return;
		const failed = r.steps.findIndex((s) => s.status !== 0);
		const skipped = r.steps.findIndex((s) => s.format !== "ips" && s.status === 0 && s.message !== "");
		const last = list[list.length - 1].name;
		const beforename = dropping ? "Before, without its first 512 bytes" : "Before";
		const header = dropping
			? el("p", { class: "warning" }, "The patches are applied to the file without its first 512 bytes (a copier's header). ",
				el("button", { type: "button", "data-drop-header": "off", onclick: () => dropheader(opening, null) }, "Keep the header"))
			: formheader(opening);
		let offered;
		if (r.bytes === null)
			offered = el("p", { class: "warning", id: "apply-nothing" }, "Nothing was made: the patches stop at ", patchname(list[failed]),
				", which is not applied.");
		else if (failed >= 0)
			offered = [el("p", { class: "warning" }, "This file is only partly patched: it is what orvane leaves when it stops at ", patchname(list[failed]), ". Do not take it for the patched file."),
				download("apply", r.bytes, outputname(formname(file.name, opening), last, { partly: true, headerless: dropping }), "Download the partly patched file: ", true)];
		else if (skipped >= 0)
			offered = [el("p", { class: "warning" }, "The checks of ", patchname(list[skipped]), " were skipped: this file is likely broken, not what its author made."),
				download("apply", r.bytes, outputname(formname(file.name, opening), last, { broken: true, headerless: dropping }), "Download, likely broken: ", true)];
		else
			offered = download("apply", r.bytes, outputname(formname(file.name, opening), last, { headerless: dropping }), "Download ");
		fill(out, [
			el("h3", {}, failed >= 0 ? "What was applied, and what was not" : "What was applied"),
			header,
			stepsview(list, r.steps, null, opening),
			offered,
			sumstable(null, null, r.bytes !== null, beforename)]);
		const tried = r.tried ?? await call("tried", { run: r.run });
		if (mine !== applying)
			return;
		$("apply-steps").replaceWith(stepsview(list, r.steps, tried, opening));
		const [after, before] = r.sums ? await r.sums() : [r.bytes === null ? null : await call("sums", { bytes: r.bytes }, [r.bytes.buffer]),
			await (dropping ? opening.headerless() : opening.sums)];
		if (mine !== applying)
			return;
		$("apply-sums").replaceWith(sumstable(before, after, r.bytes !== null, beforename));
		$("apply-sums").after(identityview(before, after, beforename));
	} catch (e) {
		if (mine === applying)
			failure(out, e);
		return;
	} finally {
		done();
	}
	finished();
}

// Create: each choice (of a file or of the format) starts a run, which
// shows nothing once a newer one has begun.
let creating = 0;
const counted = { ips: "record", bps: "action", ups: "hunk" };
async function createpatch() {
	const mine = ++creating;
	const out = $("create-out");
	const [original, modified] = [$("create-original").files[0], $("create-modified").files[0]];
	const format = document.querySelector('input[name="create-format"]:checked').value;
	if (!original || !modified) {
		fill(out, el("p", {}, "Choose both files."));
		finished();
		return;
	}
	stale(out);
	const done = working();
	try {
		const [o, m] = [await bytesof(original), await bytesof(modified)];
		if (mine !== creating)
			return;
		let r;
		try {
			r = await call("create", { original: o, modified: m, format }, [o.buffer, m.buffer]);
		} catch (e) {
			if (e.name === "RangeError")
				throw e;
			throw shown("No IPS patch can make ", nameof(modified.name), " from ", nameof(original.name), `: ${e.message}. A BPS or UPS patch can: choose one above.`);
		}
		if (mine !== creating)
			return;
		const name = downloadname(modified.name.replace(/\.[^.]*$/, ""), `.${format}`);
		const what = `${format.toUpperCase()} patch of ${plural(r.patch.length, "byte")}`;
		fill(out,
			el("p", {}, r.count === 0 ? `The files are the same: the ${what} has no ${counted[format]}s.`
				: `A${format === "ips" ? "n" : ""} ${what}, ${plural(r.count, counted[format])}.`),
			download("create", r.patch, name, "Download "));
	} catch (e) {
		if (mine === creating)
			failure(out, e);
		return;
	} finally {
		done();
	}
	finished();
}
$("create-original").addEventListener("change", createpatch);
$("create-modified").addEventListener("change", createpatch);
for (const input of document.querySelectorAll('input[name="create-format"]'))
	input.addEventListener("change", createpatch);

// Show: the summary, and the records a page at a time from the worker, which
// keeps them all, for the patch of the last run (mine), which shows nothing
// once a newer one has begun.
const PAGE = 100;
let showing = 0;

// A literal's first bytes, as orvane-show lists them.
const firstbytes = (r) => [...r.first].map((b) => hex(b, 2).slice(2)).join(" ") + (r.length > r.first.length ? " …" : "");

async function showpage(mine, total, start) {
	let records;
	try {
		records = await call("page", { run: mine, start, count: PAGE });
	} catch (e) {
		if (mine === showing)
			failure($("show-records"), e);
		return;
	}
	if (mine !== showing)
		return;
	const end = start + records.length;
	const pager = () => el("div", { class: "pager" },
		el("button", { type: "button", disabled: start === 0, onclick: () => showpage(mine, total, Math.max(0, start - PAGE)) }, "Previous"),
		el("span", { class: "range" }, total ? `Records ${count(start + 1)}–${count(end)} of ${count(total)}` : "No records"),
		el("button", { type: "button", disabled: end >= total, onclick: () => showpage(mine, total, end) }, "Next"));
	const rows = records.map((r, i) => el("tr", {},
		el("td", {}, count(start + i + 1)), el("td", { class: "hash" }, offset(r.offset)), el("td", {}, r.kind),
		el("td", {}, count(r.length)), el("td", { class: "hash nowrap" }, r.kind === "run" ? hex(r.value, 2) : firstbytes(r))));
	fill($("show-records"), pager(), el("div", { class: "scroll" }, el("table", { class: "records" },
		el("thead", {}, el("tr", {}, ["#", "Offset", "Kind", "Bytes", "Value or bytes"].map((h) => el("th", { scope: "col" }, h)))),
		el("tbody", {}, rows))), records.length > 20 ? pager() : null);
	finished();
}

// A BPS or UPS patch: its header, checksums and counts, as orvane-show
// gives them, and whether orvane-apply would apply it.
function deltasummary(r) {
	const bps = r.format === "bps";
	const row = (term, ...value) => [el("dt", {}, term), el("dd", {}, ...value)];
	const damaged = r.crc32 !== null && r.crc32 !== r.storedcrc32;
	const rows = [row("Format", bps ? "BPS" : "UPS"),
		row("Patch", `${plural(r.size, "byte")}` + (r.crc32 === null ? "" : `, CRC32 ${r.crc32}` + (damaged ? `, but it says ${r.storedcrc32}: damaged` : ", as it says")))];
	if (r.source) {
		rows.push(row(bps ? "Source" : "Input", `${plural(r.source.size, "byte")}, CRC32 ${r.source.crc32}`),
			row(bps ? "Target" : "Output", `${plural(r.target.size, "byte")}, CRC32 ${r.target.crc32}`));
	}
	if (r.metadata) {
		let text = null;
		try {
			text = new TextDecoder("utf-8", { fatal: true }).decode(r.metadata);
		} catch {
			// not text: its size alone
		}
		rows.push(row("Metadata", r.metadata.length === 0 ? "none" : text === null ? `${plural(r.metadata.length, "byte")}, not UTF-8 text`
			: el("pre", { class: "metadata" }, el("bdi", {}, text))));
	}
	const f = r.figures;
	if (f && bps)
		rows.push(row("Actions", `${count(f.actions)}:`, [["source read", f.sourceread], ["target read", f.targetread], ["source copy", f.sourcecopy, "source copies"],
			["target copy", f.targetcopy, "target copies"]].flatMap(([kind, k, many]) => [el("br"), `${plural(k.actions, kind, many)}, writing ${plural(k.bytes, "byte")}`])));
	else if (f)
		rows.push(row("Hunks", `${count(f.hunks)}, changing ${plural(f.changed, "byte")}`));
	return [el("dl", { class: "summary", id: "show-delta" }, rows.flat()),
		r.status === 0
			? el("p", { class: "ok" }, "orvane-apply applies this patch to the file it is for, which it checks first.")
			: el("p", { class: "error", role: "alert" }, "orvane-apply would refuse this patch: ", damaged ? `its CRC32 is ${r.crc32}, but it says ${r.storedcrc32}: it is damaged` : r.invalid, ".")];
}

// A VCDIFF (xdelta) patch: its header, windows and instructions, as
// orvane-show gives them, and whether orvane-apply would apply it.
function vcdiffsummary(r) {
	const row = (term, ...value) => [el("dt", {}, term), el("dd", {}, ...value)];
	const rows = [row("Format", "VCDIFF (xdelta)"), row("Patch", plural(r.size, "byte"))];
	if (r.windows) {
		rows.push(row("Compression", { lzma: "LZMA", none: "none", djw: "DJW", fgk: "FGK" }[r.compressor] ?? String(r.compressor)));
		if (r.sourcename !== null)
			rows.push(row("Made from", untrusted(r.sourcename)), row("To make", untrusted(r.targetname)));
		for (const [what, d] of [["Source BLAKE3", r.sourcedigest], ["Target BLAKE3", r.targetdigest]])
			if (d)
				rows.push(row(what, el("span", { class: "hash" }, d)));
		const wd = r.windows;
		rows.push(row("Windows", `${count(wd.count)}: ${count(wd.source)} from the file, ${count(wd.target)} from the target so far; ` +
			`${wd.checked === wd.count ? "each" : count(wd.checked)} with an Adler-32; the largest ${plural(wd.largest, "byte")}`));
		rows.push(row("Reads", r.source ? `bytes ${count(r.source.low)} to ${count(r.source.high)} of the file` : "nothing of the file"),
			row("Makes", plural(r.target.size, "byte")));
	}
	const f = r.figures;
	if (f)
		rows.push(row("Instructions", `${count(f.instructions)}:`, [["add", f.add, "adds"], ["run", f.run], ["copy from the file", f.copy, "copies from the file"],
			["copy from the target", f.targetcopy, "copies from the target"]].flatMap(([kind, k, many]) => [el("br"), `${plural(k.instructions, kind, many)}, writing ${plural(k.bytes, "byte")}`])));
	return [el("dl", { class: "summary", id: "show-vcdiff" }, rows.flat()),
		r.status === 0
			? el("p", { class: "ok" }, r.windows.checked > 0 ? "orvane-apply applies this patch, checking each window as it goes." : "orvane-apply applies this patch; it carries no checksum.")
			: el("p", { class: "error", role: "alert" }, "orvane-apply would refuse this patch: ", r.invalid, ".")];
}

$("show-patch").addEventListener("change", async (e) => {
	const mine = ++showing;
	const out = $("show-out");
	const file = e.target.files[0];
	if (!file) {
		fill(out);
		finished();
		return;
	}
	stale(out);
	const done = working();
	try {
		const patch = await bytesof(file);
		if (mine !== showing)
			return;
		const r = await call("show", { patch, run: mine }, [patch.buffer]);
		if (mine !== showing)
			return;
		if (r.format !== undefined) {
			fill(out, el("h3", {}, nameof(file.name)), r.format === "vcdiff" ? vcdiffsummary(r) : deltasummary(r));
			finished();
			return;
		}
		const f = r.figures;
		fill(out,
			el("h3", {}, nameof(file.name)),
			el("dl", { class: "summary" },
				el("dt", {}, "Records"), el("dd", {}, `${count(r.count)}: ${plural(f.literals, "literal")}, ${plural(f.runs, "run")}`),
				el("dt", {}, "Ends"), el("dd", { id: "show-ends" }, r.ending.text),
				el("dt", {}, "Bytes written"), el("dd", {}, f.written ? `${count(f.written)}, from ${offset(f.lowest)} to ${offset(f.highest)}` : "none"),
				el("dt", {}, "Overlaps"), el("dd", {}, f.overlaps ? `${plural(f.overlaps, "record")} ${f.overlaps === 1 ? "writes" : "write"} over bytes an earlier one wrote` : "none")),
			!r.ending.whole
				? el("p", { class: "error", role: "alert" }, `orvane would not apply this patch whole: ${r.ending.text}.`) : null,
			el("div", { id: "show-records" }));
		await showpage(mine, r.count, 0);
	} catch (err) {
		if (mine === showing)
			failure(out, err);
	} finally {
		done();
	}
});

// The patches each chooser offers: the library's formats' extensions.
Promise.all([orvane.version(), orvane.formats()]).then(([v, formats]) => {
	$("version").textContent = `Orvane ${v}: liborvane in WebAssembly, in a worker of this page.`;
	const accept = [...formats.flatMap((f) => f.extensions), ".zip", ".7z", ".gz", "application/octet-stream"].join(","); // archives: archive.js
	for (const id of ["apply-patches", "show-patch"])
		$(id).accept = accept;
	document.body.dataset.ready = "1";
});
applyall();
