// liborvane in WebAssembly: apply and list IPS, BPS, UPS and VCDIFF patches,
// create IPS, BPS and UPS ones, and shift IPS patches, in memory, by the
// rules of the orvane commands. A plain ES module, for a page, a Web
// Worker and Node 18 or later; it uses only WebAssembly, atob and TextDecoder,
// and makes no request: the module's bytes come embedded in orvane-wasm.js.
import embedded from "./orvane-wasm.js";

const OK = 0;
const ENOMEM = -2;
const ESHIFT = -3;
const ECREATE = -4;
const EFORMAT = -5, EINVALID = -6, EDAMAGED = -7, EWRONGFILE = -8, ETARGET = -9;
const EUNSUPPORTED = -10, EINCOMPLETE = -11;
const IGNORECHECKSUMS = 1;
const LASTSTART = 0xffffff;
const REACH = 0xffffff + 0xffff;
const LARGE = 2 ** 30;

const endings = ["reading", "atmarker", "atend", "truncated", "refused", "notips"];
const compressors = { 0: "none", 1: "djw", 2: "lzma", 16: "fgk" }; // a VCDIFF header's second compressor

// The fields of the library's structures that orvane.js reads, by struct; the
// module names its own (web/layout.c), which must be the same, in this order.
const structures = {
	record: ["offset", "length", "run", "value", "data"],
	result: ["ending", "status", "records", "size", "refusedsize", "message"],
	figures: ["literals", "runs", "overlaps", "written", "lowest", "highest", "dryrun",
		"oldsize", "newsize", "changed", "gaps", "firstgap", "gapat", "gapend", "headerhint"],
	delta: ["sourcesize", "targetsize", "metadatasize", "metadata", "sourcecrc", "targetcrc", "patchcrc", "actualpatchcrc"],
	deltafigures: ["actions", "bytes", "hunks", "changed"],
	check: ["patchok", "reversed", "sourceok", "expectedsize", "expectedcrc", "actualsize", "actualcrc", "headerhint",
		"targetsize", "targetchecked", "targetok", "targetcrc", "actualtargetcrc", "message"],
	vcdiff_info: ["version", "indicator", "compressor", "hasappheader", "appheader", "appheadersize", "targetname",
		"sourcename", "targetnamesize", "sourcenamesize", "hassourcedigest", "hastargetdigest", "sourcedigest",
		"targetdigest", "windows", "sourcewindows", "targetwindows", "checkedwindows", "largestwindow",
		"largestsegment", "readssource", "sourcelow", "sourcehigh", "targetsize", "memory"],
	vcdiff_figures: ["instructions", "bytes"],
	vcdiff_check: ["sourcechecked", "sourceok", "alreadypatched", "neededsize", "window", "expectedadler",
		"actualadler", "targetchecked", "targetok", "written", "memory", "message"],
};

// Errors this file throws on purpose, which leave the instance as it was.
// Any other error out of a call (a trap, memory that the library could not
// have) may leave the library's state half changed: that instance is dropped,
// and the next call starts a new one.
const clean = new WeakSet();
const refusal = (e) => {
	clean.add(e);
	return e;
};
const nomemory = (what) => new RangeError(`orvane: out of memory: ${what}`);

let compiled = null, current = null;

function compile() {
	compiled ??= (() => {
		const text = atob(embedded);
		const bytes = new Uint8Array(text.length);
		for (let i = 0; i < text.length; i++)
			bytes[i] = text.charCodeAt(i);
		return WebAssembly.compile(bytes);
	})();
	return compiled;
}

async function instantiate() {
	const module = await compile();
	const instance = { broken: false, nomemory: null };
	// wasi-libc's stdio comes in with printf and libc++'s abort message; the
	// library never writes to a stream, so each call the module imports only
	// has to say it is not there.
	const imports = {};
	for (const { module: from, name } of WebAssembly.Module.imports(module)) {
		imports[from] ??= {};
		imports[from][name] = () => 52; // ENOSYS
	}
	// The module's operator new, when memory cannot be had (web/memory.cpp):
	// the exception ends the call, through the module's frames.
	streamimports(imports.orvane ??= {}, instance);
	imports.orvane.nomemory = (n) => {
		throw (instance.nomemory = nomemory(`the library asked for ${n >>> 0} bytes, which the module's memory ` +
			`(${Math.floor(instance.w.memory.buffer.byteLength / 2 ** 20)} MiB) could not give`));
	};
	const w = (await WebAssembly.instantiate(module, imports)).exports;
	instance.w = w;
	w._initialize?.();
	instance.structs = layoutof(w);
	instance.formats = formatsof(w);
	return instance;
}

// The formats the library reads, from the library: each one's number
// (orvane_format's value) is its place in the list, from 1.
function formatsof(w) {
	const string = (p) => {
		const bytes = new Uint8Array(w.memory.buffer, p >>> 0);
		return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
	};
	const list = [];
	for (let f = 1; f <= w.orvane_formats(); f++)
		list.push({ id: string(w.orvane_format_id(f)), name: string(w.orvane_format_name(f)),
			extensions: string(w.orvane_format_extensions(f)).split(" ") });
	return list;
}

// Each structure's size and its fields' offsets, from the module, once its
// list of fields is known to be orvane.js's.
function layoutof(w) {
	const bytes = new Uint8Array(w.memory.buffer, w.orvane_wasm_layoutnames());
	const names = new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
	const want = Object.entries(structures).map(([name, fields]) => `\n${name} ${fields.join(" ")}`).join("");
	if (names !== want)
		throw new Error(`orvane: the module's structures are not those orvane.js reads: ${JSON.stringify(names)}, not ${JSON.stringify(want)}`);
	const count = Object.values(structures).reduce((n, fields) => n + 1 + fields.length, 0);
	const layout = new Uint32Array(w.memory.buffer, w.orvane_wasm_layout(), count).slice();
	let at = 0;
	const structs = {};
	for (const [name, fields] of Object.entries(structures)) {
		const s = { sizeof: layout[at++] };
		for (const field of fields)
			s[field] = layout[at++];
		structs[name] = s;
	}
	return structs;
}

