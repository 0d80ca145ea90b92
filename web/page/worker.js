// The page's worker: web/build puts it after orvane.global.js in one script,
// which the page starts from a Blob URL (a page opened from file:// may start
// no worker from a file). Each message is { id, op, args }; the answer is
// { id, value } or { id, error }, its buffers transferred.
"use strict";

const crctable = Uint32Array.from({ length: 256 }, (_, n) => {
	let c = n;
	for (let k = 0; k < 8; k++)
		c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
	return c >>> 0;
});

function crc32(bytes) {
	let c = 0xffffffff;
	for (let i = 0; i < bytes.length; i++)
		c = crctable[(c ^ bytes[i]) & 255] ^ (c >>> 8);
	return ((c ^ 0xffffffff) >>> 0).toString(16).padStart(8, "0");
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

async function sums(bytes) {
	return { size: bytes.length, crc32: crc32(bytes), sha1: await sha1(bytes) };
}

// The records of the patch last shown, for its pages.
let shown = [];

const ops = {
	// Applies the patches in turn, each dry-run on the file as the ones
	// before it left it, up to the first that orvane would not apply whole.
	async stack({ file, patches }) {
		const before = await sums(file);
		const steps = [];
		let bytes = file;
		for (const { name, bytes: patch } of patches) {
			const { records, ending, figures } = await orvane.show(patch, bytes);
			const applied = await orvane.apply(bytes, patch);
			steps.push({ name, records: records.length, ending, figures, status: applied.status, message: applied.message });
			bytes = applied.bytes;
			if (applied.status !== 0)
				break;
		}
		return { bytes, before, after: await sums(bytes), steps };
	},
	async create({ original, modified }) {
		const patch = await orvane.create(original, modified);
		const { records } = await orvane.show(patch);
		return { patch, records: records.length };
	},
	async show({ patch }) {
		const { records, ending, figures } = await orvane.show(patch);
		shown = records;
		return { count: records.length, ending, figures };
	},
	async page({ start, count }) {
		return shown.slice(start, start + count);
	},
	async shift({ patch, delta }) {
		return orvane.shift(patch, delta);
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
