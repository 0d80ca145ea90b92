// BPS and UPS patches for the tests, built here from the formats' layouts
// and sharing nothing with the library: numbers, CRC32, a BPS patch from its
// actions, the UPS patch of two files, and random BPS patches over all four
// actions, each with the target its actions make.
import { filled, random } from "./common.mjs";

// Seven bits a byte, low group first, the last byte's top bit set; one is
// taken off after each group but the last.
export function number(value) {
	let v = BigInt(value);
	const out = [];
	for (;;) {
		const low = Number(v & 0x7fn);
		v >>= 7n;
		if (v === 0n) {
			out.push(0x80 | low);
			return out;
		}
		out.push(low);
		v -= 1n;
	}
}

const table = Array.from({ length: 256 }, (_, n) => {
	let c = n;
	for (let k = 0; k < 8; k++)
		c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
	return c >>> 0;
});

export function crc32(bytes) {
	let c = 0xffffffff;
	for (const b of bytes)
		c = table[(c ^ b) & 255] ^ (c >>> 8);
	return (c ^ 0xffffffff) >>> 0;
}

export const crchex = (n) => n.toString(16).toUpperCase().padStart(8, "0");
const le32 = (n) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, n >>> 24];

// The body, then the source's and the target's CRC32, then the patch's own.
function sealed(body, sourcecrc, targetcrc) {
	const head = [...body, ...le32(sourcecrc), ...le32(targetcrc)];
	return Uint8Array.from([...head, ...le32(crc32(head))]);
}

const ascii = (s) => [...s].map((c) => c.charCodeAt(0));

// Actions: { kind: "sourceread" | "targetread" | "sourcecopy" | "targetcopy",
// length, data (target read), move (the copies') }.
const kinds = ["sourceread", "targetread", "sourcecopy", "targetcopy"];
const move = (d) => number(d < 0 ? (BigInt(-d) << 1n) | 1n : BigInt(d) << 1n);

export function bpsbody(sourcesize, targetsize, metadata, actions) {
	const body = [...ascii("BPS1"), ...number(sourcesize), ...number(targetsize), ...number(metadata.length), ...metadata];
	for (const a of actions) {
		body.push(...number(((BigInt(a.length) - 1n) << 2n) | BigInt(kinds.indexOf(a.kind))));
		if (a.kind === "targetread")
			body.push(...a.data);
		else if (a.kind !== "sourceread")
			body.push(...move(a.move));
	}
	return body;
}

// A BPS patch that turns source into target by actions; its sizes and CRC32s
// may be given instead, to make one that lies.
export function bps(source, target, actions, { metadata = [], sourcesize = source.length, targetsize = target.length,
	sourcecrc = crc32(source), targetcrc = crc32(target) } = {}) {
	return sealed(bpsbody(sourcesize, targetsize, metadata, actions), sourcecrc, targetcrc);
}

// The UPS patch of two files: each run of differing bytes is a hunk, its
// bytes the two files' exclusive-or (zeros past the shorter one's end).
export function ups(input, output) {
	const body = [...ascii("UPS1"), ...number(input.length), ...number(output.length)];
	const size = Math.max(input.length, output.length);
	const at = (f, i) => (i < f.length ? f[i] : 0);
	let last = 0;
	for (let i = 0; i < size;) {
		if (at(input, i) === at(output, i)) {
			i++;
			continue;
		}
		body.push(...number(i - last));
		for (; i < size && at(input, i) !== at(output, i); i++)
			body.push(at(input, i) ^ at(output, i));
		body.push(0);
		i++;
		last = i;
	}
	return sealed(body, crc32(input), crc32(output));
}

// A source and a random BPS patch of it, over all four actions: target
// copies that overlap what they write, and moves of both signs; with the
// target its actions make, written here byte by byte.
export function drawbps(seed) {
	const g = random(seed);
	const source = filled(g.below(2000), () => (g.chance(0.3) ? 7 : g.below(256)));
	const target = [], actions = [];
	let sourcepos = 0, targetpos = 0;
	for (let n = g.below(40); n > 0; n--) {
		const length = 1 + g.below(g.chance(0.1) ? 3000 : 60);
		const out = target.length;
		const kind = g.pick(kinds);
		if (kind === "sourceread" && out + length <= source.length) {
			actions.push({ kind, length });
			target.push(...source.subarray(out, out + length));
		} else if (kind === "sourcecopy" && length <= source.length) {
			const to = g.below(source.length - length + 1);
			actions.push({ kind, length, move: to - sourcepos });
			target.push(...source.subarray(to, to + length));
			sourcepos = to + length;
		} else if (kind === "targetcopy" && out > 0) {
			const from = g.chance(0.5) ? Math.max(0, out - 1 - g.below(4)) : g.below(out);
			actions.push({ kind, length, move: from - targetpos });
			for (let i = 0; i < length; i++)
				target.push(target[from + i]);
			targetpos = from + length;
		} else {
			const data = filled(length, () => g.below(256));
			actions.push({ kind: "targetread", length, data });
			target.push(...data);
		}
	}
	return { source, target: Uint8Array.from(target), actions, metadata: g.chance(0.3) ? ascii(`<seed>${seed}</seed>`) : [] };
}