// The instance, started again once a call has left it broken; a call that
// was waiting for it when another broke it takes the new one.
async function load() {
	for (;;) {
		const loading = (current ??= instantiate());
		const instance = await loading;
		if (!instance.broken) {
			instance.from = loading;
			return instance;
		}
		if (current === loading)
			current = null;
	}
}

// The intrinsic getters, which a look-alike object or an own property cannot
// answer for: they read the internal slots, in any realm.
const getter = (prototype, key) => Object.getOwnPropertyDescriptor(prototype, key).get;
const TypedArray = Object.getPrototypeOf(Uint8Array.prototype);
const typedname = getter(TypedArray, Symbol.toStringTag);
const typed = [getter(TypedArray, "buffer"), getter(TypedArray, "byteOffset"), getter(TypedArray, "byteLength")];
const dataview = [getter(DataView.prototype, "buffer"), getter(DataView.prototype, "byteOffset"), getter(DataView.prototype, "byteLength")];
const bufferlength = getter(ArrayBuffer.prototype, "byteLength");

function read(getters, x) {
	try {
		return getters.map((get) => get.call(x));
	} catch {
		return null;
	}
}

// A Uint8Array of this realm over the bytes x holds: x must be an ArrayBuffer
// or a view of one (a typed array of any kind, or a DataView), and not
// detached. It is made here, so that its length is the bytes'.
function bytesof(x, name) {
	let view;
	if (typedname.call(x) !== undefined)
		view = read(typed, x);
	else if (read(dataview.slice(0, 1), x) !== null)
		view = read(dataview, x) ?? [dataview[0].call(x), 0, 0]; // its offset is not given once detached
	else if (read([bufferlength], x) !== null)
		view = [x, 0, bufferlength.call(x)];
	else
		throw refusal(new TypeError(`${name} must be a Uint8Array, an ArrayBuffer or a view of one`));
	try {
		return new Uint8Array(...view);
	} catch {
		throw refusal(new TypeError(`${name}'s buffer is detached: its bytes were handed on elsewhere`));
	}
}

// A call's memory in the module: taken as it goes, all given back at the end,
// whatever happens.
class Heap {
	constructor(w) {
		this.w = w;
		this.held = [];
	}
	// n is a number, or a bigint from a patch's header.
	alloc(n) {
		// malloc takes 32 bits: 2^32 bytes would reach it as 0.
		if (n >= 2 ** 32)
			throw refusal(nomemory(`the module's memory cannot hold ${n} bytes (it is at most 4 GiB)`));
		const size = Math.max(Number(n), 1);
		let p = this.w.malloc(size) >>> 0;
		if (p === 0 && size > LARGE)
			p = this.large(size);
		if (p === 0)
			throw refusal(nomemory(`cannot have ${n} bytes of the module's memory, which has ` +
				`${Math.floor(this.w.memory.buffer.byteLength / 2 ** 20)} MiB and can grow to no more than 4 GiB`));
		this.held.push(p);
		return p;
	}
	// wasi-libc's malloc grows the memory by less than 2 GiB at a time, and
	// refuses a block that needs more than its free space and that. So its
	// free space is grown first, by blocks taken and given back: 1 GiB each,
	// then halves of that down to 1 MiB, until the block fits or the memory
	// is full.
	large(size) {
		const pieces = [];
		for (let grown = 0, piece = LARGE; grown < size && piece >= 2 ** 20;) {
			const p = this.w.malloc(piece) >>> 0;
			if (p === 0) {
				piece /= 2;
				continue;
			}
			pieces.push(p);
			grown += piece;
		}
		for (const piece of pieces.reverse())
			this.w.free(piece);
		return this.w.malloc(size) >>> 0;
	}
	put(bytes) {
		const p = this.alloc(bytes.length);
		this.u8().set(bytes, p);
		return p;
	}
	free() {
		for (const p of this.held)
			this.w.free(p);
		this.held = [];
	}
	// The views go stale whenever the memory grows, so each use takes a new one.
	u8() {
		return new Uint8Array(this.w.memory.buffer);
	}
	view() {
		return new DataView(this.w.memory.buffer);
	}
	text(p, n) {
		const bytes = this.u8().subarray(p, p + n);
		const end = bytes.indexOf(0);
		return new TextDecoder().decode(end < 0 ? bytes : bytes.subarray(0, end));
	}
}

// The instance once loaded, until a call breaks it.
let ready = null;

// take reads the call's inputs, now, in the call's synchronous part, so that
// nothing done to them after the call returns is seen: with an instance
// loaded, the whole call is made now, straight from them; before, they are
// copied, and the call is made once the instance is there.
function withheap(take, work) {
	if (streaming !== null)
		return Promise.reject(refusal(new Error("orvane: applyStream is already running: its callbacks may not call orvane")));
	const inputs = take();
	if (ready !== null && !ready.broken)
		return Promise.resolve(run(ready, inputs, work));
	const copies = inputs.map((x) => (x === null ? null : x.slice()));
	return load().then((instance) => run((ready = instance), copies, work));
}

function run(instance, inputs, work) {
	const heap = new Heap(instance.w);
	try {
		return work(instance.w, heap, instance.structs, instance.formats, ...inputs);
	} catch (e) {
		if (clean.has(e))
			throw e;
		instance.broken = true;
		if (current === instance.from)
			current = null;
		if (ready === instance)
			ready = null;
		if (e === instance.nomemory)
			throw e;
		throw new Error(`orvane: the module failed (${e?.name}: ${e?.message}); the next call starts a new one`, { cause: e });
	} finally {
		if (!instance.broken)
			heap.free();
	}
}

// An error status of the library, other than a refusal with its message.
function failure(rc) {
	if (rc === ENOMEM)
		return refusal(nomemory("the library could not have the memory it needed"));
	return refusal(new Error(`orvane: the library refused the call (status ${rc})`));
}

function u64(view, p) {
	return Number(view.getBigUint64(p, true));
}

// A size or a count that a patch's header gives: a number, or past 2^53 - 1,
// where a number would round it, a bigint.
function exact(view, p) {
	const n = view.getBigUint64(p, true);
	return n <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(n) : n;
}

