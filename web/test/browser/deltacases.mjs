// What the page's tests in each browser share for BPS and UPS: a ROM, its
// versions by BPS, UPS and IPS, and orvane-apply's output on them.
import { filled, header, literal, marker, native, patchof, text } from "../common.mjs";
import { bps, ups } from "../delta.mjs";

// orvane-apply on the file and the patches, by their names, and its output
// where it names it (beside the last patch, after it, with the file's
// extension): null when it writes none.
export function orvaneapply(filename, file, patches, flags = []) {
	const cmd = native("orvane-apply", [...flags, filename, ...patches.map(([name]) => name)], { [filename]: file, ...Object.fromEntries(patches) });
	const name = patches.at(-1)[0].replace(/\.[^.]*$/, "") + filename.slice(filename.lastIndexOf("."));
	return { status: cmd.status, stderr: cmd.stderr, name, bytes: cmd.read(name) };
}

// A ROM and three versions of it: by BPS (a target copy that overlaps what
// it writes, a source copy backwards), by UPS (grown), by IPS.
export const rom = filled(4096, (i) => (i * 13 + (i >> 7)) & 255);
export const one = Uint8Array.from([...rom.subarray(0, 100), ...text("ONE"), ...filled(40, () => 0x55), ...rom.subarray(143, 4000), ...rom.subarray(0, 96)]);
export const onebps = bps(rom, one, [{ kind: "sourceread", length: 100 }, { kind: "targetread", length: 4, data: text("ONEU") },
	{ kind: "targetcopy", length: 39, move: 103 }, { kind: "sourcecopy", length: 3857, move: 143 }, { kind: "sourcecopy", length: 96, move: -4000 }],
	{ metadata: [...text("<patch><name>One</name></patch>")] });
export const grown = Uint8Array.from([...one, ...filled(1000, (i) => i & 7)]);
export const grownups = ups(one, grown);
export const lastips = patchof(header, literal(5, text("IPS")), marker);
export const damagedbps = onebps.slice();
damagedbps[onebps.length - 20] ^= 1;
