// 7-Zip's worker: web/pagefiles puts it after 7-Zip's script and its wasm
// (self.orvaneSevenZipWasm), in a string that archive.js starts from a Blob
// URL, once for each archive. It is handed { bytes, limit }: the archive,
// and how much it may unpack to. It answers { members }, each { path, bytes }
// (the files 7-Zip made of it, by their place in its folder), or { error }:
// { kind: "encrypted" }, { kind: "toolarge", member, size } or { kind:
// "damaged", why }, in 7-Zip's words.
"use strict";

self.onmessage = async ({ data: { bytes, limit } }) => {
	const out = [];
	const wasmBinary = Uint8Array.from(atob(self.orvaneSevenZipWasm), (c) => c.charCodeAt(0)).buffer;
	const z = await SevenZip({ wasmBinary, noExitRuntime: true, stdin: () => null, print: (line) => out.push(line), printErr: (line) => out.push(line) });
	// Its status, or null where it threw (7-Zip's C++ exceptions: a damaged
	// archive, or one that asked for a password and read none).
	const run = (...args) => {
		out.length = 0;
		try {
			return z.callMain(args) ?? 0;
		} catch {
			return null;
		}
	};
	// 7-Zip's own words for what is wrong, the likeliest first, less the
	// name it was given the archive under.
	const why = (status) => {
		const lines = out.map((l) => l.replace(/^(Open )?ERROR: (\/archive)?\s*:?\s*/i, "").trim()).filter((l) => l !== "" && l !== "/archive");
		for (const kind of [/unexpected end/i, /crc/i, /data error/i, /headers error/i, /cannot open/i])
			for (const l of lines)
				if (kind.test(l))
					return l;
		return status === null ? "7-Zip could not read it" : `7-Zip's status ${status}`;
	};
	const answer = () => {
		z.FS.writeFile("/archive", bytes);
		// No password given: one that has one asks, reads none, and stops.
		const listed = run("l", "-slt", "/archive");
		const text = out.join("\n");
		if (/Enter password/.test(text))
			return { error: { kind: "encrypted" } };
		if (listed !== 0)
			return { error: { kind: "damaged", why: why(listed) } };
		const members = text.split(/\n\n+/).filter((b) => /^Path = /m.test(b) && /^Size = /m.test(b));
		if (members.some((b) => /^Encrypted = \+/m.test(b)))
			return { error: { kind: "encrypted" } };
		let total = 0;
		for (const b of members) {
			const size = Number(/^Size = (\d+)/m.exec(b)[1]);
			total += size;
			if (size > limit || total > limit)
				return { error: { kind: "toolarge", member: /^Path = (.*)$/m.exec(b)[1], size: size > limit ? size : total } };
		}
		const unpacked = run("x", "-y", "-o/unpacked", "/archive");
		if (/Enter password/.test(out.join("\n")))
			return { error: { kind: "encrypted" } };
		if (unpacked !== 0)
			return { error: { kind: "damaged", why: why(unpacked) } };
		z.FS.unlink("/archive");
		const found = [];
		const walk = (dir, rel) => {
			for (const name of z.FS.readdir(dir)) {
				if (name === "." || name === "..")
					continue;
				const path = `${dir}/${name}`, mode = z.FS.stat(path).mode;
				if (z.FS.isDir(mode))
					walk(path, `${rel}${name}/`);
				else if (z.FS.isFile(mode)) {
					found.push({ path: rel + name, bytes: z.FS.readFile(path) });
					z.FS.unlink(path);
				}
			}
		};
		walk("/unpacked", "");
		return { members: found };
	};
	const a = answer();
	self.postMessage(a, a.members?.map((m) => m.bytes.buffer) ?? []);
};