// A CRC32 as the commands print one.
const crchex = (n) => (n >>> 0).toString(16).toUpperCase().padStart(8, "0");

function endingtext(w, heap, ending, accepted, trailing, refusedsize) {
	const room = 128;
	const p = heap.alloc(room);
	const n = w.orvane_ips_ending_text(ending, accepted, trailing, refusedsize, p, room) >>> 0;
	if (n < room)
		return heap.text(p, room);
	const more = heap.alloc(n + 1);
	w.orvane_ips_ending_text(ending, accepted, trailing, refusedsize, more, n + 1);
	return heap.text(more, n + 1);
}

/** The library's version, such as "1.0". */
export async function version() {
	return withheap(() => [], (w, heap) => heap.text(w.orvane_version() >>> 0, 64));
}

/** The formats the library reads, in its order: each one's id ("ips"), name
 * ("IPS") and the extensions its patches are named with (the usual first). */
export async function formats() {
	return withheap(() => [], (w, heap, structs, known) => known.map(({ id, name, extensions }) => ({ id, name, extensions: extensions.slice() })));
}

// The formats' names as the commands list them: "IPS, BPS, UPS or VCDIFF".
const namelist = (known) => known.map((f, i) => (i === 0 ? "" : i === known.length - 1 ? " or " : ", ") + f.name).join("");

// A patch's format, as the library tells it from its first bytes; null for
// none (orvane reads such bytes as an IPS patch that is not one).
const formatof = (w, known, pp, n) => known[w.orvane_detect(pp, n) - 1]?.id ?? null;

// A file's forms, by orvane_form's values: the file as it is, then the
// others (lib/orvane.h).
const forms = [null, "dropcopier", "addcopier", "dropines", "z64", "v64", "n64"];

// The file taken to form before the patch, as orvane-apply --drop-header,
// --add-header and --byteswap do.
function convert(w, heap, file, form) {
	const f = forms.indexOf(form);
	const capacity = file.length + 512;
	const p = heap.alloc(capacity);
	heap.u8().set(file, p);
	const size = heap.alloc(4);
	if (w.orvane_form_convert(f, p, file.length, capacity, size) !== OK)
		throw refusal(new RangeError(`orvane: the file cannot be taken ${heap.text(w.orvane_form_text(f) >>> 0, 128)}`));
	return heap.u8().slice(p, p + heap.view().getUint32(size, true));
}

// After a failed check of the file: the other form that is the one the
// patch is for, with the library's words for it, or null.
function otherform(w, heap, pp, patchsize, fp, filesize) {
	const found = heap.alloc(4);
	const rc = w.orvane_form_find(pp, patchsize, fp, filesize, found);
	if (rc !== OK)
		throw failure(rc);
	const f = heap.view().getInt32(found, true);
	return f === 0 ? null : { form: forms[f], text: heap.text(w.orvane_form_text(f) >>> 0, 128) };
}

/** Applies patch to a copy of file: an IPS patch as orvane applies it to the
 * file, a BPS or UPS patch as orvane-apply does, checked. */
export async function apply(file, patch, options) {
	if (options !== undefined && options !== null && typeof options !== "object")
		throw new TypeError("options must be an object, such as { ignoreChecksums: true }");
	const flags = options?.ignoreChecksums ? IGNORECHECKSUMS : 0;
	const form = options?.form ?? null;
	if (form !== null && !forms.includes(form))
		throw new TypeError(`form must be one of ${forms.slice(1).map((f) => JSON.stringify(f)).join(", ")}, not ${typeof form === "string" ? JSON.stringify(form) : String(form)}`);
	return withheap(() => [bytesof(file, "file"), bytesof(patch, "patch")], (w, heap, structs, known, file, patch) => {
		if (form !== null)
			file = convert(w, heap, file, form);
		const pp = heap.put(patch);
		const format = formatof(w, known, pp, patch.length);
		if (format === "bps" || format === "ups")
			return applydelta(w, heap, structs, format, file, pp, patch.length, flags, form === null);
		if (format === "vcdiff")
			return applyvcdiff(w, heap, structs, file, pp, patch.length, flags, form === null);
		const { result } = structs;
		const capacity = Number(w.orvane_ips_patched_size(BigInt(file.length), pp, patch.length));
		const buf = heap.alloc(capacity);
		heap.u8().set(file, buf);
		const res = heap.alloc(result.sizeof);
		const rc = w.orvane_ips_apply(buf, file.length, capacity, pp, patch.length, res);
		if (rc !== OK)
			throw failure(rc);
		const view = heap.view();
		const size = u64(view, res + result.size);
		return {
			bytes: heap.u8().slice(buf, buf + size),
			status: view.getInt32(res + result.status, true),
			message: heap.text(res + result.message, result.sizeof - result.message),
		};
	});
}

// The file checked, and the result made and checked, into memory sized by
// the patch's header only once the file is the right one (or the check is
// skipped) and the patch keeps its format's rules, and only when the module
// can hold it.
function applydelta(w, heap, { check, deltafigures }, format, file, pp, patchsize, flags, tryforms) {
	const fp = heap.put(file);
	const cp = heap.alloc(check.sizeof);
	let rc = w.orvane_delta_check(pp, patchsize, fp, file.length, flags, cp);
	let target = 0, size = 0;
	if (rc === OK) {
		const room = check.sizeof - check.message;
		rc = w.orvane_delta_survey(pp, patchsize, heap.alloc(deltafigures.sizeof), cp + check.message, room);
	}
	if (rc === OK) {
		const wanted = heap.view().getBigUint64(cp + check.targetsize, true);
		target = heap.alloc(wanted);
		size = Number(wanted);
		rc = w.orvane_delta_apply(pp, patchsize, fp, file.length, target, size, flags, cp);
	}
	if (rc !== OK && ![EINVALID, EDAMAGED, EWRONGFILE, ETARGET].includes(rc))
		throw failure(rc);
	// With the checks skipped, what they found: the result's, else the file's.
	let message = heap.text(cp + check.message, check.sizeof - check.message);
	const room = check.sizeof - check.message;
	const why = heap.alloc(room);
	for (const skipped of [ETARGET, EWRONGFILE]) {
		if (rc === OK && message === "" && w.orvane_delta_why(cp, skipped, why, room) > 0)
			message = heap.text(why, room);
	}
	return {
		bytes: rc === OK ? heap.u8().slice(target, target + size) : null,
		status: rc === OK ? 0 : 1,
		message,
		format,
		check: checkof(heap.view(), cp, check),
		otherform: rc === EWRONGFILE && tryforms ? otherform(w, heap, pp, patchsize, fp, file.length) : null,
	};
}

