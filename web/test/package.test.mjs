// The npm package that web/build made: what it holds, and that it installs
// into an empty folder offline and works there with no way to fetch.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { filled, root, samebytes, text } from "./common.mjs";
import { bps, ups } from "./delta.mjs";
import { example, examplesource, exampletarget } from "./vcdiff.mjs";

const project = /^project\(orvane VERSION ([0-9.]+)/m.exec(readFileSync(join(root, "CMakeLists.txt"), "utf8"))[1];
const version = [...project.split("."), "0", "0"].slice(0, Math.max(3, project.split(".").length)).join(".");
const tarball = join(root, "build-web", `orvane-${version}.tgz`);

test("package: its files and fields", () => {
	const files = execFileSync("tar", ["-tzf", tarball], { encoding: "utf8" }).trim().split("\n").sort();
	assert.deepEqual(files, ["LICENSE", "README.md", "orvane-wasm.js", "orvane.d.ts", "orvane.js", "package.json"].map((f) => `package/${f}`));
	const json = JSON.parse(execFileSync("tar", ["-xzOf", tarball, "package/package.json"], { encoding: "utf8" }));
	assert.equal(json.name, "orvane");
	assert.equal(json.version, version);
	assert.equal(json.type, "module");
	assert.equal(json.license, "MIT");
	assert.equal(json.types, "./orvane.d.ts");
	assert.deepEqual(json.exports, { ".": { types: "./orvane.d.ts", default: "./orvane.js" } });
});

test("package: installs offline into an empty folder and works with no fetch", () => {
	const folder = mkdtempSync(join(tmpdir(), "orvane-npm-"));
	try {
		execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", "--silent", tarball], { cwd: folder, stdio: "pipe" });
		const script = `
			globalThis.fetch = () => { throw new Error("fetch called"); };
			const { apply, show, shift, version } = await import("orvane");
			const hello = new TextEncoder().encode("Hello, world!\\n");
			const patch = new TextEncoder().encode("PATCH\\x00\\x00\\x00\\x00\\x05HowdyEOF");
			const r = await apply(hello, patch);
			const s = await show(patch, hello);
			const moved = await shift(patch, 2);
			const records = s.records.map((r) => ({ ...r, bytes: new TextDecoder().decode(r.bytes) }));
			console.log(JSON.stringify([await version(), new TextDecoder().decode(r.bytes), r.status, records, moved.length]));`;
		const out = execFileSync(process.execPath, ["--input-type=module", "-e", script], { cwd: folder, encoding: "utf8" });
		assert.deepEqual(JSON.parse(out), [project, "Howdy, world!\n", 0, [{ offset: 0, kind: "literal", length: 5, bytes: "Howdy", changes: 4 }], 18]);
		// The package README's BPS program, as written there, and what it prints.
		const readme = readFileSync(join(root, "web/README.md"), "utf8");
		const block = (after) => {
			const at = readme.indexOf(`${after}\n\n\`\`\``);
			assert.ok(at > 0, after);
			const start = readme.indexOf("\n", at + after.length + 2) + 1;
			return readme.slice(start, readme.indexOf("```\n", start));
		};
		writeFileSync(join(folder, "check.mjs"), block("program runs as `node check.mjs`:"));
		assert.equal(execFileSync(process.execPath, ["check.mjs"], { cwd: folder, encoding: "utf8" }), block("It prints:"));
		// Its streaming program, on the file a BPS patch is for and on another.
		writeFileSync(join(folder, "stream.mjs"), block("this program runs as `node stream.mjs FILE PATCH OUT`:"));
		const source = filled(100000, (i) => (i * 7) & 255), target = Uint8Array.from([...source.subarray(500), ...text("end")]);
		writeFileSync(join(folder, "game.bin"), source);
		writeFileSync(join(folder, "other.bin"), target);
		writeFileSync(join(folder, "hack.bps"), bps(source, target, [{ kind: "sourcecopy", length: 99500, move: 500 }, { kind: "targetread", length: 3, data: [...text("end")] }]));
		const streamed = (file) => execFileSync(process.execPath, ["stream.mjs", file, "hack.bps", "out.bin"], { cwd: folder, encoding: "utf8" });
		assert.equal(streamed("game.bin"), "out.bin: 99503 bytes\n");
		samebytes(readFileSync(join(folder, "out.bin")), target, "stream.mjs's output");
		assert.match(streamed("other.bin"), /^out\.bin: not written: this patch is for a different file/);
		assert.ok(!existsSync(join(folder, "out.bin")), "no output from the other file");
	} finally {
		rmSync(folder, { recursive: true, force: true });
	}
});

// The text of a README's code block that follows the line after.
const blockof = (readme, after) => {
	const at = readme.indexOf(`${after}\n\n\`\`\``);
	assert.ok(at >= 0, after);
	const start = readme.indexOf("\n", at + after.length + 2) + 1;
	return readme.slice(start, readme.indexOf("```\n", start));
};

test("package: the READMEs' app.mjs, the same in both, takes a patch of each format", () => {
	const app = blockof(readFileSync(join(root, "README.md"), "utf8"), "save this as `~/orvane-app/app.mjs`:");
	const readme = readFileSync(join(root, "web/README.md"), "utf8");
	assert.equal(blockof(readme, "put the package, this program runs as `node app.mjs FILE PATCH`:"), app);
	const folder = mkdtempSync(join(tmpdir(), "orvane-npm-"));
	try {
		execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", "--silent", tarball], { cwd: folder, stdio: "pipe" });
		writeFileSync(join(folder, "app.mjs"), app);
		const bps = Buffer.from("425053318384808481588284c24124358ab7544f0dc42f89", "hex"); // abc to abXc
		const abc = Buffer.from("abc"), abXc = Buffer.from("abXc");
		const cases = [
			["IPS", Buffer.from("Hello, world!\n"), Buffer.from("PATCH\x00\x00\x00\x00\x05HowdyEOF", "latin1"), Buffer.from("Howdy, world!\n"),
				blockof(readFileSync(join(root, "README.md"), "utf8"), "It writes `hello.txt.patched` and prints:")],
			["BPS", abc, bps, abXc, "file.patched: patched\n" +
				"BPS: 3 bytes with CRC32 352441C2 to 4 with 4F54B78A; it is for this file\nmade again: 23 bytes; liborvane 1.3\n"],
			["BPS, another file", Buffer.from("abd"), bps, null, "file.patched: not written: this patch is for a different file: " +
				"it needs the original, unmodified game (3 bytes, CRC32 352441C2); yours is 3 bytes, CRC32 AB40D461 (status 1)\n" +
				"BPS: 3 bytes with CRC32 352441C2 to 4 with 4F54B78A; it is not for this file\n"],
			["UPS", abc, Buffer.from(ups(abc, abXc)), abXc, "file.patched: patched\n" +
				"UPS: 3 bytes with CRC32 352441C2 to 4 with 4F54B78A; it is for this file\nmade again: 22 bytes; liborvane 1.3\n"],
			["VCDIFF", Buffer.from(examplesource), Buffer.from(example), Buffer.from(exampletarget), "file.patched: patched\n" +
				"VCDIFF: 143 bytes made in 1 window; it is for this file\nmade again: 33 bytes; liborvane 1.3\n"],
		];
		for (const [what, file, patch, want, printed] of cases) {
			rmSync(join(folder, "file.patched"), { force: true });
			writeFileSync(join(folder, "file"), file);
			writeFileSync(join(folder, "patch"), patch);
			const out = execFileSync(process.execPath, ["app.mjs", "file", "patch"], { cwd: folder, encoding: "utf8" });
			assert.equal(out, printed.replaceAll("hello.txt", "file"), what);
			assert.deepEqual(existsSync(join(folder, "file.patched")) ? readFileSync(join(folder, "file.patched")) : null, want, what);
		}
	} finally {
		rmSync(folder, { recursive: true, force: true });
	}
});
