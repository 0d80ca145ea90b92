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

// "game.sfc" gives "game (patched).sfc".
function named(name, what) {
	const dot = name.lastIndexOf(".");
	const ext = dot > 0 && utf8(name.slice(dot)) <= 32 ? name.slice(dot) : "";
	return downloadname(name.slice(0, name.length - ext.length), ` (${what})${ext}`);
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

// Apply: the file, and the patches in the order they are applied; a shifted
// patch takes its place in the list. Each is held in the worker, by number,
// and is named by its file's name and what was done to it since (shifted).
// The buttons act on the patch they were drawn for, wherever it now is.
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

// The file chosen, held in the worker, and its sums, counted once; read
// again when chosen again, or when the last reading failed.
let opened = null;
function openfile(file) {
	if (opened?.file !== file) {
		if (opened)
			opened.id.then(drop, () => {});
		const id = hold(file);
		opened = { file, id, sums: id.then((id) => call("sums", { id })) };
		opened.sums.catch(() => {});
		const mine = opened;
		id.catch(() => {
			if (opened === mine)
				opened = null;
		});
	}
	return opened;
}

$("apply-file").addEventListener("change", () => applyall());
$("apply-patches").addEventListener("change", async (e) => {
	const files = [...e.target.files];
	e.target.value = "";
	try {
		for (const file of files)
			patches.push({ name: file.name, shifted: "", id: await hold(file) });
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
		patches[at] = { name: p.name, shifted: p.shifted + by, id };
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

// The sums of the file before and after; after, or both, may be still to come.
function sumstable(before, after) {
	const row = (what, s) => el("tr", {}, el("th", { scope: "row" }, what),
		s ? [el("td", {}, count(s.size)), el("td", { class: "hash nowrap" }, s.crc32), el("td", { class: "hash" }, s.sha1)]
			: el("td", { colspan: "3" }, "Counting…"));
	return el("div", { class: "scroll", id: "apply-sums" }, el("table", { class: "sums" },
		el("thead", {}, el("tr", {}, el("td"), el("th", { scope: "col" }, "Bytes"), el("th", { scope: "col" }, "CRC32"), el("th", { scope: "col" }, "SHA-1"))),
		el("tbody", {}, row("Before", before), row("After", after))));
}

// The steps of a stack of the patches list: each patch's dry run once it
// has come (tried[i]).
function stepsview(list, steps, tried) {
	const parts = steps.map((s, i) => {
		const t = tried?.[i], f = t?.figures, records = f && f.literals + f.runs;
		const state = s.status === 0
			? el("p", { class: "ok" }, "Applied.")
			: el("p", { class: "error", role: "alert" }, `orvane stops here: ${s.message} (status ${s.status}).` +
				(!t ? "" : records > 0
					? ` The ${plural(records, "record")} before it ${records === 1 ? "was" : "were"} applied; the rest of this patch was not.`
					: " Nothing of this patch was applied."));
		return el("li", {},
			el("h4", {}, patchname(list[i])),
			t ? el("p", {}, `${plural(records, "record")}, ${plural(f.changed, "byte")} changed; ${count(f.oldsize)} bytes before, ${count(f.newsize)} after; ends ${t.ending.text}.`)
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
	listpatches();
	const out = $("apply-out");
	const file = $("apply-file").files[0];
	if (!file || patches.length === 0) {
		fill(out, el("p", {}, !file ? "No file chosen yet." : "No patch chosen yet."));
		finished();
		return;
	}
	stale(out);
	const list = patches.slice();
	const done = working();
	try {
		const opening = openfile(file);
		const r = await call("stack", { file: await opening.id, patches: list.map(({ name, id }) => ({ name, id })) });
		if (mine !== applying)
			return;
		const failed = r.steps.findIndex((s) => s.status !== 0);
		const name = named(file.name, failed >= 0 ? "partly patched" : "patched");
		fill(out, [
			el("h3", {}, failed >= 0 ? "What was applied, and what was not" : "What was applied"),
			stepsview(list, r.steps, null),
			failed >= 0
				? [el("p", { class: "warning" }, "This file is only partly patched: it is what orvane leaves when it stops at ", patchname(list[failed]), ". Do not take it for the patched file."),
					download("apply", r.bytes, name, "Download the partly patched file: ", true)]
				: download("apply", r.bytes, name, "Download "),
			sumstable(null, null)]);
		const tried = await call("tried", { run: r.run });
		if (mine !== applying)
			return;
		$("apply-steps").replaceWith(stepsview(list, r.steps, tried));
		const after = await call("sums", { bytes: r.bytes }, [r.bytes.buffer]);
		const before = await opening.sums;
		if (mine !== applying)
			return;
		$("apply-sums").replaceWith(sumstable(before, after));
	} catch (e) {
		if (mine === applying)
			failure(out, e);
		return;
	} finally {
		done();
	}
	finished();
}

// Create: each choice starts a run, which shows nothing once a newer one
// has begun.
let creating = 0;
async function createpatch() {
	const mine = ++creating;
	const out = $("create-out");
	const [original, modified] = [$("create-original").files[0], $("create-modified").files[0]];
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
			r = await call("create", { original: o, modified: m }, [o.buffer, m.buffer]);
		} catch (e) {
			throw shown("No patch can make ", nameof(modified.name), " from ", nameof(original.name), `: ${e.message}.`);
		}
		if (mine !== creating)
			return;
		const name = downloadname(modified.name.replace(/\.[^.]*$/, ""), ".ips");
		fill(out,
			el("p", {}, r.records === 0 ? "The files are the same: the patch has no records." : `A patch of ${plural(r.patch.length, "byte")}, ${plural(r.records, "record")}.`),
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
		const f = r.figures;
		fill(out,
			el("h3", {}, nameof(file.name)),
			el("dl", { class: "summary" },
				el("dt", {}, "Records"), el("dd", {}, `${count(r.count)}: ${plural(f.literals, "literal")}, ${plural(f.runs, "run")}`),
				el("dt", {}, "Ends"), el("dd", { id: "show-ends" }, r.ending.text),
				el("dt", {}, "Bytes written"), el("dd", {}, f.written ? `${count(f.written)}, from ${offset(f.lowest)} to ${offset(f.highest)}` : "none"),
				el("dt", {}, "Overlaps"), el("dd", {}, f.overlaps ? `${plural(f.overlaps, "record")} ${f.overlaps === 1 ? "writes" : "write"} over bytes an earlier one wrote` : "none")),
			r.ending.how === "truncated" || r.ending.how === "refused" || r.ending.how === "notips"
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

orvane.version().then((v) => {
	$("version").textContent = `Orvane ${v}: liborvane in WebAssembly, in a worker of this page.`;
	document.body.dataset.ready = "1";
});
applyall();