// What orvane_delta_check and orvane_delta_apply checked, each part null
// when it was not reached.
function checkof(view, p, c) {
	const yes = (field) => view.getInt32(p + c[field], true) !== 0;
	const crc = (field) => crchex(view.getUint32(p + c[field], true));
	const size = (field) => exact(view, p + c[field]);
	return {
		patchok: yes("patchok"),
		file: !yes("patchok") ? null : {
			ok: yes("sourceok"), reversed: yes("reversed"), size: size("actualsize"), crc32: crc("actualcrc"),
			expectedsize: size("expectedsize"), expectedcrc32: crc("expectedcrc"), headerhint: yes("headerhint"),
		},
		result: !yes("targetchecked") ? null : {
			size: size("targetsize"), crc32: crc("actualtargetcrc"), expectedcrc32: crc("targetcrc"), ok: yes("targetok"),
		},
	};
}

function figuresof(view, p, f) {
	const figures = {};
	for (const name of structures.figures) {
		if (name === "dryrun" || name === "headerhint")
			figures[name] = view.getInt32(p + f[name], true) !== 0;
		else if (["lowest", "highest", "gapat", "gapend"].includes(name))
			figures[name] = view.getUint32(p + f[name], true);
		else
			figures[name] = u64(view, p + f[name]);
	}
	return figures;
}

/** Lists a patch's records and what it does; with file, tries it there. */
export async function show(patch, file) {
	return survey(patch, file, true);
}

/** What show() says of a patch but its list of records: much faster on a
 * patch of a million records. */
export async function summary(patch, file) {
	return survey(patch, file, false);
}

function survey(patch, file, list) {
	const take = () => [bytesof(patch, "patch"), file === undefined || file === null ? null : bytesof(file, "file")];
	return withheap(take, (w, heap, structs, known, patch, file) => {
		const { record, figures } = structs;
		const pp = heap.put(patch);
		const format = formatof(w, known, pp, patch.length);
		if (format === "bps" || format === "ups")
			return showdelta(w, heap, structs, format, patch, pp, file);
		if (format === "vcdiff")
			return showvcdiff(w, heap, structs, patch, pp, file);
		const reader = w.orvane_ips_reader_new() >>> 0;
		const survey = w.orvane_ips_survey_new(file ? 1 : 0) >>> 0;
		try {
			if (reader === 0 || survey === 0)
				throw refusal(nomemory("cannot have memory for the survey"));
			if (file)
				tryon(w, heap, survey, file);
			w.orvane_ips_reader_feed(reader, pp, patch.length, 1);
			const rec = heap.alloc(record.sizeof);
			let records = null;
			if (list)
				records = listrecords(w, reader, survey, rec, record, file !== null, patch, pp);
			else if (w.orvane_wasm_survey(reader, survey, rec) !== OK)
				throw refusal(nomemory("cannot have memory for the file's new bytes"));
			const ending = w.orvane_ips_reader_ending(reader);
			// Bytes of no format: orvane-show names every format they are not.
			const text = endings[ending] === "notips" ? `not an ${namelist(known)} patch`
				: endingtext(w, heap, ending, w.orvane_ips_reader_accepted(reader), w.orvane_ips_reader_trailing(reader), w.orvane_ips_reader_refused_size(reader));
			const fp = heap.alloc(figures.sizeof);
			w.orvane_ips_survey_figures(survey, fp);
			const shown = { ending: { how: endings[ending], text, whole: w.orvane_ips_whole(ending) === 1 }, figures: figuresof(heap.view(), fp, figures) };
			return records ? { records, ...shown } : shown;
		} finally {
			w.orvane_ips_reader_free(reader);
			w.orvane_ips_survey_free(survey);
		}
	});
}

// What orvane-show shows of a BPS or UPS patch, and with a file, which file it
// is and, when orvane-apply would make a result, that result's size and CRC32.
function showdelta(w, heap, { delta, deltafigures, check }, format, patch, pp, file) {
	const room = check.sizeof - check.message; // the library's longest message
	const why = heap.alloc(room);
	const dp = heap.alloc(delta.sizeof);
	const shown = { format, size: patch.length, crc32: null, storedcrc32: null, source: null, target: null, metadata: null,
		figures: null, invalid: "" };
	const readable = w.orvane_delta_read(pp, patch.length, dp, why, room) === OK;
	let intact = false;
	if (!readable) {
		shown.invalid = heap.text(why, room);
	} else {
		const view = heap.view();
		const crc = (field) => crchex(view.getUint32(dp + delta[field], true));
		Object.assign(shown, {
			crc32: crc("actualpatchcrc"), storedcrc32: crc("patchcrc"),
			source: { size: exact(view, dp + delta.sourcesize), crc32: crc("sourcecrc") },
			target: { size: exact(view, dp + delta.targetsize), crc32: crc("targetcrc") },
		});
		intact = shown.crc32 === shown.storedcrc32;
		if (format === "bps") {
			const at = view.getUint32(dp + delta.metadata, true) - pp;
			shown.metadata = patch.slice(at, at + u64(view, dp + delta.metadatasize)); // inside the patch
		}
		const fp = heap.alloc(deltafigures.sizeof);
		if (w.orvane_delta_survey(pp, patch.length, fp, why, room) === OK)
			shown.figures = deltafiguresof(heap.view(), fp, deltafigures, format);
		else
			shown.invalid = heap.text(why, room);
	}
	const applicable = intact && shown.figures !== null;
	if (file === null)
		return { ...shown, status: applicable ? 0 : 1 };
	const tried = trydelta(w, heap, check, format, pp, patch.length, file, readable && intact, applicable);
	return { ...shown, status: applicable && tried.message === "" ? 0 : 1, file: tried };
}

