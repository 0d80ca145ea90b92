// What the page's tests in each browser share for BPS, UPS and VCDIFF: a
// ROM, its versions by BPS, UPS and IPS, a disc image and its version by
// xdelta3, and orvane-apply's output on them.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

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

// VCDIFF, as xdelta3 makes it (the oracle, run here): a disc image's
// sectors changed and moved, by a patch with LZMA sections (xdelta3's
// default) and one without; xdelta3 names the files it was given in the
// patch.
const xdelta = mkdtempSync(join(tmpdir(), "orvane-xdelta-"));
process.on("exit", () => rmSync(xdelta, { recursive: true, force: true }));
export const iso = filled(200000, (i) => ((i * 31) >> 4 ^ (i >> 11)) & 255);
export const hackediso = Uint8Array.from([...iso.subarray(0, 5000), ...text("HACKED SECTOR"), ...iso.subarray(5013, 150000),
	...iso.subarray(20000, 40000), ...filled(9000, (i) => (i * 5) & 255)]);
function xdelta3(flags, source = iso, target = hackediso) {
	writeFileSync(join(xdelta, "game.iso"), source);
	writeFileSync(join(xdelta, "game-hack.iso"), target);
	const r = spawnSync("xdelta3", ["-e", "-f", ...flags, "-s", "game.iso", "game-hack.iso", "patch"], { cwd: xdelta, encoding: "latin1" });
	if (r.error || r.status !== 0)
		throw new Error(`xdelta3: ${r.error?.message ?? r.stderr}`);
	return new Uint8Array(readFileSync(join(xdelta, "patch")));
}
export const lzmapatch = xdelta3([]);
export const plainpatch = xdelta3(["-S", "none"]);
// And the ROM's first version, by xdelta3.
export const onexdelta = xdelta3([], rom, one);
