// liborvane in WebAssembly: apply, list, shift and create IPS patches in memory, by
// the rules of the orvane commands. A plain ES module, for a page, a Web
// Worker and Node 18 or later; it uses only WebAssembly, atob and TextDecoder,
// and makes no request: the module's bytes come embedded in orvane-wasm.js.
import embedded from "./orvane-wasm.js";

const OK = 0;
const ESHIFT = -3;
const ECREATE = -4;
const LASTSTART = 0xffffff;
const REACH = 0xffffff + 0xffff;

const endings = ["reading", "atmarker", "atend", "truncated", "refused", "notips"];

// The fields of the library's structures, in the order of web/layout.c.
const structures = {
	record: ["offset", "length", "run", "value", "data"],
	result: ["ending", "status", "records", "size", "refusedsize", "message"],
	figures: ["literals", "runs", "overlaps", "written", "lowest", "highest", "dryrun",
		"oldsize", "newsize", "changed", "gaps", "firstgap", "gapat", "gapend", "headerhint"],
};

let loading = null;

async function instantiate() {
	const text = atob(embedded);
	const bytes = new Uint8Array(text.length);
	for (let i = 0; i < text.length; i++)
		bytes[i] = text.charCodeAt(i);
	const module = await WebAssembly.compile(bytes);
	// wasi-libc's stdio comes in with printf and libc++'s abort message; the
	// library never writes to a stream, so each call the module imports only
	// has to say it is not there.
	const imports = {};
	for (const { module: from, name } of WebAssembly.Module.imports(module)) {
		imports[from] ??= {};
		imports[from][name] = () => 52; // ENOSYS
	}
	const instance = await WebAssembly.instantiate(module, imports);
	const w = instance.exports;
	w._initialize?.();
	const layout = new Uint32Array(w.memory.buffer, w.orvane_wasm_layout(),
		Object.values(structures).reduce((n, fields) => n + 1 + fields.length, 0)).slice();
	let at = 0;
	const structs = {};
	for (const [name, fields] of Object.entries(structures)) {
		const s = { sizeof: layout[at++] };
		for (const field of fields)
			s[field] = layout[at++];
		structs[name] = s;
	}
	return { w, structs };
}

function load() {
	loading ??= instantiate();
	return loading;
}

function bytesof(x, name) {
	const tag = Object.prototype.toString.call(x);
	if (tag === "[object Uint8Array]")
		return x;
	if (tag === "[object ArrayBuffer]")
		return new Uint8Array(x);
	throw new TypeError(`${name} must be a Uint8Array or an ArrayBuffer`);
}