function deltafiguresof(view, p, f, format) {
	if (format === "ups")
		return { hunks: exact(view, p + f.hunks), changed: exact(view, p + f.changed) };
	const kind = (k) => ({ actions: exact(view, p + f.actions + 8 * k), bytes: exact(view, p + f.bytes + 8 * k) });
	const figures = { sourceread: kind(0), targetread: kind(1), sourcecopy: kind(2), targetcopy: kind(3) };
	// Each kind's count is below the patch's size, and so is their sum.
	return { actions: Object.values(figures).reduce((n, k) => n + k.actions, 0), ...figures };
}

// Which file it is; and for the right one, when the patch can be applied,
// the result, made in memory and checked, as orvane-apply would.
function trydelta(w, heap, check, format, pp, patchsize, file, checkable, applicable) {
	const fp = heap.put(file);
	const tried = { size: file.length, crc32: crchex(w.orvane_crc32(0, fp, file.length)), is: null, headerhint: false,
		otherform: null, result: null, message: "" };
	if (!checkable)
		return tried;
	const cp = heap.alloc(check.sizeof);
	const message = () => heap.text(cp + check.message, check.sizeof - check.message);
	const rc = w.orvane_delta_check(pp, patchsize, fp, file.length, 0, cp);
	const view = heap.view();
	if (rc === EWRONGFILE) {
		const headerhint = view.getInt32(cp + check.headerhint, true) !== 0;
		return { ...tried, is: "neither", headerhint, otherform: headerhint ? null : otherform(w, heap, pp, patchsize, fp, file.length),
			message: message() };
	}
	if (rc !== OK)
		throw failure(rc);
	tried.is = format === "bps" ? "source" : view.getInt32(cp + check.reversed, true) !== 0 ? "output" : "input";
	if (!applicable)
		return tried;
	const wanted = view.getBigUint64(cp + check.targetsize, true);
	let target;
	try {
		target = heap.alloc(wanted);
	} catch (e) {
		if (!(clean.has(e) && e instanceof RangeError))
			throw e;
		return { ...tried, message: `the result has ${wanted} bytes, more than the module's memory can hold` };
	}
	const applied = w.orvane_delta_apply(pp, patchsize, fp, file.length, target, Number(wanted), 0, cp);
	if (applied === EINVALID)
		return { ...tried, message: message() };
	if (applied !== OK && applied !== ETARGET)
		throw failure(applied);
	tried.result = checkof(heap.view(), cp, check).result;
	tried.message = message();
	return tried;
}

// The file for a dry run. Only the bytes that records can reach are kept;
// the rest is counted.
function tryon(w, heap, survey, file) {
	const block = 1 << 20;
	const bp = heap.alloc(block);
	for (let at = 0; at < file.length; at += block) {
		const piece = file.subarray(at, Math.min(at + block, file.length));
		if (at < REACH)
			heap.u8().set(piece, bp);
		if (w.orvane_ips_survey_file(survey, bp, piece.length) !== OK)
			throw refusal(nomemory("cannot have memory for the file"));
	}
}

// The records, each literal with a view of its bytes in one copy of the
// patch: the whole patch is fed at once, so the reader points into it.
function listrecords(w, reader, survey, rec, record, dryrun, patch, pp) {
	const records = [];
	const copy = patch.slice();
	let buffer = null, u32 = null, u8 = null;
	const offset = record.offset >> 2, length = record.length >> 2, run = record.run >> 2, data = record.data >> 2;
	while (w.orvane_ips_reader_next(reader, rec) === 1) {
		const changes = w.orvane_ips_survey_record(survey, rec);
		if (changes < 0n)
			throw refusal(nomemory("cannot have memory for the file's new bytes"));
		if (buffer !== w.memory.buffer) {
			buffer = w.memory.buffer;
			u32 = new Uint32Array(buffer);
			u8 = new Uint8Array(buffer);
		}
		const at = rec >> 2;
		let r;
		if (u32[at + run] !== 0) {
			r = { offset: u32[at + offset], kind: "run", length: u32[at + length], value: u8[rec + record.value] };
		} else {
			const from = u32[at + data] - pp, n = u32[at + length];
			r = { offset: u32[at + offset], kind: "literal", length: n, bytes: copy.subarray(from, from + n) };
		}
		if (dryrun)
			r.changes = Number(changes);
		records.push(r);
	}
	return records;
}

// The VCDIFF statuses that refuse the patch or the file, as orvane-apply
// does, with the library's reason; any other is the module's failure.
const vcdiffrefusals = [EFORMAT, EINVALID, EUNSUPPORTED, EINCOMPLETE, EWRONGFILE, ETARGET];

// The check's memory, and the patch's header and windows' headers read into
// info (rc, the library's status); running out of memory is the module's.
function vcdiffread(w, heap, info, check, pp, patchsize) {
	const cp = heap.alloc(check.sizeof);
	heap.u8().fill(0, cp, cp + check.sizeof);
	const room = check.sizeof - check.message;
	const ip = heap.alloc(info.sizeof);
	const rc = w.orvane_vcdiff_read(pp, patchsize, 0n, ip, cp + check.message, room);
	if (rc === ENOMEM)
		throw refusal(nomemory(heap.text(cp + check.message, room)));
	return { cp, room, ip, rc };
}

// Whether the file's own check failed (with checks skipped, the library's
// message is then the result's, the last).
const filecheckfailed = (made) => made && (made.window !== null || made.sourcedigest?.ok === false || made.alreadypatched);

