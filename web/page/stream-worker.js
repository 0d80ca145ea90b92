// The worker's streaming runs, for files past the module's memory: web/build
// puts it after worker.js, whose ops it adds to. The file is read by slices
// (FileReaderSync on Blob.slice) as the library asks for its bytes, and the
// result is written to the origin-private file system through a
// synchronous access handle, which also reads back what a copy from the
// target needs; where that file system is refused (Chromium refuses it to a
// file:// page), to a list of Blobs, which browsers move to disk. The page
// starts one such worker a run, and stops it to cancel.
"use strict";

// What an IPS record can reach: its dry run needs no more of the file.
const IPSREACH = 0xffffff + 0xffff;
const BLOCK = 2 ** 20, PART = 16 * 2 ** 20;

// n bytes of blob at at, read by slices of a block. Chromium 156 gave back
// the memory of the ArrayBuffers FileReaderSync makes only long after (2 GiB
// read by slices of 1 MiB held 1.3 GiB), and that of binary strings at
// once, for a third more time; firefox 153 the reverse (a 6 GiB image read
// as strings took 2 GiB). Chromium alone gives navigator.userAgentData.
const asstrings = "userAgentData" in navigator;
function readblob(reader, blob, at, n, out = new Uint8Array(n)) {
	for (let k = 0; k < n;) {
		const slice = blob.slice(at + k, at + Math.min(n, k + BLOCK));
		let got;
		if (asstrings) {
			const s = reader.readAsBinaryString(slice);
			for (let i = 0; i < s.length; i++)
				out[k + i] = s.charCodeAt(i);
			got = s.length;
		} else {
			const bytes = new Uint8Array(reader.readAsArrayBuffer(slice));
			out.set(bytes, k);
			got = bytes.length;
		}
		if (got === 0)
			throw new Error(`the file ended at ${at + k}, before the ${n} bytes at ${at}`);
		k += got;
	}
	return out;
}

// A source: a Blob read by slices, a few blocks kept, or bytes in memory.
function sourceof(from, counted) {
	if (from instanceof Uint8Array)
		return { size: from.length, read: (at, n) => (counted(n), from.subarray(at, at + n)) };
	const reader = new FileReaderSync();
	const slice = (at, n, out) => readblob(reader, from, at, n, out);
	// Reads of a block or more go to one buffer, kept at the largest: the
	// module copies what read gives at once.
	let scratch = new Uint8Array(0);
	const large = (at, n) => {
		if (scratch.length < n)
			scratch = new Uint8Array(n);
		return slice(at, n, scratch.subarray(0, n));
	};
	// Four blocks, the least recently read given to the next.
	const blocks = new Map();
	const block = (b) => {
		let bytes = blocks.get(b);
		if (bytes) {
			blocks.delete(b);
		} else {
			let spare;
			if (blocks.size >= 4) {
				const [oldest, buffer] = blocks.entries().next().value;
				blocks.delete(oldest);
				spare = buffer.buffer;
			}
			const n = Math.min(BLOCK, from.size - b * BLOCK);
			bytes = slice(b * BLOCK, n, new Uint8Array(spare ?? new ArrayBuffer(BLOCK), 0, n));
		}
		blocks.set(b, bytes);
		return bytes;
	};
	return {
		size: from.size,
		read(at, n) {
			counted(n);
			if (n >= BLOCK)
				return large(at, n);
			const first = Math.floor(at / BLOCK), last = Math.floor((at + n - 1) / BLOCK);
			if (first === last)
				return block(first).subarray(at - first * BLOCK, at - first * BLOCK + n);
			const out = new Uint8Array(n);
			for (let b = first, k = 0; b <= last; b++) {
				const bytes = block(b), from = Math.max(at - b * BLOCK, 0), to = Math.min(at + n - b * BLOCK, bytes.length);
				out.set(bytes.subarray(from, to), k);
				k += to - from;
			}
			return out;
		},
	};
}

