// Files too large for the module's memory: page.js hands a run of Apply on
// such a file to streamstack(), which runs it in a worker of its own
// (stream-worker.js), shows its progress with the time left, and stops it
// on Cancel, leaving nothing behind: no file in the browser's file system,
// no download. A plain script loaded before page.js, whose globals it uses
// once the page runs.
"use strict";

// Files larger than this are streamed; the tests lower it to try smaller ones.
self.orvaneStreaming = { above: 512 * 2 ** 20 };
const streamwanted = (file) => file.size > self.orvaneStreaming.above;

const streamsource = URL.createObjectURL(new Blob([self.orvaneWorkerSource], { type: "text/javascript" }));
// The run going: its worker, its calls unanswered, the prefix of its files.
let streamcurrent = null;

// The files of the origin-private file system whose names begin with
// prefix, removed; a worker just stopped still holds its file a moment (two
// seconds in chromium 156), so each is tried for 15 s.
// Where the page is refused that file system, there are none.
async function streamremove(prefix, mine = true) {
	let dir;
	try {
		dir = await navigator.storage.getDirectory();
	} catch {
		return;
	}
	// Another page's runs hold a lock of their prefix's name while they go
	// or offer their result: those are theirs.
	const held = mine ? [] : ((await navigator.locks?.query())?.held ?? []).map((l) => l.name);
	for await (const name of dir.keys()) {
		if (!name.startsWith(prefix) || held.some((h) => name.startsWith(`${h}-`)))
			continue;
		for (let tries = 0; tries < (mine ? 300 : 1); tries++) {
			try {
				await dir.removeEntry(name);
				break;
			} catch (e) {
				if (e?.name === "NotFoundError")
					break;
				await new Promise((resolve) => setTimeout(resolve, 50));
			}
		}
	}
}
// What a page closed before it could remove its files left.
streamremove("orvane-", false).catch(() => {});

// Stops the run going, if any: its worker ended, its calls rejected with
// why, its files removed, its progress hidden.
async function streamstop(why = null) {
	const run = streamcurrent;
	if (run === null)
		return;
	streamcurrent = null;
	run.worker.terminate();
	run.unlock?.();
	for (const { reject } of run.waiting.values())
		reject(why ?? Object.assign(new Error("replaced by a newer run"), { name: "AbortError" }));
	run.waiting.clear();
	$("apply-progress").hidden = true;
	await streamremove(run.prefix);
}

function streamcall(run, op, args) {
	return new Promise((resolve, reject) => {
		const id = run.nextid++;
		run.waiting.set(id, { resolve, reject });
		run.worker.postMessage({ id, op, args });
	});
}

const mib = (n) => `${(n / 2 ** 20).toLocaleString("en", { maximumFractionDigits: n < 10 * 2 ** 20 ? 1 : 0 })} MiB`;
function timeleft(s) {
	if (s < 60)
		return `about ${Math.max(1, Math.round(s))} s left`;
	return `about ${Math.round(s / 60)} min left`;
}

// The bar, shown once a step has taken a second, with the bytes done and,
// from their rate, the time left.
function streamprogress(run, list, { step, phase, done, total }) {
	const now = performance.now();
	if (run.step !== step || run.phase !== phase)
		Object.assign(run, { step, phase, since: now, from: done });
	if (phase === "done")
		return;
	const doing = phase === "reading" ? "reading the file" : "writing the result";
	const what = step < 0 ? `Counting the CRC32 of ${step === -1 ? "the file" : "the result"}`
		: list.length > 1 ? `Patch ${step + 1} of ${list.length}: ${doing}` : doing[0].toUpperCase() + doing.slice(1);
	const bar = $("apply-progressbar");
	if (total) {
		bar.max = total;
		bar.value = done;
	} else {
		bar.removeAttribute("value");
	}
	const rate = (done - run.from) / (now - run.since);
	const left = total && rate > 0 ? `, ${timeleft((total - done) / rate / 1000)}` : "";
	$("apply-progresstext").textContent = `${what}: ${mib(done)}${total ? ` of ${mib(total)}` : ""}${left}`;
	if (now - run.since >= 1000)
		$("apply-progress").hidden = false;
}

// Cancel: the run stopped where it is; nothing it made is kept.
document.getElementById("apply-cancel").addEventListener("click", () => {
	if (links.has("apply")) {
		URL.revokeObjectURL(links.get("apply"));
		links.delete("apply");
	}
	streamstop(shown("Cancelled: nothing was made, and nothing of it is kept."));
});

// Runs the stack of list on file in a worker of its own: what call("stack")
// gives (the result a Blob), with the IPS dry runs (tried) and the sums to
// come (sums()).
async function streamstack(file, list, dropheader) {
	await streamstop();
	const worker = new Worker(streamsource);
	const run = { worker, waiting: new Map(), nextid: 1, prefix: `orvane-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`, step: null };
	streamcurrent = run;
	navigator.locks?.request(run.prefix, () => new Promise((resolve) => (run.unlock = resolve))).catch(() => {});
	worker.onmessage = ({ data: { id, value, error, progress } }) => {
		if (progress) {
			streamprogress(run, list, progress);
			return;
		}
		const { resolve, reject } = run.waiting.get(id) ?? {};
		run.waiting.delete(id);
		if (error)
			reject?.(Object.assign(new Error(error.message), { name: error.name }));
		else
			resolve?.(value);
	};
	const probe = await streamcall(run, "streamprobe", { blob: file, name: `${run.prefix}-probe` });
	// Where the worker cannot read the file by parts, it has it whole: the
	// limit is then memory.
	const source = probe.read ? file : await bytesof(file);
	const sink = probe.opfs ? "opfs" : probe.read ? "blobs" : "memory";
	const bytes = await call("patchbytes", { ids: list.map((p) => p.id) });
	const r = await streamcall(run, "streamapply", { source, sink, prefix: run.prefix, dropheader,
		patches: list.map((p, i) => ({ name: p.name, bytes: bytes[i], ignore: p.ignore !== null })) });
	document.body.dataset.sink = r.sink;
	return {
		steps: r.steps, tried: r.tried, bytes: r.result, sink: r.sink,
		async sums() {
			try {
				const blob = source instanceof Uint8Array ? new Blob([source]) : source;
				const [before, after] = await streamcall(run, "streamsums", { blobs: [dropheader ? blob.slice(512) : blob, r.result] });
				if (r.sink === "memory")
					$("apply-sums")?.before(streamnote());
				return [after, before];
			} finally {
				$("apply-progress").hidden = true;
			}
		},
	};
}

// Said beside the download when the file and the result were in memory.
function streamnote() {
	return el("p", { class: "warning", id: "apply-memory" },
		"This browser gives the page no way to read the file by parts: it and the result are held in memory, which limits them to what the browser allows a page.");
}

// A page closed leaves no file behind, where the browser lets the removal
// finish; what it does not, the page removes when it is next opened.
addEventListener("pagehide", () => {
	streamstop();
});