// A call's memory in the module: taken as it goes, all given back at the end,
// whatever happens.
class Heap {
	constructor(w) {
		this.w = w;
		this.held = [];
	}
	alloc(n) {
		const p = this.w.malloc(Math.max(n, 1)) >>> 0;
		if (p === 0)
			throw new RangeError(`orvane: cannot have ${n} bytes of memory`);
		this.held.push(p);
		return p;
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

async function withheap(work) {
	const { w, structs } = await load();
	const heap = new Heap(w);
	try {
		return work(w, heap, structs);
	} finally {
		heap.free();
	}
}

function u64(view, p) {
	return Number(view.getBigUint64(p, true));
}

function endingtext(w, heap, ending, accepted, trailing, refusedsize) {
	const room = 128;
	const p = heap.alloc(room);
	const n = w.orvane_endingtext(ending, accepted, trailing, refusedsize, p, room) >>> 0;
	if (n < room)
		return heap.text(p, room);
	const more = heap.alloc(n + 1);
	w.orvane_endingtext(ending, accepted, trailing, refusedsize, more, n + 1);
	return heap.text(more, n + 1);
}

/** The library's version, such as "1.0". */
export async function version() {
	return withheap((w, heap) => heap.text(w.orvane_version() >>> 0, 64));
}

/** Applies patch to a copy of file as orvane applies it to the file. */
export async function apply(file, patch) {
	file = bytesof(file, "file");
	patch = bytesof(patch, "patch");
	return withheap((w, heap, { result }) => {
		const pp = heap.put(patch);
		const capacity = Number(w.orvane_patchedsize(BigInt(file.length), pp, patch.length));
		const buf = heap.alloc(capacity);
		heap.u8().set(file, buf);
		const res = heap.alloc(result.sizeof);
		const rc = w.orvane_apply(buf, file.length, capacity, pp, patch.length, res);
		if (rc !== OK)
			throw new Error(`orvane: the library refused the call (status ${rc})`);
		const view = heap.view();
		const size = u64(view, res + result.size);
		return {
			bytes: heap.u8().slice(buf, buf + size),
			status: view.getInt32(res + result.status, true),
			message: heap.text(res + result.message, result.sizeof - result.message),
		};
	});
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
	patch = bytesof(patch, "patch");
	if (file !== undefined && file !== null)
		file = bytesof(file, "file");
	else
		file = null;
	return withheap((w, heap, { record, figures }) => {
		const reader = w.orvane_reader_new() >>> 0;
		const survey = w.orvane_survey_new(file ? 1 : 0) >>> 0;
		if (reader === 0 || survey === 0) {
			w.orvane_reader_free(reader);
			w.orvane_survey_free(survey);
			throw new RangeError("orvane: cannot have memory for the survey");
		}
		try {
			if (file)
				tryon(w, heap, survey, file);
			const pp = heap.put(patch);
			w.orvane_feed(reader, pp, patch.length, 1);
			const rec = heap.alloc(record.sizeof);
			let records = null;
			if (list)
				records = listrecords(w, reader, survey, rec, record, file !== null);
			else if (w.orvane_wasm_survey(reader, survey, rec) !== OK)
				throw new RangeError("orvane: cannot have memory for the file's new bytes");
			const ending = w.orvane_readerending(reader);
			const text = endingtext(w, heap, ending, w.orvane_accepted(reader), w.orvane_trailing(reader),
				w.orvane_refusedsize(reader));
			const fp = heap.alloc(figures.sizeof);
			w.orvane_survey_figures(survey, fp);
			const shown = { ending: { how: endings[ending], text }, figures: figuresof(heap.view(), fp, figures) };
			return records ? { records, ...shown } : shown;
		} finally {
			w.orvane_reader_free(reader);
			w.orvane_survey_free(survey);
		}
	});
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
		if (w.orvane_survey_file(survey, bp, piece.length) !== OK)
			throw new RangeError("orvane: cannot have memory for the file");
	}
}

function listrecords(w, reader, survey, rec, record, dryrun) {
	const records = [];
	let buffer = null, u32 = null, u8 = null;
	const offset = record.offset >> 2, length = record.length >> 2, run = record.run >> 2;
	while (w.orvane_next(reader, rec) === 1) {
		const changes = w.orvane_survey_record(survey, rec);
		if (changes < 0n)
			throw new RangeError("orvane: cannot have memory for the file's new bytes");
		if (buffer !== w.memory.buffer) {
			buffer = w.memory.buffer;
			u32 = new Uint32Array(buffer);
			u8 = new Uint8Array(buffer);
		}
		const at = rec >> 2;
		const r = u32[at + run] !== 0
			? { offset: u32[at + offset], kind: "run", length: u32[at + length], value: u8[rec + record.value] }
			: { offset: u32[at + offset], kind: "literal", length: u32[at + length] };
		if (dryrun)
			r.changes = Number(changes);
		records.push(r);
	}
	return records;
}

/** Moves every record of patch by delta bytes, as orvane-shift does. */
export async function shift(patch, delta) {
	patch = bytesof(patch, "patch");
	if (typeof delta === "number") {
		if (!Number.isInteger(delta))
			throw new TypeError("delta must be a whole number of bytes");
		delta = BigInt(delta);
	} else if (typeof delta !== "bigint") {
		throw new TypeError("delta must be a number or a bigint");
	}
	// Past these bounds a delta changes nothing more, as orvane-shift clamps it.
	const low = -BigInt(LASTSTART + 65536), high = BigInt(LASTSTART + 2);
	delta = delta < low ? low : delta > high ? high : delta;
	return withheap((w, heap) => {
		const pp = heap.put(patch);
		const capacity = patch.length + 8;
		const out = heap.alloc(capacity);
		const outsize = heap.alloc(4);
		const room = 256;
		const message = heap.alloc(room);
		const rc = w.orvane_shift(pp, patch.length, delta, out, capacity, outsize, message, room);
		if (rc === ESHIFT)
			throw new Error(heap.text(message, room));
		if (rc !== OK)
			throw new Error(`orvane: the library refused the call (status ${rc})`);
		const size = heap.view().getUint32(outsize, true);
		return heap.u8().slice(out, out + size);
	});
}

/** The smallest patch that turns original into modified, as orvane-diff makes it. */
export async function create(original, modified) {
	original = bytesof(original, "original");
	modified = bytesof(modified, "modified");
	return withheap((w, heap) => {
		const op = heap.put(original);
		const mp = heap.put(modified);
		const out = heap.alloc(8); // the patch's address, then its size
		const room = 256;
		const message = heap.alloc(room);
		const rc = w.orvane_create(op, original.length, mp, modified.length, out, out + 4, message, room);
		if (rc === ECREATE)
			throw new Error(heap.text(message, room));
		if (rc !== OK)
			throw new Error(`orvane: the library refused the call (status ${rc})`);
		const view = heap.view();
		const patch = view.getUint32(out, true), size = view.getUint32(out + 4, true);
		try {
			return heap.u8().slice(patch, patch + size);
		} finally {
			w.orvane_free(patch);
		}
	});
}
