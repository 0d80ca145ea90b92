// The work of bench/apply_bench.cpp and bench/diff_bench.cpp, made in
// JavaScript with the same generators (std::mt19937, the same seeds and the
// same order of draws), so that the page and the native commands get the
// same bytes. make() uses nothing outside itself: bench.mjs runs its source
// in the page as well as in Node.
//
// make("apply", i): { name, file, patch } for apply_bench's workload i, (a)
// to (d); make("create", i): { name, original, modified } for diff_bench's
// 16 MiB pair i. make("names"): the names of both, in order.
export function make(kind, index) {
	const mib = 1 << 20;

	function mt19937(seed) {
		const s = new Uint32Array(624);
		s[0] = seed;
		for (let i = 1; i < 624; i++)
			s[i] = Math.imul(1812433253, s[i - 1] ^ (s[i - 1] >>> 30)) + i;
		let k = 624;
		return () => {
			if (k === 624) {
				for (let i = 0; i < 624; i++) {
					const y = (s[i] & 0x80000000) | (s[(i + 1) % 624] & 0x7fffffff);
					s[i] = s[(i + 397) % 624] ^ (y >>> 1) ^ (y & 1 ? 0x9908b0df : 0);
				}
				k = 0;
			}
			let y = s[k++];
			y ^= y >>> 11;
			y ^= (y << 7) & 0x9d2c5680;
			y ^= (y << 15) & 0xefc60000;
			y ^= y >>> 18;
			return y >>> 0;
		};
	}

	// apply_bench's workloads: records as { offset, length, run, value }.
	const usable = (offset) => (offset === 0x454f46 ? offset + 1 : offset);
	const applynames = ["(a) bulk 16 MiB, 50000-byte records", "(b) 1,000,000 x 4 bytes ascending",
		"(c) realistic 4 MiB, 20,000 records", "(d) 200,000 small records, random order"];
	function workload(i) {
		const rng = mt19937(7);
		const c = [];
		for (let j = 0; j < 20000; j++) {
			const length = 1 + (rng() % 64);
			const offset = usable(rng() % (4 * mib - 64));
			c.push({ offset, length, run: j % 3 === 0, value: rng() & 255 });
		}
		// std::sort leaves the order of records at the same offset open;
		// here they keep the order they were drawn in.
		c.sort((x, y) => x.offset - y.offset);
		if (i === 2)
			return { size: 4 * mib, records: c };
		if (i === 0) {
			const records = [];
			for (let at = 0; at < 16 * mib; at += 50000)
				records.push({ offset: usable(at), length: 50000, run: false });
			return { size: 16 * mib, records };
		}
		if (i === 1) {
			const records = [];
			for (let j = 0; j < 1000000; j++)
				records.push({ offset: usable(j * 16), length: 4, run: false });
			return { size: 16 * mib, records };
		}
		const records = [];
		for (let j = 0; j < 200000; j++) {
			const offset = usable(rng() % (16 * mib - 16));
			records.push({ offset, length: 1 + (rng() % 16), run: false });
		}
		return { size: 16 * mib, records };
	}
	function encode(records) {
		let size = 8;
		for (const r of records)
			size += r.run ? 8 : 5 + r.length;
		const p = new Uint8Array(size);
		p.set([80, 65, 84, 67, 72]);
		let at = 5, x = 1;
		const put = (n, bytes) => {
			for (let b = bytes - 1; b >= 0; b--)
				p[at++] = (n / 2 ** (8 * b)) & 255;
		};
		for (const r of records) {
			put(r.offset, 3);
			if (r.run) {
				put(0, 2);
				put(r.length, 2);
				p[at++] = r.value;
			} else {
				put(r.length, 2);
				for (let k = 0; k < r.length; k++) {
					p[at++] = x >>> 16;
					x = (Math.imul(x, 1103515245) + 12345) >>> 0;
				}
			}
		}
		p.set([69, 79, 70], at);
		return p;
	}

	// diff_bench's pairs, each from a generator seeded with 11.
	const pairs = [
		["no change", 16 * mib, 0, () => {}],
		["scattered single bytes (20,000)", 16 * mib, 0, (o, m, rng) => {
			for (let i = 0; i < 20000; i++) {
				// C++17 draws the right side of ^= first.
				const v = 1 + (rng() % 255);
				m[rng() % m.length] ^= v;
			}
		}],
		["one 1 KiB change", 16 * mib, 0, (o, m, rng) => {
			const at = rng() % (m.length - 1024);
			for (let k = 0; k < 1024; k++)
				m[at + k] = ~m[at + k];
		}],
		["short stretches (2,000 of 1-64 bytes)", 16 * mib, 0, (o, m, rng) => {
			for (let i = 0; i < 2000; i++) {
				const at = rng() % (m.length - 64), n = 1 + (rng() % 64);
				for (let k = 0; k < n; k++)
					m[at + k] = ~m[at + k];
			}
		}],
		["changes with gaps of 4, 5 and 6 bytes", 16 * mib, 0, (o, m) => {
			for (let p = 0, gap = 4; p < 4 * mib; p += gap + 1, gap = gap === 6 ? 4 : gap + 1)
				m[p] = ~m[p];
		}],
		["runs of 3 to 5 between random bytes", 16 * mib, 0, (o, m, rng) => {
			for (let p = 0; p + 8 < 4 * mib;) {
				const n = 3 + (rng() % 3);
				m.fill(0x55, p, p + n);
				p += n;
				m[p++] = rng();
				m[p++] = rng();
			}
		}],
		["long runs (zeroed blocks)", 16 * mib, 0, (o, m, rng) => {
			for (let i = 0; i < 300; i++) {
				const n = 1 + (rng() % 200000), at = rng() % (m.length - n);
				m.fill(0, at, at + n);
			}
		}],
		["sparse table: zeros, a value every 10 bytes", 16 * mib, 0, (o, m, rng) => {
			m.fill(0, 0, 2 * mib);
			for (let p = 3; p < 2 * mib; p += 10)
				m[p] = 1 + (rng() % 255);
		}],
		["0xFF padding with a mark every 1000 bytes", 16 * mib, 0, (o, m) => {
			m.fill(0xff, mib, 5 * mib);
			for (let p = mib + 500; p < 5 * mib; p += 1000)
				m[p] = 120;
		}],
		["everything different", 16 * mib, 0, (o, m, rng) => {
			for (let p = 0; p < m.length; p++)
				m[p] = rng();
		}],
		["8 MiB grown to 16 MiB", 8 * mib, 8 * mib, (o, m, rng) => {
			m.fill(0xff, o.length + mib, o.length + 3 * mib);
			for (let p = 0; p < o.length; p += 4096)
				m[p + (rng() % 4096)] ^= 0x20;
		}],
		["changes through 0x454F46", 16 * mib, 0, (o, m) => {
			for (let p = 0x454f40; p < 0x454f50; p += 2)
				m[p] = ~m[p];
		}],
		["dense: nothing to 16 MiB of zeros", 0, 16 * mib, (o, m) => m.fill(0)],
		["dense: 16 MiB of zeros over other bytes", 16 * mib, 0, (o, m) => m.fill(0)],
		["dense: three alike bytes, then one other", 16 * mib, 0, (o, m, rng) => {
			for (let i = 0; i + 4 <= m.length; i += 4) {
				m[i] = m[i + 1] = m[i + 2] = rng();
				m[i + 3] = rng();
			}
		}],
		["dense: aaabbbcccddd over and over", 16 * mib, 0, (o, m) => {
			for (let i = 0; i < m.length; i++)
				m[i] = 97 + (Math.floor(i / 3) % 4);
		}],
	];

	if (kind === "names")
		return { apply: applynames, create: pairs.map((p) => p[0]) };
	if (kind === "apply") {
		const w = workload(index);
		const file = new Uint8Array(w.size);
		for (let i = 0; i < file.length; i++)
			file[i] = i * 7;
		return { name: applynames[index], file, patch: encode(w.records) };
	}
	const [name, size, grown, change] = pairs[index];
	const rng = mt19937(11);
	const modified = new Uint8Array(size + grown);
	for (let i = 0; i < modified.length; i++)
		modified[i] = rng();
	const original = modified.slice(0, size);
	change(original, modified, rng);
	return { name, original, modified };
}
