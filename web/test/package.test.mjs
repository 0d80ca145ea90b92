// The npm package that web/build made: what it holds, and that it installs
// into an empty folder offline and works there with no way to fetch.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { root } from "./common.mjs";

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
	} finally {
		rmSync(folder, { recursive: true, force: true });
	}
});
