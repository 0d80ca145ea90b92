// Archives wherever the page takes a file or a patch: a .zip (zip.js), .gz
// (the browser's DecompressionStream) or .7z (7-Zip in WebAssembly, from
// sevenzip.js, loaded the first time one is chosen). A file so named that a
// chooser is given is unpacked before the page sees it: the one member that
// fits (a patch, by the module's own detection, where a patch is wanted; the
// one file that is neither a patch nor a readme where a file is) takes its
// place, under its own name's last part, and the page says what it took.
// Where several fit, they are listed and the user chooses; where none does,
// or the archive is damaged, encrypted or unpacks to more than LIMIT, the
// page says so and takes nothing. A member's name is never a path: it only
// names the file made of its bytes. Loaded after page.js, whose helpers it
// uses; a file of another name is left to the page as it is.
"use strict";

(() => {
	const LIMIT = 2 ** 31; // bytes a member may unpack to: what a browser's tab may hold twice
	const archivename = /\.(zip|7z|gz)$/i;
	// What a chooser wants of an archive.
	const wants = { "apply-file": "file", "apply-patches": "patch", "show-patch": "patch", "create-original": "file", "create-modified": "file" };
	// A readme, a picture, a checksum list: never the file to patch.
	const notes = /\.(txt|md|nfo|diz|pdf|html?|rtf|docx?|jpe?g|png|gif|webp|bmp|url|sfv|md5|sha1|sha256|dat|xml|json)$/i;
	const redispatched = new WeakSet();
	const giga = (n) => n >= 2 ** 30 ? `${+(n / 2 ** 30).toFixed(1)} GiB` : `${+(n / 2 ** 20).toFixed(1)} MiB`;

	// An archive's error: what it is, for the user.
	const refusal = (name, ...parts) => shown(nameof(name), ...parts);
	// size null: past LIMIT, found by unpacking it (what it would come to is
	// not known).
	const toolarge = (name, member, size) => refusal(name, ": ", nameof(member),
		` unpacks to ${size === null ? "" : `${giga(size)} (${count(size)} bytes), `}more than this page takes (${giga(LIMIT)}). Nothing was taken.`);
	const damaged = (name, why) => refusal(name, ` is damaged (${why}): download it again. Nothing was taken.`);
	const encrypted = (name) => refusal(name, " is encrypted: this page takes no password. Unpack it with its password, and choose what it holds. Nothing was taken.");

	// Chunks written to it, up to limit bytes; more is an error (a member that
	// unpacks past what it said, or past LIMIT). first: stop after that many;
	// keep false: count them only.
	function collector(limit, first = Infinity, keep = true) {
		const c = { chunks: [], size: 0, over: false, enough: false };
		c.writable = new WritableStream({
			write(chunk) {
				c.size += chunk.length;
				if (c.size > limit) {
					c.over = true;
					throw new RangeError("past its size");
				}
				if (keep)
					c.chunks.push(chunk);
				if (c.size >= first) {
					c.enough = true;
					throw new RangeError("enough");
				}
			},
		});
		c.bytes = () => {
			const all = new Uint8Array(c.chunks.reduce((n, b) => n + b.length, 0));
			let at = 0;
			for (const b of c.chunks) {
				all.set(b, at);
				at += b.length;
			}
			return all;
		};
		return c;
	}

	// The module's detection: the patch's format, or null for none.
	async function formatof(first) {
		const r = await orvane.summary(first);
		return r.format ?? (r.ending.how === "notips" ? null : "ips");
	}

	// The members of each kind of archive, each { path, size, first(), take() }:
	// its first bytes, and its whole bytes.
	async function zipmembers(file) {
		let entries;
		try {
			// Names are never paths here: "../x" is a name like another.
			entries = await new zip.ZipReader(new zip.BlobReader(file), { useWebWorkers: false }).getEntries({ filenameValidation: "tolerant" });
		} catch (e) {
			throw damaged(file.name, e.message);
		}
		if (entries.some((e) => e.encrypted))
			throw encrypted(file.name);
		const read = async (entry, limit, first) => {
			const c = collector(limit, first);
			try {
				await entry.getData(c.writable, { useWebWorkers: false, checkSignature: first === Infinity });
			} catch (e) {
				if (c.over)
					throw limit === LIMIT ? toolarge(file.name, entry.filename, null) : damaged(file.name, `${entry.filename} unpacks to more than the ${count(limit)} bytes it says`);
				if (!c.enough)
					throw damaged(file.name, `${entry.filename}: ${e.message}`);
			}
			return c.bytes();
		};
		return entries.filter((e) => !e.directory).map((entry) => ({
			path: entry.filename,
			size: entry.uncompressedSize,
			first: () => read(entry, LIMIT, 64),
			take: () => read(entry, entry.uncompressedSize, Infinity),
		}));
	}

	// A gzip says its size only modulo 4 GiB: it is unpacked once counted
	// only, and kept the second time, so that one that unpacks to more than
	// LIMIT is refused without being held.
	async function gzmembers(file) {
		const read = async (limit, first, keep = true) => {
			const c = collector(limit, first, keep);
			try {
				await file.stream().pipeThrough(new DecompressionStream("gzip")).pipeTo(c.writable);
			} catch (e) {
				if (c.over)
					throw toolarge(file.name, path, null);
				if (!c.enough)
					throw damaged(file.name, e.message);
			}
			return keep ? c.bytes() : c.size;
		};
		// Its one member is the archive's name less ".gz" (the name a gzip
		// header may keep is not read).
		const path = file.name.replace(/\.gz$/i, "") || "unpacked";
		return [{ path, size: null, first: () => read(LIMIT, 64), take: async () => read(await read(LIMIT, Infinity, false), Infinity) }];
	}

	// 7-Zip in a worker of its own (sevenzip.js, loaded the first time one is
	// chosen, has its script as text, for a Blob URL), one for each archive,
	// which it is handed; its answer is the files it made of it, or why not.
	let sevenzip = null;
	function loadsevenzip() {
		sevenzip ??= new Promise((resolve, reject) => {
			const script = Object.assign(document.createElement("script"), { src: "sevenzip.js" });
			script.onload = () => resolve(URL.createObjectURL(new Blob([self.orvaneSevenZipSource], { type: "text/javascript" })));
			script.onerror = () => {
				sevenzip = null;
				reject(new Error("sevenzip.js could not be loaded"));
			};
			document.head.append(script);
		});
		return sevenzip;
	}

	async function sevenzipmembers(file) {
		const [url, bytes] = await Promise.all([loadsevenzip(), bytesof(file)]);
		const seven = new Worker(url);
		let answer;
		try {
			answer = await new Promise((resolve, reject) => {
				seven.onmessage = ({ data }) => resolve(data);
				seven.onerror = (e) => {
					e.preventDefault();
					reject(damaged(file.name, e.message || "7-Zip stopped"));
				};
				seven.postMessage({ bytes, limit: LIMIT }, [bytes.buffer]);
			});
		} finally {
			seven.terminate();
		}
		const { error, members } = answer;
		if (error?.kind === "encrypted")
			throw encrypted(file.name);
		if (error?.kind === "toolarge")
			throw toolarge(file.name, error.member, error.size);
		if (error)
			throw damaged(file.name, error.why);
		return members.map(({ path, bytes }) => ({ path, size: bytes.length, first: async () => bytes.subarray(0, 64), take: async () => bytes }));
	}

	// The members that fit what is wanted, each with its format.
	async function fitting(file, want) {
		const head = new Uint8Array(await file.slice(0, 6).arrayBuffer());
		const is = (...magic) => magic.every((b, i) => head[i] === b);
		const members = is(0x50, 0x4b) ? await zipmembers(file) : is(0x1f, 0x8b) ? await gzmembers(file)
			: is(0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c) ? await sevenzipmembers(file) : null;
		if (members === null)
			return null;
		for (const m of members)
			if (m.size !== null && m.size > LIMIT)
				throw toolarge(file.name, m.path, m.size);
		const fits = [];
		for (const m of members) {
			if (m.size === 0 && want === "file")
				continue;
			const format = await formatof(await m.first());
			if (want === "patch" ? format !== null : format === null && !notes.test(m.path))
				fits.push({ ...m, format });
		}
		return { members, fits };
	}

	// The file a member's bytes make, named by the last part of its path.
	const memberfile = async (m) => new File([await m.take()], m.path.split(/[/\\]/).filter((p) => p !== "").pop() ?? "unpacked");

	function noteof(input) {
		let note = $(`${input.id}-archive`);
		if (!note) {
			note = el("div", { class: "archive", id: `${input.id}-archive`, "aria-live": "polite" });
			input.closest(".drop").after(note);
		}
		return note;
	}

	// Hands the files to the page's own handler, as if chosen so.
	function choose(input, files) {
		const transfer = new DataTransfer();
		for (const f of files)
			transfer.items.add(f);
		input.files = transfer.files;
		const change = new Event("change", { bubbles: true });
		redispatched.add(change);
		input.dispatchEvent(change);
	}

	async function unpack(input, files) {
		const want = wants[input.id], note = noteof(input);
		const done = working();
		const said = [], taken = [];
		let failed = false;
		try {
			for (const file of files) {
				if (!archivename.test(file.name)) {
					taken.push(file);
					continue;
				}
				let found;
				try {
					found = await fitting(file, want);
				} catch (e) {
					said.push(el("p", { class: "error", role: "alert" }, e.parts ?? e.message));
					failed = true;
					continue;
				}
				if (found === null) {
					taken.push(file); // not an archive after all: the page's to judge
					continue;
				}
				const { members, fits } = found;
				const what = want === "patch" ? "patch" : "file to patch";
				if (fits.length === 1) {
					try {
						taken.push(await memberfile(fits[0]));
					} catch (e) {
						said.push(el("p", { class: "error", role: "alert" }, e.parts ?? e.message));
						failed = true;
						continue;
					}
					said.push(el("p", { class: "took" }, nameof(file.name), ": took ", nameof(fits[0].path), "."));
				} else if (fits.length === 0) {
					said.push(el("p", { class: "error", role: "alert" }, nameof(file.name), ` holds no ${what}`,
						members.length ? [" (it holds ", ...members.flatMap((m, i) => [i ? ", " : "", nameof(m.path)]), ")"] : " (it is empty)", ". Nothing was taken."));
					failed = true;
				} else {
					said.push(el("p", { class: "warning" }, nameof(file.name), ` holds ${count(fits.length)} ${what === "patch" ? "patches" : "files"}: choose one.`),
						el("ul", { class: "members" }, fits.map((m) => el("li", {}, el("button", { type: "button", "data-member": m.path, onclick: async () => {
							try {
								const f = await memberfile(m);
								fill(note, el("p", { class: "took" }, nameof(file.name), ": took ", nameof(m.path), "."));
								choose(input, [f]);
							} catch (e) {
								fill(note, el("p", { class: "error", role: "alert" }, e.parts ?? e.message));
								finished();
							}
						} }, "Take ", nameof(m.path)), m.format ? ` (${m.format.toUpperCase()})` : null))));
					failed = true;
				}
			}
		} finally {
			done();
		}
		fill(note, said);
		if (taken.length > 0 || (want === "file" && failed))
			choose(input, taken);
		else {
			input.value = "";
			finished();
		}
	}

	// For a launch by "Open with": "file" for an archive that holds no patch
	// but a file to patch, else "patch" (where its errors are said).
	self.archivekind = async (file) => {
		try {
			const patch = await fitting(file, "patch");
			return patch !== null && patch.fits.length === 0 && (await fitting(file, "file")).fits.length > 0 ? "file" : "patch";
		} catch {
			return "patch";
		}
	};

	// Before the page's own handlers: a choice with an archive in it waits for
	// the archive to be unpacked.
	document.addEventListener("change", (e) => {
		const input = e.target;
		if (!(input instanceof HTMLInputElement) || !(input.id in wants) || redispatched.has(e))
			return;
		const files = [...input.files];
		if (!files.some((f) => archivename.test(f.name))) {
			if (input.id !== "apply-patches")
				noteof(input).replaceChildren();
			return;
		}
		e.stopImmediatePropagation();
		unpack(input, files);
	}, true);
})();