// Where the result goes: a file of the origin-private file system, Blobs,
// or memory. Each takes the result in order, reads back what it has, and
// ends as a Blob (finish) or as nothing (remove).
async function opfssink(name) {
	const dir = await navigator.storage.getDirectory();
	const handle = await dir.getFileHandle(name, { create: true });
	let access;
	try {
		access = await handle.createSyncAccessHandle();
	} catch (e) {
		await dir.removeEntry(name).catch(() => {});
		throw e;
	}
	access.truncate(0);
	let size = 0, open = true;
	const close = () => {
		if (open) {
			open = false;
			access.close();
		}
	};
	return {
		kind: "opfs",
		write(bytes) {
			for (let done = 0; done < bytes.length;) {
				const n = access.write(bytes.subarray(done), { at: size + done });
				if (!(n > 0))
					throw new Error(`could not write to the browser's file system at byte ${size + done}`);
				done += n;
			}
			size += bytes.length;
		},
		readback(at, n) {
			const out = new Uint8Array(n);
			const got = access.read(out, { at });
			if (got !== n)
				throw new Error(`read back ${got} bytes of ${n} at ${at} from the browser's file system`);
			return out;
		},
		async finish() {
			access.flush();
			close();
			return handle.getFile();
		},
		async remove() {
			close();
			await dir.removeEntry(name).catch(() => {});
		},
	};
}

function partssink(kind) {
	const parts = [], ats = [];
	let pending = new Uint8Array(PART), held = 0, size = 0;
	const reader = kind === "blobs" ? new FileReaderSync() : null;
	const flush = () => {
		if (held > 0) {
			ats.push(size - held);
			parts.push(kind === "blobs" ? new Blob([pending.subarray(0, held)]) : pending.slice(0, held));
			held = 0;
		}
	};
	const partbytes = (k, from, to) => (kind === "blobs" ? readblob(reader, parts[k], from, to - from) : parts[k].subarray(from, to));
	return {
		kind,
		write(bytes) {
			for (let done = 0; done < bytes.length;) {
				const n = Math.min(PART - held, bytes.length - done);
				pending.set(bytes.subarray(done, done + n), held);
				held += n;
				done += n;
				size += n;
				if (held === PART) {
					flush();
					if (kind === "memory")
						pending = new Uint8Array(PART);
				}
			}
		},
		readback(at, n) {
			const out = new Uint8Array(n);
			for (let k = 0; k < n;) {
				const here = at + k;
				let got;
				if (here >= size - held) {
					got = pending.subarray(here - (size - held), Math.min(held, here - (size - held) + n - k));
				} else {
					let lo = 0, hi = ats.length - 1;
					while (lo < hi) {
						const mid = (lo + hi + 1) >> 1;
						if (ats[mid] <= here)
							lo = mid;
						else
							hi = mid - 1;
					}
					const length = (ats[lo + 1] ?? size - held) - ats[lo];
					got = partbytes(lo, here - ats[lo], Math.min(length, here - ats[lo] + n - k));
				}
				if (got.length === 0)
					throw new Error(`read back past the ${size} bytes written`);
				out.set(got, k);
				k += got.length;
			}
			return out;
		},
		async finish() {
			flush();
			return new Blob(parts);
		},
		async remove() {
			parts.length = 0;
		},
	};
}

// The browser's file system where it has room for size bytes more (firefox
// 153 refuses a write past its quota for the page), else Blobs.
async function opensink(kind, name, size) {
	if (kind === "opfs") {
		const { quota, usage } = await navigator.storage.estimate?.() ?? {};
		if (!(quota - usage < size + 64 * 2 ** 20))
			return opfssink(name);
		kind = "blobs";
	}
	return partssink(kind);
}

// Progress, posted at most every 100 ms: the step, what it is doing, bytes
// done of total.
function reporter(step) {
	let last = 0;
	return (phase, done, total, now = false) => {
		const t = Date.now();
		if (now || t - last >= 100) {
			last = t;
			self.postMessage({ progress: { step, phase, done, total } });
		}
	};
}

