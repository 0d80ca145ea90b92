// orvane.global.js, the classic script: run as a script (no import, no
// export) in a realm of its own, with only what a page or a worker has, it
// gives what the module gives, on inputs made in another realm.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import vm from "node:vm";

import { draw, root, web } from "./common.mjs";

test("orvane.global.js: the module's answers, as a classic script in another realm", async () => {
	const realm = vm.createContext({ atob, TextDecoder, WebAssembly });
	vm.runInContext(readFileSync(join(root, "build-web/orvane.global.js"), "utf8"), realm, { filename: "orvane.global.js" });
	const orvane = realm.orvane;
	assert.deepEqual(Object.keys(orvane).sort(), ["apply", "shift", "show", "version"]);
	assert.equal(await orvane.version(), await web.version());
	const plain = (x) => JSON.parse(JSON.stringify(x, (_, v) => (ArrayBuffer.isView(v) ? Array.from(v) : v)));
	for (let seed = 1; seed <= 40; seed++) {
		const { target, patch } = draw(seed);
		assert.deepEqual(plain(await orvane.apply(target, patch.slice().buffer)), plain(await web.apply(target, patch)), `seed ${seed}: apply`);
		assert.deepEqual(plain(await orvane.show(patch, target)), plain(await web.show(patch, target)), `seed ${seed}: show`);
		const moved = (o) => o.shift(patch, -3).then(plain, (e) => e.message);
		assert.deepEqual(await moved(orvane), await moved(web), `seed ${seed}: shift`);
	}
});
