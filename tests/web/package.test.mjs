// The npm package fallout2-mapscripts in Node.js, beside mapscripts-scan on
// the same files: judge() says what the scan's JSON line says, repair()
// gives the bytes that `mapscripts-scan --fix` writes, byte for byte, in
// every form a map is stored in; the package is imported by its name, as a
// project that installed it imports it, and in Chromium from a server, as
// a page imports it; its types are checked with TypeScript 4 and 5 (their
// versions pinned by package-lock.json).
//
//   MAPSCRIPTS_PACKAGE=.../fallout2-mapscripts MAPSCRIPTS_SCAN=.../mapscripts-scan \
//   MAPSCRIPTS_MAPGEN=.../mapgen MAPSCRIPTS_CHROMIUM=/usr/bin/chromium node --test tests/web/

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import zlib from "node:zlib";
import { chromium } from "playwright-core";

const setting = (name) => {
  if (!process.env[name]) throw new Error(`set ${name} (see the head of this file)`);
  return path.resolve(process.env[name]);
};
const packageFolder = setting("MAPSCRIPTS_PACKAGE");
const scan = setting("MAPSCRIPTS_SCAN");
const mapgen = setting("MAPSCRIPTS_MAPGEN");
const browserPath = setting("MAPSCRIPTS_CHROMIUM");
const here = path.dirname(fileURLToPath(import.meta.url));
const { judge, repair, version } = await import(pathToFileURL(path.join(packageFolder, "index.js")).href);

const work = fs.mkdtempSync(path.join(os.tmpdir(), "mapscripts-package-"));
const maps = path.join(work, "maps");
fs.mkdirSync(maps);

// Maps of every kind mapgen makes, each gzip under the map header, under
// another header (zlib's level 9 marks it), and uncompressed; and files
// that are no map, or a damaged one.
const names = [];
const add = (name, bytes) => {
  fs.writeFileSync(path.join(maps, name), bytes);
  names.push(name);
};
for (const kind of ["clean", "bugged", "huge-count", "last-word", "no-scripts"]) {
  for (const seed of [1, 2]) {
    const made = path.join(work, `${kind}-${seed}.map`);
    execFileSync(mapgen, ["map", made, "3000", kind, String(seed)]);
    const file = fs.readFileSync(made);
    const image = zlib.gunzipSync(file);
    add(`${kind}-${seed}.map`, file);
    add(`${kind}-${seed}-level9.map`, zlib.gzipSync(image, { level: 9 }));
    add(`${kind}-${seed}-raw.map`, image);
    add(`${kind}-${seed}-cut.map`, file.subarray(0, file.length - 9));
    add(`${kind}-${seed}-raw-cut.map`, image.subarray(0, image.length - 7));
  }
}
const fallout1 = zlib.gunzipSync(fs.readFileSync(path.join(work, "clean-1.map")));
fallout1.writeInt32BE(19, 0);
add("fallout1-raw.map", fallout1);
add("notes.map", "Maps of the mod, uncompressed.\n");
add("empty.map", "");
add("lfs.map", `version https://git-lfs.github.com/spec/v1\noid sha256:${"a".repeat(64)}\nsize 31337\n`);

// The scan's JSON line, status and --fix result for one file named alone,
// run in a folder of its own from a copy.
function scanned(name) {
  const dir = fs.mkdtempSync(path.join(work, "scan-"));
  fs.copyFileSync(path.join(maps, name), path.join(dir, name));
  const check = spawnSync(scan, ["--check", "--format=json", "--", name], { cwd: dir, encoding: "utf8" });
  const textconv = spawnSync(scan, ["--textconv", name], { cwd: dir, encoding: "utf8" });
  const fix = spawnSync(scan, ["--fix", "--", name], { cwd: dir, encoding: "utf8" });
  const line = JSON.parse(check.stdout.split("\n")[0]);
  return { line, status: check.status, textconv: textconv.stdout, fixed: fs.readFileSync(path.join(dir, name)) };
}