// The header and every window's header read, then the result made window by
// window, each checked, into memory sized by the windows' lengths, only once
// they are read and only when the module can hold it.
function applyvcdiff(w, heap, { vcdiff_info: info, vcdiff_check: check }, file, pp, patchsize, flags, tryforms) {
	const { cp, room, ip, rc: readrc } = vcdiffread(w, heap, info, check, pp, patchsize);
	let rc = readrc;
	const read = rc === OK;
	let target = 0, size = 0, fp = 0;
	if (read) {
		const wanted = heap.view().getBigUint64(ip + info.targetsize, true);
		target = heap.alloc(wanted);
		size = Number(wanted);
		fp = heap.put(file);
		rc = w.orvane_vcdiff_apply_buffer(pp, patchsize, fp, file.length, target, size, flags, cp);
	}
	if (rc !== OK && !vcdiffrefusals.includes(rc))
		throw failure(rc);
	const bytes = rc === OK ? heap.u8().slice(target, target + size) : null;
	const made = read ? vcdiffcheckof(heap.view(), cp, check, ip, info, file.length) : null;
	let message = heap.text(cp + check.message, room);
	// Checks skipped: the first that failed is said, as orvane-apply says
	// it. The library's message is the last; when the file's check and the
	// result's both failed, the patch is applied again, checked, for the
	// file's (the result is already copied out).
	if (rc === OK && filecheckfailed(made) && made.targetdigest?.ok === false) {
		w.orvane_vcdiff_apply_buffer(pp, patchsize, fp, file.length, target, size, 0, cp);
		message = heap.text(cp + check.message, room);
	}
	const other = read && rc === EWRONGFILE && tryforms ? otherform(w, heap, pp, patchsize, fp, file.length) : null;
	return { bytes, status: rc === OK ? 0 : 1, message, format: "vcdiff", check: made, otherform: other };
}

const adlerhex = crchex;
const hexbytes = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

// What orvane_vcdiff_apply_buffer checked: the source's size and digest, the
// window whose Adler-32 failed, and the result's digest.
function vcdiffcheckof(view, p, c, ip, info, filesize) {
	const yes = (field) => view.getInt32(p + c[field], true) !== 0;
	const window = exact(view, p + c.window);
	return {
		size: filesize,
		neededsize: exact(view, p + c.neededsize),
		alreadypatched: yes("alreadypatched"),
		windows: { count: exact(view, ip + info.windows), checked: exact(view, ip + info.checkedwindows) },
		sourcedigest: yes("sourcechecked") ? { ok: yes("sourceok") } : null,
		window: window === 0 ? null : {
			number: window, expectedadler32: adlerhex(view.getUint32(p + c.expectedadler, true)),
			actualadler32: adlerhex(view.getUint32(p + c.actualadler, true)),
		},
		targetdigest: yes("targetchecked") ? { ok: yes("targetok") } : null,
		written: exact(view, p + c.written),
	};
}

// What orvane-show shows of a VCDIFF patch: its header, its windows, and the
// instructions of each kind, decoded; with a file, whether the patch makes
// its result from it, as orvane-apply would.
function showvcdiff(w, heap, { vcdiff_info: info, vcdiff_figures: vf, vcdiff_check: check }, patch, pp, file) {
	const room = check.sizeof - check.message;
	const why = heap.alloc(room);
	const ip = heap.alloc(info.sizeof);
	const shown = { format: "vcdiff", size: patch.length, version: null, compressor: null, appheader: null,
		sourcename: null, targetname: null, sourcedigest: null, targetdigest: null, windows: null, source: null,
		target: null, memory: null, figures: null, invalid: "" };
	const rc = w.orvane_vcdiff_read(pp, patch.length, 0n, ip, why, room);
	if (rc !== OK && rc !== ENOMEM && !vcdiffrefusals.includes(rc))
		throw failure(rc);
	const read = rc === OK;
	if (!read) {
		shown.invalid = heap.text(why, room);
	} else {
		const view = heap.view();
		const u32 = (field) => view.getUint32(ip + info[field], true);
		const size = (field) => exact(view, ip + info[field]);
		const inpatch = (field, n) => {
			const at = u32(field) - pp;
			return patch.slice(at, at + Number(n));
		};
		const name = (field, sizefield) => new TextDecoder().decode(inpatch(field, view.getUint32(ip + info[sizefield], true)));
		const digest = (has, field) => (view.getInt32(ip + info[has], true) !== 0
			? hexbytes(heap.u8().subarray(ip + info[field], ip + info[field] + 32)) : null);
		const compressor = view.getInt32(ip + info.compressor, true);
		const appheader = view.getInt32(ip + info.hasappheader, true) !== 0;
		Object.assign(shown, {
			version: u32("version"),
			compressor: compressors[compressor] ?? compressor,
			appheader: appheader ? inpatch("appheader", size("appheadersize")) : null,
			sourcename: appheader ? name("sourcename", "sourcenamesize") : null,
			targetname: appheader ? name("targetname", "targetnamesize") : null,
			sourcedigest: digest("hassourcedigest", "sourcedigest"),
			targetdigest: digest("hastargetdigest", "targetdigest"),
			windows: { count: size("windows"), source: size("sourcewindows"), target: size("targetwindows"),
				checked: size("checkedwindows"), largest: size("largestwindow"), largestsegment: size("largestsegment") },
			source: view.getInt32(ip + info.readssource, true) !== 0 ? { low: size("sourcelow"), high: size("sourcehigh") } : null,
			target: { size: size("targetsize") },
			memory: size("memory"),
		});
		const fp = heap.alloc(vf.sizeof);
		const surveyed = w.orvane_vcdiff_survey(pp, patch.length, 0n, fp, why, room);
		if (surveyed === OK)
			shown.figures = vcdifffiguresof(heap.view(), fp, vf);
		else if (surveyed === ENOMEM || vcdiffrefusals.includes(surveyed))
			shown.invalid = heap.text(why, room);
		else
			throw failure(surveyed);
	}
	const applicable = shown.figures !== null;
	if (file === null)
		return { ...shown, status: applicable ? 0 : 1 };
	const tried = applicable ? tryvcdiff(w, heap, check, shown.target.size, pp, patch.length, file) : { size: file.length, is: null, window: null,
		sourcedigest: null, otherform: null, result: null, message: "" };
	return { ...shown, status: applicable && tried.message === "" ? 0 : 1, file: tried };
}

function vcdifffiguresof(view, p, f) {
	const kind = (k) => ({ instructions: exact(view, p + f.instructions + 8 * k), bytes: exact(view, p + f.bytes + 8 * k) });
	const figures = { add: kind(0), run: kind(1), copy: kind(2), targetcopy: kind(3) };
	const total = Object.values(figures).reduce((n, k) => n + BigInt(k.instructions), 0n);
	return { instructions: total <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(total) : total, ...figures };
}