Object.assign(ops, {
	// What this worker can do with blob: read it by slices, and keep a
	// result in the origin-private file system (tried with a file of its own).
	async streamprobe({ blob, name }) {
		let read = false, opfs = false, why = "";
		try {
			read = new FileReaderSync().readAsBinaryString(blob.slice(0, 1)).length === Math.min(blob.size, 1);
		} catch (e) {
			why = `${e?.name}: ${e?.message}`;
		}
		try {
			const sink = await opfssink(name);
			sink.write(new Uint8Array([1]));
			opfs = sink.readback(0, 1)[0] === 1;
			await sink.remove();
		} catch {
			// refused here: the result goes to Blobs
		}
		return { read, opfs, why };
	},
	// Applies the patches in turn, as stack does, each step's result the
	// next one's source; patches: { name, bytes, ignore }. sink: "opfs",
	// "blobs" or "memory"; each step's file is named prefix-step. Gives the
	// steps, the IPS dry runs and counts (as tried does), and the result as
	// a Blob, or null when nothing was made.
	async streamapply({ source, patches, dropheader, sink: kind, prefix }) {
		const steps = [], tried = [];
		let from = dropheader ? source.slice(512) : source, made = null;
		for (const [i, { name, bytes: patch, ignore }] of patches.entries()) {
			const report = reporter(i);
			let read = 0, written = 0;
			const src = sourceof(from, (n) => {
				read += n;
				if (written === 0)
					report("reading", read, src.size);
			});
			const shown = await orvane.summary(patch, null);
			const format = shown.format ?? "ips";
			// An IPS patch's dry run, on what of the file its records can
			// reach, the sizes then the file's own: what orvane-show says.
			let dryrun = null;
			if (format === "ips") {
				dryrun = await orvane.summary(patch, src.read(0, Math.min(src.size, IPSREACH)));
				if (src.size > IPSREACH)
					Object.assign(dryrun.figures, { oldsize: src.size, newsize: src.size, headerhint: src.size % 1024 === 512 });
			}
			const total = format === "ips" ? dryrun.figures.newsize : Number(shown.target?.size ?? 0);
			const sink = await opensink(kind, `${prefix}-${i}`, total);
			let applied;
			try {
				applied = await orvane.applyStream(patch, {
					size: src.size, read: src.read, readback: sink.readback,
					write(bytes) {
						sink.write(bytes);
						written += bytes.length;
						report("writing", written, total);
					},
				}, { ignoreChecksums: ignore });
			} catch (e) {
				await sink.remove();
				throw e;
			}
			report("done", written, total, true);
			// What orvane leaves of an IPS patch it stops on is kept, as the
			// stack's answer; a BPS, UPS or VCDIFF patch's result only if applied.
			const result = format === "ips" || applied.status === 0 ? { blob: await sink.finish(), remove: sink.remove, kind: sink.kind } : null;
			if (result === null)
				await sink.remove();
			const step = { name, format, status: applied.status, message: applied.message, check: applied.check ?? null };
			if (step.check?.file && !step.check.file.ok)
				step.wanted = { source: shown.source, target: shown.target };
			if (format === "vcdiff" && (step.status !== 0 || step.message !== ""))
				step.wanted = { sourcename: shown.sourcename, targetname: shown.targetname, source: shown.source };
			steps.push(step);
			tried.push(dryrun ?? shown);
			// The step before's file is read no more.
			const before = made;
			made = result;
			await before?.remove();
			if (applied.status !== 0)
				break;
			from = result.blob;
		}
		return { steps, tried, result: made?.blob ?? null, sink: made?.kind ?? kind };
	},
	// The sizes, CRC32s and SHA-1s of blobs (or bytes), read by slices: the
	// SHA-1 by hash-wasm, as crypto.subtle takes no stream.
	async streamsums({ blobs }) {
		const sums = [];
		for (const [i, blob] of blobs.entries()) {
			if (blob === null) {
				sums.push(null);
				continue;
			}
			const report = reporter(-1 - i);
			const src = sourceof(blob, () => {});
			const sha1 = await self.orvaneHashes?.createSHA1();
			let c = 0;
			for (let at = 0; at < src.size; at += 8 * BLOCK) {
				const bytes = src.read(at, Math.min(8 * BLOCK, src.size - at));
				c = crc32more(c, bytes);
				sha1?.update(bytes);
				report("counting", at, src.size);
			}
			sums.push({ size: src.size, crc32: c.toString(16).toUpperCase().padStart(8, "0"), sha1: sha1 ? sha1.digest("hex") : "not counted" });
		}
		return sums;
	},
});

// The bytes of patches held, for a streaming run's own worker.
ops.patchbytes = async ({ ids }) => ids.map((id) => bytesheld(id).slice());