describe("fallout2-mapscripts in Node.js", () => {
  it("is the version it was built from", async () => {
    const manifest = JSON.parse(fs.readFileSync(path.join(packageFolder, "package.json"), "utf8"));
    assert.equal(await version(), manifest.version);
    assert.match(execFileSync(scan, ["--version"], { encoding: "utf8" }), new RegExp(` ${manifest.version}\n$`));
  });

  it("judges and repairs every file as mapscripts-scan does", async () => {
    const verdicts = new Set();
    for (const name of names) {
      const bytes = fs.readFileSync(path.join(maps, name));
      const judged = await judge(bytes, name);
      const { line, status, textconv, fixed } = scanned(name);
      const context = `${name}: ${JSON.stringify(judged)} against ${JSON.stringify(line)}`;
      assert.equal(judged.verdict, line.verdict, context);
      assert.equal(judged.message, line.message, context);
      assert.equal(judged.storage, line.storage, context);
      assert.equal(judged.damagedAt, line.offset, context);
      assert.equal(judged.wrongBlocks, line.wrong_blocks, context);
      assert.equal(judged.strayBlocks, line.stray_blocks, context);
      assert.equal(judged.status, status, context);
      // The report is the section's lines of --textconv, which lie between
      // the header's facts and the verdict.
      const sectionLines = textconv.split(/(?<=\n)/).filter((l) => !/^[a-z][a-z ]*: /.test(l));
      assert.deepEqual(judged.report, sectionLines, context);
      const repaired = await repair(bytes);
      if (judged.verdict === "bugged") {
        assert.ok(repaired instanceof Uint8Array, context);
        assert.ok(Buffer.from(repaired).equals(fixed), `${name}: the repair differs from mapscripts-scan --fix's`);
        assert.equal((await judge(repaired)).verdict, "not bugged", context);
      } else {
        assert.equal(repaired, null, context);
        assert.ok(fixed.equals(bytes), `${name}: mapscripts-scan --fix changed it`);
      }
      verdicts.add(judged.verdict);
    }
    assert.deepEqual([...verdicts].sort(), ["bugged", "damaged", "lfs pointer", "not Fallout2 map", "not a map", "not bugged"]);
  });

  it("takes an ArrayBuffer, a view into a larger buffer, and names the file 'map' by default", async () => {
    const bytes = fs.readFileSync(path.join(maps, "bugged-1.map"));
    const larger = new Uint8Array(bytes.length + 8);
    larger.set(bytes, 4);
    const view = new DataView(larger.buffer, 4, bytes.length);
    const copy = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
    for (const form of [copy, view, larger.subarray(4, 4 + bytes.length)]) {
      assert.equal((await judge(form)).message, "map is bugged");
      assert.ok(Buffer.from(await repair(form)).equals(scanned("bugged-1.map").fixed));
    }
    await assert.rejects(judge("bugged-1.map"), TypeError);
  });

  it("is imported by its name, as a project that installed it imports it", () => {
    const project = fs.mkdtempSync(path.join(work, "project-"));
    fs.mkdirSync(path.join(project, "node_modules"));
    fs.symlinkSync(packageFolder, path.join(project, "node_modules", "fallout2-mapscripts"));
    fs.writeFileSync(
      path.join(project, "check.mjs"),
      'import { readFile } from "node:fs/promises";\n' +
        'import { judge, repair } from "fallout2-mapscripts";\n' +
        "const bytes = await readFile(process.argv[2]);\n" +
        "const judged = await judge(bytes, process.argv[2]);\n" +
        "console.log(judged.verdict, (await repair(bytes)).length);\n",
    );
    const map = path.join(maps, "bugged-2-raw.map");
    const run = spawnSync(process.execPath, ["check.mjs", map], { cwd: project, encoding: "utf8" });
    assert.equal(run.stderr, "");
    assert.equal(run.stdout, `bugged ${scanned("bugged-2-raw.map").fixed.length}\n`);
  });

  it("runs in a browser, imported from a server as a page imports it", async () => {
    const types = { ".js": "text/javascript", ".mjs": "text/javascript", ".html": "text/html" };
    const server = http.createServer((request, response) => {
      const name = request.url === "/" ? null : path.basename(request.url);
      const file = name && path.join(packageFolder, name);
      if (!file || !fs.existsSync(file)) {
        response.writeHead(name ? 404 : 200, { "content-type": "text/html" });
        response.end("<!doctype html><title>fallout2-mapscripts</title>");
        return;
      }
      response.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream" });
      response.end(fs.readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const browser = await chromium.launch({
      executablePath: browserPath,
      args: ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run",
        "--disable-gpu", "--disable-quic", ...(process.getuid?.() === 0 ? ["--no-sandbox"] : [])],
    });
    try {
      const page = await browser.newPage();
      await page.goto(`http://127.0.0.1:${server.address().port}/`);
      for (const name of ["bugged-1.map", "bugged-2-raw.map", "clean-1-level9.map", "notes.map"]) {
        const bytes = fs.readFileSync(path.join(maps, name));
        const inBrowser = await page.evaluate(async ([given, fileName]) => {
          const { judge, repair } = await import("/index.js");
          const file = new Uint8Array(given);
          const repaired = await repair(file);
          return { judged: await judge(file, fileName), repaired: repaired && Array.from(repaired) };
        }, [Array.from(bytes), name]);
        assert.deepEqual(inBrowser.judged, await judge(bytes, name), name);
        const repaired = await repair(bytes);
        assert.deepEqual(inBrowser.repaired, repaired && Array.from(repaired), name);
      }
    } finally {
      await browser.close();
      server.close();
    }
  });

  it("has types that TypeScript 4 and 5 take, and that refuse a misuse", () => {
    const project = fs.mkdtempSync(path.join(work, "types-"));
    fs.mkdirSync(path.join(project, "node_modules"));
    fs.symlinkSync(packageFolder, path.join(project, "node_modules", "fallout2-mapscripts"));
    const use =
      'import { judge, repair, type Judgement, type Verdict } from "fallout2-mapscripts";\n' +
      "export async function check(bytes: Uint8Array): Promise<Uint8Array | null> {\n" +
      '  const judged: Judgement = await judge(bytes, "arcaves.map");\n' +
      "  const verdict: Verdict = judged.verdict;\n" +
      '  const form: "gzip" | "uncompressed" | null = judged.storage;\n' +
      "  const lines: string[] = judged.report;\n" +
      "  const offset: number | null = judged.damagedAt;\n" +
      "  void form; void lines; void offset;\n" +
      '  return verdict === "bugged" ? repair(bytes) : null;\n' +
      "}\n";
    fs.writeFileSync(path.join(project, "package.json"), '{ "type": "module" }\n');
    fs.writeFileSync(path.join(project, "use.ts"), use);
    fs.writeFileSync(path.join(project, "misuse.ts"), 'import { judge } from "fallout2-mapscripts";\nconst n: number = (await judge(new Uint8Array(0))).message;\nexport { n };\n');
    const compilers = [
      ["typescript-4", ["--module", "node16", "--moduleResolution", "node16"]],
      ["typescript", ["--module", "node16", "--moduleResolution", "node16"]],
      ["typescript", ["--module", "esnext", "--moduleResolution", "bundler"]],
    ];
    for (const [compiler, resolution] of compilers) {
      const tsc = path.join(here, "node_modules", compiler, "bin", "tsc");
      const flags = ["--noEmit", "--strict", "--target", "es2022", "--skipLibCheck", "false", ...resolution];
      const good = spawnSync(process.execPath, [tsc, ...flags, "use.ts"], { cwd: project, encoding: "utf8" });
      assert.equal(good.status, 0, `${compiler} ${resolution.join(" ")}: ${good.stdout}${good.stderr}`);
      const bad = spawnSync(process.execPath, [tsc, ...flags, "misuse.ts"], { cwd: project, encoding: "utf8" });
      assert.match(bad.stdout, /error TS2322: Type 'string' is not assignable to type 'number'/, `${compiler}: ${bad.stdout}`);
    }
  });
});
