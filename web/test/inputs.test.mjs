// What every call takes as bytes: an ArrayBuffer or a view of one, known by
// its internal slots rather than by what it says of itself; the same
// answer, a TypeError, for anything else and for a detached buffer, in every
// call and place; and a size that the module's 32 bits cannot hold refused
// before it reaches the module.
import assert from "node:assert/strict";
import { test } from "node:test";

import { header, literal, marker, patchof, text, web } from "./common.mjs";

const hello = text("Hello, world!\n");
const patch = patchof(header, literal(1, text("ey")), marker);
// Each call of module m, with good arguments and the names its errors give them.
const callsof = (m) => [
	["apply", (a, b) => m.apply(a, b), [hello, patch], ["file", "patch"]],
	["show", (a, b) => m.show(a, b), [patch, hello], ["patch", "file"]],
	["summary", (a, b) => m.summary(a, b), [patch, hello], ["patch", "file"]],
	["shift", (a) => m.shift(a, 3), [patch], ["patch"]],
	["create", (a, b) => m.create(a, b), [hello, text("Howdy, world!\n")], ["original", "modified"]],
];

// Each call with the argument at place replaced.
function* everyplace(m = web) {
	for (const [call, f, args, names] of callsof(m))
		for (const [place, name] of names.entries()) {
			const given = (x) => f(...args.map((a, i) => (i === place ? x : a)));
			yield { what: `${call}(), its ${name}`, name, given, good: args[place], optional: call.startsWith("s") && name === "file" };
		}
}

// A view made by make over a copy of bytes, its buffer then handed on.
const detached = (bytes, make) => {
	const copy = bytes.slice(), x = make(copy);
	structuredClone(copy.buffer, { transfer: [copy.buffer] });
	return x;
};

test("inputs: look-alikes and other values are refused with a TypeError", async () => {
	const lookalikes = [
		["a Uint8Array's tag and a length of -1", { [Symbol.toStringTag]: "Uint8Array", length: -1 }],
		["an ArrayBuffer's tag and a size", { [Symbol.toStringTag]: "ArrayBuffer", byteLength: 3 }],
		["an object of Uint8Array's prototype", Object.create(Uint8Array.prototype)],
		["a Proxy of a Uint8Array", new Proxy(Uint8Array.from(hello), {})],
		["a string", "PATCHEOF"],
		["an array", [80, 65]],
		["a number", 7],
		["null", null],
		["undefined", undefined],
	];
	for (const { what, name, given, optional } of everyplace())
		for (const [kind, x] of lookalikes) {
			if (optional && x == null)
				continue; // show() and summary() without a file
			await assert.rejects(given(x), { name: "TypeError", message: `${name} must be a Uint8Array, an ArrayBuffer or a view of one` },
				`${what}: ${kind}`);
		}
});

// A real view is read by its slots: one whose length is shadowed or
// overridden gives the bytes it holds, and any view (a Node Buffer, a
// DataView, another typed array) gives the bytes it covers.
test("inputs: a view gives the bytes it covers, whatever it says of itself", async () => {
	const plain = (x) => JSON.stringify(x, (k, v) => (v instanceof Uint8Array ? [...v] : v));
	class Longer extends Uint8Array {
		get length() {
			return 60000;
		}
	}
	for (const { what, given, good } of everyplace()) {
		const want = plain(await given(good));
		const within = new ArrayBuffer(good.length + 6);
		new Uint8Array(within, 2, good.length).set(good);
		const views = [
			["a Buffer", Buffer.from(good)],
			["an ArrayBuffer", good.slice().buffer],
			["a DataView inside a larger buffer", new DataView(within, 2, good.length)],
			["a Uint8Array with an own length", Object.defineProperty(good.slice(), "length", { value: 60000 })],
			["a Uint8Array with another tag", Object.defineProperty(good.slice(), Symbol.toStringTag, { value: "Nothing" })],
			["a subclass that overrides length", Longer.from(good)],
		];
		if (good.length % 2 === 0)
			views.push(["a Uint16Array", new Uint16Array(good.slice().buffer)]);
		for (const [kind, x] of views)
			assert.equal(plain(await given(x)), want, `${what}: ${kind}`);
	}
});

test("inputs: a detached buffer is refused alike by every call", async () => {
	for (const { what, name, given, good } of everyplace())
		for (const [kind, make] of [["a Uint8Array", (b) => b], ["an ArrayBuffer", (b) => b.buffer], ["a DataView", (b) => new DataView(b.buffer)]])
			await assert.rejects(given(detached(good, make)), { name: "TypeError", message: `${name}'s buffer is detached: its bytes were handed on elsewhere` },
				`${what}: ${kind}`);
});

// The inputs are read when the call is made: bytes changed or handed on
// right after it, before its promise is awaited, change nothing, in a module
// whose instance is loaded and in one that has yet to load it.
test("inputs: what is done to the inputs after the call is not seen", async () => {
	const plain = (x) => JSON.stringify(x, (k, v) => (v instanceof Uint8Array ? [...v] : v));
	const url = new URL("../../build-web/package/orvane.js", import.meta.url).href;
	let loads = 0;
	const after = [["changed", (b) => b.fill(0x55)], ["detached", (b) => structuredClone(b.buffer, { transfer: [b.buffer] })]];
	for (const [place, { what, given, good }] of [...everyplace()].entries()) {
		const want = plain(await given(good));
		for (const [kind, change] of after)
			for (const loaded of [true, false]) {
				const m = loaded ? web : await import(`${url}?fresh=${loads++}`);
				const copy = good.slice();
				const called = [...everyplace(m)][place].given(copy);
				change(copy);
				assert.equal(plain(await called), want, `${what}, ${kind} right after the call, ${loaded ? "loaded" : "not loaded"}`);
			}
	}
});

// 2^32 bytes of zeros, which the system gives without writing them: every
// size the module would take in 32 bits is refused before it is cut to
// them; show() takes the file in blocks, and counts it whole.
test("inputs: a file of 2^32 bytes", async () => {
	const huge = new Uint8Array(2 ** 32);
	for (const [what, call] of [["apply()", () => web.apply(huge, patch)], ["create()", () => web.create(hello, huge)],
		["shift()", () => web.shift(huge, 1)], ["show()'s patch", () => web.show(huge)]])
		await assert.rejects(call(), { name: "RangeError", message: "orvane: out of memory: the module's memory cannot hold 4294967296 bytes (it is at most 4 GiB)" }, what);
	const { figures } = await web.summary(patch, huge);
	assert.deepEqual([figures.oldsize, figures.newsize, figures.changed], [2 ** 32, 2 ** 32, 2]);
	assert.deepEqual((await web.apply(hello, patch)).bytes, text("Heylo, world!\n"));
});