// The patch applied to the file in memory and checked, as orvane-apply
// would: which file it is, the failing window, the result.
function tryvcdiff(w, heap, check, wanted, pp, patchsize, file) {
	const tried = { size: file.length, is: null, window: null, sourcedigest: null, otherform: null, result: null, message: "" };
	let target;
	try {
		target = heap.alloc(wanted);
	} catch (e) {
		if (!(clean.has(e) && e instanceof RangeError))
			throw e;
		return { ...tried, message: `the result has ${wanted} bytes, more than the module's memory can hold` };
	}
	const fp = heap.put(file);
	const cp = heap.alloc(check.sizeof);
	const rc = w.orvane_vcdiff_apply_buffer(pp, patchsize, fp, file.length, target, Number(wanted), 0, cp);
	if (rc !== OK && rc !== ENOMEM && !vcdiffrefusals.includes(rc))
		throw failure(rc);
	const view = heap.view();
	const yes = (field) => view.getInt32(cp + check[field], true) !== 0;
	const window = exact(view, cp + check.window);
	tried.message = heap.text(cp + check.message, check.sizeof - check.message);
	tried.sourcedigest = yes("sourcechecked") ? { ok: yes("sourceok") } : null;
	tried.window = window === 0 ? null : { number: window, expectedadler32: adlerhex(view.getUint32(cp + check.expectedadler, true)),
		actualadler32: adlerhex(view.getUint32(cp + check.actualadler, true)) };
	if (yes("alreadypatched"))
		tried.is = "target";
	else if (rc === EWRONGFILE)
		tried.is = "neither";
	if (rc === EWRONGFILE)
		tried.otherform = otherform(w, heap, pp, patchsize, fp, file.length);
	else if (rc === OK || rc === ETARGET)
		tried.is = "source";
	if (rc === OK || rc === ETARGET)
		tried.result = { size: Number(wanted), targetdigest: yes("targetchecked") ? { ok: yes("targetok") } : null };
	return tried;
}

/** Moves every record of patch by delta bytes, as orvane-shift does. */
export async function shift(patch, delta) {
	if (typeof delta === "number") {
		if (!Number.isInteger(delta))
			throw new TypeError("delta must be a whole number of bytes");
		delta = BigInt(delta);
	} else if (typeof delta !== "bigint") {
		throw new TypeError("delta must be a number or a bigint");
	}
	// The library bounds a delta itself; only int64's range, which the wasm
	// parameter would wrap, is ours to clamp, as orvane-shift saturates.
	const low = -(2n ** 63n), high = 2n ** 63n - 1n;
	delta = delta < low ? low : delta > high ? high : delta;
	return withheap(() => [bytesof(patch, "patch")], (w, heap, structs, known, patch) => {
		const pp = heap.put(patch);
		const capacity = patch.length + 8;
		const out = heap.alloc(capacity);
		const outsize = heap.alloc(4);
		const room = 256;
		const message = heap.alloc(room);
		const rc = w.orvane_ips_shift(pp, patch.length, delta, out, capacity, outsize, message, room);
		if (rc === ESHIFT)
			throw refusal(new Error(heap.text(message, room)));
		if (rc !== OK)
			throw failure(rc);
		const size = heap.view().getUint32(outsize, true);
		return heap.u8().slice(out, out + size);
	});
}

/** The patch that turns original into modified, as orvane-diff --format
 * makes it: IPS (the default), BPS (with metadata, if given) or UPS. */
export async function create(original, modified, options) {
	if (options !== undefined && options !== null && typeof options !== "object")
		throw new TypeError('options must be an object, such as { format: "bps" }');
	const format = options?.format ?? "ips";
	if (!["ips", "bps", "ups"].includes(format))
		throw new TypeError(`format must be "ips", "bps" or "ups", not ${typeof format === "string" ? JSON.stringify(format) : String(format)}`);
	const metadata = options?.metadata;
	if (metadata !== undefined && metadata !== null && format !== "bps")
		throw new TypeError("metadata goes into BPS patches only");
	const take = () => [bytesof(original, "original"), bytesof(modified, "modified"),
		format === "bps" && metadata !== undefined && metadata !== null ? bytesof(metadata, "metadata") : new Uint8Array(0)];
	return withheap(take, (w, heap, structs, known, original, modified, extra) => {
		const op = heap.put(original);
		const mp = heap.put(modified);
		const out = heap.alloc(8); // the patch's address, then its size
		let rc;
		if (format === "ips") {
			const room = 256;
			const message = heap.alloc(room);
			rc = w.orvane_ips_create(op, original.length, mp, modified.length, out, out + 4, message, room);
			if (rc === ECREATE)
				throw refusal(new Error(heap.text(message, room)));
		} else if (format === "bps") {
			rc = w.orvane_bps_create(op, original.length, mp, modified.length, heap.put(extra), extra.length, out, out + 4);
		} else {
			rc = w.orvane_ups_create(op, original.length, mp, modified.length, out, out + 4);
		}
		if (rc !== OK)
			throw failure(rc);
		const view = heap.view();
		const patch = view.getUint32(out, true), size = view.getUint32(out + 4, true);
		try {
			return heap.u8().slice(patch, patch + size);
		} finally {
			w.orvane_free(patch);
		}
	});
}

// Streaming: applyStream() reads the source and writes the result through
// the caller's synchronous functions, which the module calls back while the
// library works (web/stream.c), so that neither file is in its memory. One
// call at a time: streaming is that call's io and the first error out of it.
let streaming = null;

