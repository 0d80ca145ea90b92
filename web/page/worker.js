// The page's worker: web/build puts it after orvane.global.js in one script,
// which the page starts from a Blob URL (a page opened from file:// may start
// no worker from a file). Each message is { id, op, args }; the answer is
// { id, value } or { id, error }, its buffers transferred. The file and the
// patches are handed over once and kept here by number, so that a change to
// the list of patches sends nothing again.
"use strict";

// CRC32 eight bytes at a time: table k gives a byte's effect k bytes on.
const crctables = new Int32Array(8 * 256);
for (let n = 0; n < 256; n++) {
	let c = n;
	for (let k = 0; k < 8; k++)
		c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
	crctables[n] = c;
}
for (let n = 0; n < 8 * 256 - 256; n++)
	crctables[n + 256] = (crctables[n] >>> 8) ^ crctables[crctables[n] & 255];
const littleendian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// CRC32 continued from c (0 to start), eight bytes at a time where the
// bytes are little-endian words.
function crc32more(c, bytes) {
	const t = crctables;
	c = ~c;
	let i = 0;
	const words = littleendian ? ((bytes.length - ((4 - bytes.byteOffset) & 3)) >> 3) * 2 : 0;
	if (words > 0) {
		for (; (bytes.byteOffset + i) % 4 !== 0; i++)
			c = t[(c ^ bytes[i]) & 255] ^ (c >>> 8);
		const w = new Int32Array(bytes.buffer, bytes.byteOffset + i, words);
		for (let k = 0; k < words; k += 2) {
			const a = w[k] ^ c, b = w[k + 1];
			c = t[1792 + (a & 255)] ^ t[1536 + ((a >>> 8) & 255)] ^ t[1280 + ((a >>> 16) & 255)] ^ t[1024 + (a >>> 24)] ^
				t[768 + (b & 255)] ^ t[512 + ((b >>> 8) & 255)] ^ t[256 + ((b >>> 16) & 255)] ^ t[b >>> 24];
		}
		i += words * 4;
	}
	for (; i < bytes.length; i++)
		c = t[(c ^ bytes[i]) & 255] ^ (c >>> 8);
	return ~c >>> 0;
}

// As the page shows it: eight hex digits.
function crc32(bytes) {
	return crc32more(0, bytes).toString(16).toUpperCase().padStart(8, "0");
}

const hexof = (words) => Array.from(words, (w) => (w >>> 0).toString(16).padStart(8, "0")).join("");

// For a browser that gives no crypto.subtle here (it is only given to
// secure contexts, and not every browser counts file:// as one).
function sha1js(bytes) {
	const length = bytes.length;
	const blocks = Math.ceil((length + 9) / 64);
	const tail = new Uint8Array(128);
	const tailat = Math.floor(length / 64) * 64;
	tail.set(bytes.subarray(tailat));
	tail[length - tailat] = 0x80;
	const tailview = new DataView(tail.buffer);
	const bits = length * 8;
	const end = (blocks * 64 - tailat) - 8;
	tailview.setUint32(end, Math.floor(bits / 2 ** 32));
	tailview.setUint32(end + 4, bits >>> 0);
	const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
	const h = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0];
	const w = new Uint32Array(80);
	for (let b = 0; b < blocks; b++) {
		const at = b * 64;
		for (let i = 0; i < 16; i++)
			w[i] = at < tailat ? view.getUint32(at + i * 4) : tailview.getUint32(at - tailat + i * 4);
		for (let i = 16; i < 80; i++) {
			const x = w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16];
			w[i] = (x << 1) | (x >>> 31);
		}
		let [a, bb, c, d, e] = h;
		for (let i = 0; i < 80; i++) {
			const f = i < 20 ? (bb & c) | (~bb & d) : i < 40 ? bb ^ c ^ d : i < 60 ? (bb & c) | (bb & d) | (c & d) : bb ^ c ^ d;
			const k = i < 20 ? 0x5a827999 : i < 40 ? 0x6ed9eba1 : i < 60 ? 0x8f1bbcdc : 0xca62c1d6;
			const t = (((a << 5) | (a >>> 27)) + f + e + k + w[i]) | 0;
			e = d;
			d = c;
			c = (bb << 30) | (bb >>> 2);
			bb = a;
			a = t;
		}
		h[0] = (h[0] + a) | 0;
		h[1] = (h[1] + bb) | 0;
		h[2] = (h[2] + c) | 0;
		h[3] = (h[3] + d) | 0;
		h[4] = (h[4] + e) | 0;
	}
	return hexof(h);
}

async function sha1(bytes) {
	if (self.crypto?.subtle) {
		try {
			const digest = new DataView(await crypto.subtle.digest("SHA-1", bytes));
			return hexof([0, 4, 8, 12, 16].map((at) => digest.getUint32(at)));
		} catch {
			// not allowed here: the script's own
		}
	}
	return sha1js(bytes);
}

// The SHA-1 is asked for first, so that a browser that hashes beside this
// thread can do so while the CRC32 is counted.
async function sums(bytes) {
	const digest = sha1(bytes);
	return { size: bytes.length, crc32: crc32(bytes), sha1: await digest };
}

const held = new Map();
let nextheld = 1;
const bytesheld = (id) => {
	if (!held.has(id))
		throw new Error(`no file ${id} is held`);
	return held.get(id);
};

// The records of the patch last shown, for its pages, with the page's number
// of that run; the last stack's steps.
let shown = { run: 0, records: [] };
let lastrun = null, runs = 0;

