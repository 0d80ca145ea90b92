// The worker's hashes of a file: CRC32, MD5, SHA-1 and SHA-256, of the whole
// and, where it has one, of it without its copier (512 bytes) or iNES (16
// bytes) header, each form's four by one loop over its bytes, block by
// block, in the memory the worker holds it in. web/build puts
// this after worker.js, and hash-wasm's scripts (self.orvaneHashes) before.
// SHA-1 and SHA-256 come from crypto.subtle where it is given and the file
// is no larger than WHOLE: its digest takes the whole file at once, with no
// way to feed it by blocks, and runs beside this thread; a larger file (or
// with streaming set) has them from hash-wasm, fed block by block with the
// CRC32 and MD5.
"use strict";

(() => {
	const WHOLE = 256 << 20, BLOCK = 4 << 20;

	// The file's other forms: without the header a copier or an iNES image has.
	// A copier's header is told by the size alone (512 bytes over a multiple of
	// 1024), an iNES one by its first four bytes.
	function headers(bytes) {
		const forms = [];
		if (bytes.length % 1024 === 512)
			forms.push({ header: "copier", skip: 512 });
		if (bytes.length >= 16 && bytes[0] === 0x4e && bytes[1] === 0x45 && bytes[2] === 0x53 && bytes[3] === 0x1a)
			forms.push({ header: "ines", skip: 16 });
		return forms;
	}

	async function subtledigest(name, bytes) {
		try {
			return Array.from(new Uint8Array(await crypto.subtle.digest(name, bytes)), (b) => b.toString(16).padStart(2, "0")).join("");
		} catch {
			return null; // not allowed here, or too large: hash-wasm's
		}
	}

	async function hashes(bytes, streaming) {
		const h = self.orvaneHashes;
		const subtle = !streaming && bytes.length <= WHOLE && self.crypto?.subtle
			? [subtledigest("SHA-1", bytes), subtledigest("SHA-256", bytes)] : null;
		const [md5, sha1, sha256] = await Promise.all([h.createMD5(), subtle ? null : h.createSHA1(), subtle ? null : h.createSHA256()]);
		let crc = 0;
		for (let at = 0; at < bytes.length || at === 0; at += BLOCK) {
			const block = bytes.subarray(at, at + BLOCK);
			crc = crc32more(crc, block); // worker.js's
			md5.update(block);
			sha1?.update(block);
			sha256?.update(block);
			if (bytes.length === 0)
				break;
		}
		const [s1, s256] = subtle ? await Promise.all(subtle) : [null, null];
		return {
			size: bytes.length,
			crc32: (crc >>> 0).toString(16).toUpperCase().padStart(8, "0"),
			md5: md5.digest("hex"),
			sha1: s1 ?? sha1?.digest("hex") ?? (await hashes(bytes, true)).sha1,
			sha256: s256 ?? sha256?.digest("hex") ?? (await hashes(bytes, true)).sha256,
		};
	}

	async function digests(bytes, streaming = false) {
		const forms = headers(bytes);
		const [whole, ...without] = await Promise.all([hashes(bytes, streaming), ...forms.map((f) => hashes(bytes.subarray(f.skip), streaming))]);
		return { ...whole, forms: forms.map((f, i) => ({ header: f.header, skip: f.skip, ...without[i] })) };
	}

	// The sums the page shows (size, CRC32, SHA-1) come with the others.
	ops.sums = async ({ id, bytes, dropheader }) => digests(bytes ?? bytesheld(id).subarray(dropheader ? 512 : 0));
	ops.digests = async ({ bytes, streaming }) => digests(bytes, streaming);
})();