function streamimports(imports, instance) {
	const memory = (p, n) => new Uint8Array(instance.w.memory.buffer, p >>> 0, n >>> 0);
	const callback = (f) => (...args) => {
		const s = streaming;
		if (s === null || s.error !== null)
			return 1;
		try {
			f(s, ...args);
			return 0;
		} catch (e) {
			s.error = e ?? new Error("orvane: a callback of applyStream threw");
			return 1;
		}
	};
	const fill = (name, read, at, p, n) => {
		const bytes = bytesof(read(Number(at), n >>> 0), `what ${name} gave`);
		if (bytes.length !== n >>> 0)
			throw new RangeError(`orvane: ${name}(${at}, ${n >>> 0}) gave ${bytes.length} bytes, not ${n >>> 0}`);
		memory(p, n).set(bytes);
	};
	imports.readsource = callback((s, at, p, n) => fill("read", s.io.read, at, p, n));
	imports.readtarget = callback((s, at, p, n) => {
		if (typeof s.io.readback !== "function")
			throw new TypeError("orvane: the patch copies from the result already written, and io has no readback(at, n) to read it");
		fill("readback", s.io.readback, at, p, n);
	});
	imports.write = callback((s, p, n) => {
		s.io.write(memory(p, n));
		s.written += n >>> 0;
	});
}

// Runs call with io as the callbacks' own; an error out of one of them is
// the call's.
function streamed(io, call) {
	streaming = { io, error: null, written: 0 };
	try {
		const rc = call();
		if (streaming.error !== null) {
			const e = streaming.error;
			throw refusal(e instanceof Error ? e : new Error(String(e)));
		}
		return rc;
	} finally {
		streaming = null;
	}
}

/** Applies patch (IPS, BPS, UPS or VCDIFF) to a source that io reads,
 * handing the result to io in order: io.size is the source's size, io.read(at, n) gives its n bytes at
 * at, io.write(bytes) takes the next bytes of the result (a view into the
 * module's memory, good until it returns), io.readback(at, n) gives bytes of
 * the result already written (for copies from the target). Each is called
 * synchronously, inside the call. Checked as apply() checks, and the same
 * answer but bytes (size: the bytes written): a BPS, UPS or VCDIFF patch's
 * result, on status 1, is to be dropped; an IPS patch's is what orvane
 * leaves, as apply() gives it. The module holds the patch and a few blocks. */
export async function applyStream(patch, io, options) {
	if (io === null || typeof io !== "object" || typeof io.read !== "function" || typeof io.write !== "function")
		throw new TypeError("io must be an object with size, read(at, n), write(bytes) and, for copies from the result, readback(at, n)");
	const size = typeof io.size === "bigint" ? io.size : Number.isSafeInteger(io.size) && io.size >= 0 ? BigInt(io.size) : null;
	if (size === null)
		throw new TypeError("io.size must be the source's size in bytes, a whole number");
	if (options !== undefined && options !== null && typeof options !== "object")
		throw new TypeError("options must be an object, such as { ignoreChecksums: true }");
	const flags = options?.ignoreChecksums ? IGNORECHECKSUMS : 0;
	return withheap(() => [bytesof(patch, "patch")], (w, heap, structs, known, patch) => {
		const pp = heap.put(patch);
		const format = formatof(w, known, pp, patch.length);
		if (format === "vcdiff")
			return streamvcdiff(w, heap, structs, pp, patch.length, io, size, flags);
		if (format === "bps" || format === "ups")
			return streamdelta(w, heap, structs, format, pp, patch.length, io, size, flags);
		return streamips(w, heap, structs, pp, patch.length, io, size);
	});
}

// As applydelta: the file's CRC32 taken in one pass before anything is
// written, the result's as it is written.
function streamdelta(w, heap, { check }, format, pp, patchsize, io, size, flags) {
	const cp = heap.alloc(check.sizeof);
	heap.u8().fill(0, cp, cp + check.sizeof);
	const rc = streamed(io, () => w.orvane_wasm_delta_stream(pp, patchsize, size, flags, cp));
	if (rc !== OK && ![EINVALID, EDAMAGED, EWRONGFILE, ETARGET].includes(rc))
		throw failure(rc);
	let message = heap.text(cp + check.message, check.sizeof - check.message);
	const room = check.sizeof - check.message;
	const why = heap.alloc(room);
	for (const skipped of [ETARGET, EWRONGFILE]) {
		if (rc === OK && message === "" && w.orvane_delta_why(cp, skipped, why, room) > 0)
			message = heap.text(why, room);
	}
	const made = checkof(heap.view(), cp, check);
	// Another form of the file is not tried here: that needs the file whole,
	// and the images it is for (SNES, NES, N64) fit in memory.
	return { status: rc === OK ? 0 : 1, message, format, check: made, otherform: null,
		size: rc === OK ? exact(heap.view(), cp + check.targetsize) : 0 };
}

// As apply() applies an IPS patch: what orvane leaves, written whole even
// when it stops on a record.
function streamips(w, heap, { result }, pp, patchsize, io, size) {
	const res = heap.alloc(result.sizeof);
	const rc = streamed(io, () => w.orvane_wasm_ips_stream(pp, patchsize, size, res));
	if (rc !== OK)
		throw failure(rc);
	const view = heap.view();
	return {
		status: view.getInt32(res + result.status, true),
		message: heap.text(res + result.message, result.sizeof - result.message),
		size: u64(view, res + result.size),
	};
}

// As applyvcdiff, the source and the result through io.
function streamvcdiff(w, heap, { vcdiff_info: info, vcdiff_check: check }, pp, patchsize, io, size, flags) {
	const { cp, room, ip, rc: readrc } = vcdiffread(w, heap, info, check, pp, patchsize);
	let rc = readrc;
	const read = rc === OK;
	if (read)
		rc = streamed(io, () => w.orvane_wasm_vcdiff_stream(pp, patchsize, size, 1, flags, cp));
	if (rc !== OK && !vcdiffrefusals.includes(rc))
		throw failure(rc);
	const made = read ? vcdiffcheckof(heap.view(), cp, check, ip, info, Number(size)) : null;
	let message = heap.text(cp + check.message, room);
	// As applyvcdiff: the file's check said first, from a run that writes nothing.
	if (rc === OK && filecheckfailed(made) && made.targetdigest?.ok === false) {
		streamed(io, () => w.orvane_wasm_vcdiff_stream(pp, patchsize, size, 0, 0, cp));
		message = heap.text(cp + check.message, room);
	}
	return { status: rc === OK ? 0 : 1, message, format: "vcdiff", check: made, otherform: null, size: made?.written ?? 0 };
}
