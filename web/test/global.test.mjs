// orvane.global.js, the classic script: run as a script (no import, no
// export) in a realm of its own, with only what a page or a worker has, it
// gives what the module gives, on inputs made in another realm.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import vm from "node:vm";

import { draw, filled, header, literal, marker, patchof, root, run, samebytes, web } from "./common.mjs";
import { bps, drawbps, ups } from "./delta.mjs";

test("orvane.global.js: the module's answers, as a classic script in another realm", async () => {
	const realm = vm.createContext({ atob, TextDecoder, WebAssembly });
	vm.runInContext(readFileSync(join(root, "build-web/orvane.global.js"), "utf8"), realm, { filename: "orvane.global.js" });
	const orvane = realm.orvane;
	assert.deepEqual(Object.keys(orvane).sort(), ["apply", "applyStream", "create", "formats", "shift", "show", "summary", "version"]);
	assert.equal(await orvane.version(), await web.version());
	// Objects of the other realm, made plain to compare; bytes compared whole.
	const plain = (x) => JSON.parse(JSON.stringify(x));
	for (let seed = 1; seed <= 40; seed++) {
		const { target, patch } = draw(seed);
		const [there, here] = [await orvane.apply(target, patch.slice().buffer), await web.apply(target, patch)];
		samebytes(there.bytes, here.bytes, `seed ${seed}: apply's bytes`);
		assert.deepEqual([there.status, there.message], [here.status, here.message], `seed ${seed}: apply`);
		assert.deepEqual(plain(await orvane.show(patch, target)), plain(await web.show(patch, target)), `seed ${seed}: show`);
		assert.deepEqual(plain(await orvane.summary(patch, target)), plain(await web.summary(patch, target)), `seed ${seed}: summary`);
		const moved = (o) => o.shift(patch, -3).then((bytes) => Buffer.from(bytes).toString("hex"), (e) => e.message);
		assert.equal(await moved(orvane), await moved(web), `seed ${seed}: shift`);
		for (const format of [undefined, "bps", "ups"]) {
			const made = (o) => o.create(target, Uint8Array.from(target).reverse(), { format }).then((bytes) => Buffer.from(bytes).toString("hex"));
			assert.equal(await made(orvane), await made(web), `seed ${seed}: create ${format ?? ""}`);
		}
		// BPS and UPS, on the right file and on another.
		const { source, target: changed, actions } = drawbps(seed);
		for (const delta of [bps(source, changed, actions), ups(source, changed)])
			for (const file of [source, changed]) {
				const [a, b] = [await orvane.apply(file, delta, { ignoreChecksums: seed % 2 === 0 }), await web.apply(file, delta, { ignoreChecksums: seed % 2 === 0 })];
				assert.deepEqual(plain({ ...a, bytes: null }), plain({ ...b, bytes: null }), `seed ${seed}: apply of BPS or UPS`);
				assert.equal(a.bytes === null, b.bytes === null, `seed ${seed}`);
				if (a.bytes)
					samebytes(a.bytes, b.bytes, `seed ${seed}: the bytes`);
				assert.deepEqual(plain(await orvane.show(delta, file)), plain(await web.show(delta, file)), `seed ${seed}: show of BPS or UPS`);
			}
	}
});

// The module's memory, seen through a WebAssembly that keeps the instance:
// once a call has had what it needs, the same call again takes no more, so
// each gives back all it takes (else a 16 MiB file adds 16 MiB each time).
test("orvane.global.js: calls give back the module's memory", async () => {
	let memory = null;
	const keeping = Object.create(WebAssembly, {
		instantiate: {
			value: async (module, imports) => {
				const instance = await WebAssembly.instantiate(module, imports);
				memory = instance.exports.memory;
				return instance;
			},
		},
	});
	const realm = vm.createContext({ atob, TextDecoder, WebAssembly: keeping });
	vm.runInContext(readFileSync(join(root, "build-web/orvane.global.js"), "utf8"), realm);
	const orvane = realm.orvane;
	const file = new Uint8Array(16 << 20).fill(1);
	const patch = patchof(header, literal(0xfffff0, filled(1000, (i) => i)), run(5, 9, 9), marker);
	const calls = [() => orvane.apply(file, patch), () => orvane.show(patch, file), () => orvane.shift(patch, -5),
		() => orvane.shift(patch.subarray(0, 9), 1).catch(() => null), () => orvane.create(file, file.subarray(1)).catch(() => null),
		() => orvane.create(file, Uint8Array.from(file).fill(2, 100, 200)),
		() => orvane.apply(file, ups(file.subarray(0, 1000), file.subarray(0, 2000))),
		() => orvane.apply(file, bps(file, file, [{ kind: "sourceread", length: file.length }])),
		() => orvane.show(bps(file, file, [{ kind: "sourceread", length: file.length }]), file)];
	for (const call of calls) {
		await call();
		const size = memory.buffer.byteLength;
		for (let i = 0; i < 4; i++)
			await call();
		assert.equal(memory.buffer.byteLength, size, String(call));
	}
});

// The field order web/layout.c gives is checked at load against the one
// orvane.js reads: a module whose list differs (two fields swapped in its
// memory here, as a reordered layout.c would give) is refused, not read.
test("orvane.global.js: refuses a module whose structures are not orvane.js's", async () => {
	const swapping = Object.create(WebAssembly, {
		instantiate: {
			value: async (module, imports) => {
				const instance = await WebAssembly.instantiate(module, imports);
				const memory = new Uint8Array(instance.exports.memory.buffer);
				const at = Buffer.from(memory.buffer).indexOf("literals runs");
				assert.ok(at > 0, "the module names its fields");
				memory.set(Buffer.from("runs literals"), at);
				return instance;
			},
		},
	});
	const realm = vm.createContext({ atob, TextDecoder, WebAssembly: swapping });
	vm.runInContext(readFileSync(join(root, "build-web/orvane.global.js"), "utf8"), realm);
	await assert.rejects(realm.orvane.version(), (e) => {
		assert.match(e.message, /^orvane: the module's structures are not those orvane\.js reads: ".*runs literals.*", not ".*literals runs.*"$/);
		return true;
	});
});
