// VCDIFF patches built from the format's layout (RFC 3284, with xdelta3's
// application header and Adler-32), sharing nothing with the library: the
// numbers, the Adler-32, and a patch from its windows' instructions, each
// written with the default code table's plainest opcodes (ADD, RUN and COPY
// with their sizes in the instructions, COPY's address as SELF).

// An integer: seven bits a byte, high group first.
export function vint(n) {
	let v = BigInt(n);
	const out = [Number(v & 127n)];
	for (v >>= 7n; v > 0n; v >>= 7n)
		out.unshift(Number(v & 127n) | 0x80);
	return out;
}

export function adler32(bytes) {
	let a = 1, b = 0;
	for (const x of bytes) {
		a = (a + x) % 65521;
		b = (b + a) % 65521;
	}
	return ((b << 16) | a) >>> 0;
}

export const hexbytes = (s) => Uint8Array.from(s.replace(/\s+/g, "").match(/../g), (b) => parseInt(b, 16));
const be32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const ascii = (s) => [...new TextEncoder().encode(s)];

// One window: segment { from: "source" | "target", length, position } or
// none; target: the window's bytes as decoded (its length and Adler-32);
// instructions: { add: bytes }, { run: [size, byte] } or { copy: [size,
// address] }, addresses over the segment then the window. adler: false
// leaves the Adler-32 out, a number stores that one instead.
export function window({ segment = null, target, instructions, adler = true }) {
	const data = [], inst = [], addr = [];
	for (const i of instructions) {
		if (i.add) {
			inst.push(1, ...vint(i.add.length));
			data.push(...i.add);
		} else if (i.run) {
			inst.push(0, ...vint(i.run[0]));
			data.push(i.run[1]);
		} else {
			inst.push(19, ...vint(i.copy[0]));
			addr.push(...vint(i.copy[1]));
		}
	}
	const indicator = (segment ? (segment.from === "target" ? 2 : 1) : 0) | (adler === false ? 0 : 4);
	const sum = adler === false ? [] : be32(adler === true ? adler32(target) : adler);
	const body = [...vint(target.length), 0, ...vint(data.length), ...vint(inst.length), ...vint(addr.length), ...sum, ...data, ...inst, ...addr];
	return [indicator, ...(segment ? [...vint(segment.length), ...vint(segment.position)] : []), ...vint(body.length), ...body];
}

// A patch: the header (with xdelta3's application header, "target/
// compression/source/compression/", when names are given) and its windows.
export function vcdiff(windows, names = null) {
	const app = names ? ascii(`${names.target}//${names.source}/`) : null;
	const header = [0xd6, 0xc3, 0xc4, 0, app ? 4 : 0, ...(app ? [...vint(app.length), ...app] : [])];
	return Uint8Array.from([...header, ...windows.flat()]);
}

// vcdiff.md's worked example, as xdelta3 -e -S none -A writes it, and its
// source and target.
const fox = "The quick brown fox jumps over the lazy dog. ";
export const examplesource = Uint8Array.from(ascii(fox.repeat(3)));
export const exampletarget = Uint8Array.from([...examplesource.subarray(0, 20), ...ascii("RED"), ...examplesource.subarray(23), ...ascii("!!!!!!!!")]);
export const example = hexbytes("d6c3c40000 05 810700 1a 810f00040903 4be5310d 52454421 1314 04 1316 135a 0008 004400");
