// The page as an installed app: over http(s), its manifest and its service
// worker (sw.js, which caches every file of the page, so that it works
// offline); from file:// neither, and the page works as ever. Files opened
// with it from the system's "Open with" (the manifest's file_handlers) come
// through launchQueue, and are chosen as if in the page: a patch or an
// archive among the patches, anything else as the file to patch.
"use strict";

(() => {
	if (location.protocol === "http:" || location.protocol === "https:") {
		document.head.append(Object.assign(document.createElement("link"), { rel: "manifest", href: "manifest.webmanifest" }));
		if ("serviceWorker" in navigator)
			self.orvaneInstalled = navigator.serviceWorker.register("sw.js").then(() => navigator.serviceWorker.ready);
	}

	// An archive goes with the patches unless it holds a file to patch and no
	// patch (a game kept zipped).
	const launchedpatch = /\.(ips|bps|ups|xdelta3?|vcdiff|delta)$/i, launchedarchive = /\.(zip|7z|gz)$/i;
	async function launched(files) {
		const kinds = await Promise.all(files.map((f) => (launchedpatch.test(f.name) ? "patch" : launchedarchive.test(f.name) ? archivekind(f) : "file")));
		const patches = files.filter((f, i) => kinds[i] === "patch"), others = files.filter((f, i) => kinds[i] === "file");
		for (const [id, chosen] of [["apply-file", others.slice(0, 1)], ["apply-patches", patches]]) {
			if (chosen.length === 0)
				continue;
			const transfer = new DataTransfer();
			for (const f of chosen)
				transfer.items.add(f);
			const input = document.getElementById(id);
			input.files = transfer.files;
			input.dispatchEvent(new Event("change"));
		}
	}
	if ("launchQueue" in self)
		self.launchQueue.setConsumer(async ({ files }) => {
			if (files?.length)
				launched(await Promise.all(files.map((handle) => handle.getFile())));
		});
	self.launched = launched;
})();
