// The installed page's service worker: web/build puts the list of the page's
// files (every file of build-web/page/) and a name made from their contents
// before this, so that a page changed in any file is cached anew and the old
// cache given back. Every request for one of them is answered from the cache,
// so that the page works with no network once it has been opened.
"use strict";

self.addEventListener("install", (event) => {
	event.waitUntil((async () => {
		const cache = await caches.open(cachename);
		await cache.addAll(files.map((f) => new Request(f, { cache: "reload" })));
		await self.skipWaiting();
	})());
});

self.addEventListener("activate", (event) => {
	event.waitUntil((async () => {
		for (const name of await caches.keys())
			if (name.startsWith("orvane-") && name !== cachename)
				await caches.delete(name);
		await self.clients.claim();
	})());
});

// The page's own files from the cache (a launch by "Open with" asks for
// index.html with a query); anything else is not the page's, and goes to the
// network as it would without a worker.
self.addEventListener("fetch", (event) => {
	const url = new URL(event.request.url);
	if (event.request.method !== "GET" || url.origin !== self.location.origin)
		return;
	event.respondWith((async () => {
		const cache = await caches.open(cachename);
		const hit = await cache.match(event.request, { ignoreSearch: true });
		return hit ?? fetch(event.request);
	})());
});