const ops = {
	// A file or a patch chosen in the page, kept until dropped.
	async hold({ bytes }) {
		const id = nextheld++;
		held.set(id, bytes);
		return id;
	},
	async drop({ id }) {
		held.delete(id);
	},
	// The size, CRC32 and SHA-1 of a file held (without its first 512 bytes
	// when dropheader), or of bytes handed over.
	async sums({ id, bytes, dropheader }) {
		return sums(bytes ?? bytesheld(id).subarray(dropheader ? 512 : 0));
	},
	// Applies the patches in turn, each to the file as the ones before it
	// left it, up to the first that is not applied whole: an IPS patch that
	// orvane stops on (what it leaves is the answer's bytes), or a BPS, UPS
	// or VCDIFF patch that fails a check (no bytes: nothing is made). Each
	// of those is checked unless its ignore is set. What each was applied
	// to is kept for its dry run.
	async stack({ file, patches, dropheader, form }) {
		const steps = [], inputs = [];
		const whole = bytesheld(file);
		let bytes = whole.subarray(dropheader ? 512 : 0);
		// Taken to another form as the user chose: through an IPS patch
		// that changes nothing.
		if (form)
			bytes = (await orvane.apply(bytes, Uint8Array.of(80, 65, 84, 67, 72, 69, 79, 70), { form })).bytes;
		for (const { name, id, ignore } of patches) {
			const patch = bytesheld(id);
			let applied;
			try {
				applied = await orvane.apply(bytes, patch, { ignoreChecksums: ignore });
			} catch (e) {
				// A result larger than the module can hold (a BPS patch can say any size).
				if (e?.name !== "RangeError")
					throw e;
				steps.push({ name, format: "nomemory", status: 1, message: e.message, check: null });
				bytes = null;
				break;
			}
			const step = { name, format: applied.format ?? "ips", status: applied.status, message: applied.message, check: applied.check ?? null,
				otherform: applied.otherform ?? null };
			inputs.push({ bytes, patch, ips: step.format === "ips" });
			// For the wrong file, both files a UPS patch takes; the names an
			// xdelta patch was made from.
			if (step.check?.file && !step.check.file.ok) {
				const { source, target } = await orvane.summary(patch);
				step.wanted = { source, target };
			}
			if (step.format === "vcdiff" && (step.status !== 0 || step.message !== "")) {
				const { sourcename, targetname, source } = await orvane.summary(patch);
				step.wanted = { sourcename, targetname, source };
				// A file 512 bytes over a multiple of 1024 whose first window
				// fails may be right without a copier's header: tried so.
				const c = step.check;
				if (steps.length === 0 && !dropheader && bytes.length % 1024 === 512 && (c?.window?.number === 1 || c?.sourcedigest?.ok === false))
					step.headerhint = (await orvane.summary(patch, bytes.subarray(512))).file?.is === "source";
			}
			steps.push(step);
			if (applied.bytes !== null)
				bytes = applied.bytes;
			if (applied.status !== 0) {
				if (applied.bytes === null)
					bytes = null;
				break;
			}
		}
		lastrun = { run: ++runs, inputs };
		// Never the file held itself, which the answer would take away.
		return { run: runs, bytes: bytes?.buffer === whole.buffer ? bytes.slice() : bytes, steps };
	},
	// The dry run of each IPS patch of the last stack, on the file it was
	// applied to; of a BPS, UPS or VCDIFF patch, its header and counts.
	async tried({ run }) {
		if (lastrun?.run !== run)
			throw new Error("the patches were applied again since");
		const { inputs } = lastrun;
		lastrun = null;
		const tried = [];
		for (const { bytes, patch, ips } of inputs)
			tried.push(await orvane.summary(patch, ips ? bytes : null));
		return tried;
	},
	// The patch, and what it holds: records, actions or hunks.
	async create({ original, modified, format }) {
		const patch = await orvane.create(original, modified, { format });
		const { figures } = await orvane.summary(patch);
		return { patch, count: format === "ips" ? figures.literals + figures.runs : format === "bps" ? figures.actions : figures.hunks };
	},
	async show({ patch, run }) {
		const r = await orvane.show(patch);
		if (r.format !== undefined)
			return r;
		const { records, ending, figures } = r;
		if (run > shown.run)
			shown = { run, records };
		return { count: records.length, ending, figures };
	},
	// A page of them, each literal with its first 16 bytes: a literal's
	// bytes are a view into the whole patch, which would be copied whole.
	async page({ run, start, count }) {
		if (run !== shown.run)
			throw new Error("another patch has been shown since");
		return shown.records.slice(start, start + count).map(({ bytes, ...r }) => (bytes ? { ...r, first: bytes.slice(0, 16) } : r));
	},
	// The patch held as id moved by delta, held as a new one.
	async shift({ id, delta }) {
		const moved = await orvane.shift(bytesheld(id), delta);
		const shifted = nextheld++;
		held.set(shifted, moved);
		return shifted;
	},
	async sha1js({ bytes }) {
		return sha1js(bytes);
	},
};

self.onmessage = async ({ data: { id, op, args } }) => {
	try {
		const value = await ops[op](args);
		const transfer = [value?.bytes, value?.patch, value instanceof Uint8Array ? value : null]
			.filter((x) => x instanceof Uint8Array).map((x) => x.buffer);
		self.postMessage({ id, value }, transfer);
	} catch (e) {
		self.postMessage({ id, error: { name: e?.name ?? "Error", message: String(e?.message ?? e) } });
	}
};
