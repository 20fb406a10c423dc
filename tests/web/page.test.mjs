// mapscripts.html in a real browser, used as a person uses it: maps and
// folders chosen in the file chooser or dropped, the page read, Download
// pressed. Every answer is compared with the console tool's on the same
// file: the verdict line, the report, the repaired file's bytes, and each
// map in the zip of them all, read back with Python's zipfile. Maps are made
// by mapgen and by cutting or unpacking its files here.
//
//   MAPSCRIPTS_PAGE=.../mapscripts.html MAPSCRIPTS_TOOL=.../mapscripts MAPSCRIPTS_MAPGEN=.../mapgen \
//   MAPSCRIPTS_CHROMIUM=/usr/bin/chromium MAPSCRIPTS_ARTIFACTS=DIR node --test tests/web/

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import zlib from "node:zlib";
import { chromium } from "playwright-core";

const setting = (name) => {
  if (!process.env[name]) throw new Error(`set ${name} (see the head of this file)`);
  return path.resolve(process.env[name]);
};
const pageFile = setting("MAPSCRIPTS_PAGE");
const tool = setting("MAPSCRIPTS_TOOL");
const mapgen = setting("MAPSCRIPTS_MAPGEN");
const artifacts = setting("MAPSCRIPTS_ARTIFACTS");
const browserPath = setting("MAPSCRIPTS_CHROMIUM");
const pageUrl = pathToFileURL(pageFile).href;

// The outcome, by its name in the tool's table, that a verdict line of the
// console tool's says.
const outcomeByLine = [
  [/ is not bugged\n$/, "NotBugged"], [/ is bugged\n$/, "Bugged"], [/ is damaged\n$/, "Damaged"],
  [/ is not gzip archive\n$/, "NotGzip"], [/ is not Fallout2 map\n$/, "NotFallout2Map"],
  [/ is a Git LFS pointer, not the map: /, "LfsPointer"], [/^Can not open file: /, "CannotOpen"],
  [/^Not enough memory for /, "OutOfMemory"],
];
function outcomeOfLine(text) {
  const found = outcomeByLine.find(([pattern]) => pattern.test(text));
  assert.ok(found, `no outcome says ${JSON.stringify(text)}`);
  return found[1];
}

// The console tool on a file named `name` in `dir`, run from there so that
// it prints the name as the page does.
function native(mode, dir, name) {
  const run = spawnSync(tool, [mode, name], { cwd: dir, encoding: "utf8" });
  return { status: run.status, stdout: run.stdout, outcome: mode === "f" ? null : outcomeOfLine(run.stdout.split(/(?<=\n)/).at(-1)) };
}

// The file `mapscripts f` leaves, from a copy of `file`.
function nativelyRepaired(file, name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mapscripts-f-"));
  fs.copyFileSync(file, path.join(dir, name));
  const run = native("f", dir, name);
  assert.equal(run.status, 0, `mapscripts f ${name}: ${run.stdout}`);
  const bytes = fs.readFileSync(path.join(dir, name));
  fs.rmSync(dir, { recursive: true });
  return bytes;
}

// A gzip copy with the header every map file has: node's zlib writes no
// name and no time, and the OS byte of Unix.
function gzipCopy(image) {
  const file = zlib.gzipSync(image);
  assert.deepEqual([...file.subarray(0, 10)], [0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3]);
  return file;
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "mapscripts-page-"));
const maps = path.join(work, "maps");
// Uncompressed maps, and gzip maps under another header, are judged
// natively through their copies under the map header, which lie here under
// the same names.
const copies = path.join(work, "gzip-copies");
const judgedIn = (r) => (r.uncompressed || r.otherHeader ? copies : maps);

// Each row: a file, what the page must mark in its picture, and whether a
// download belongs. The verdict, report and download come from the tool.
const rows = [];
function row(name, bytes, want) {
  fs.writeFileSync(path.join(maps, name), bytes);
  rows.push({ name, ...want });
}

before(() => {
  fs.mkdirSync(maps);
  fs.mkdirSync(copies);
  const made = path.join(work, "made");
  execFileSync(mapgen, ["samples", made]);
  execFileSync(mapgen, ["map", path.join(made, "typical-bugged.map"), "300000", "bugged"]);
  execFileSync(mapgen, ["map", path.join(made, "typical.map"), "300000", "clean"]);
  execFileSync(mapgen, ["map", path.join(made, "huge-count.map"), "300000", "huge-count"]);
  execFileSync(mapgen, ["map", path.join(made, "last-word.map"), "3000", "last-word"]);
  execFileSync(mapgen, ["map", path.join(made, "no-scripts.map"), "3000", "no-scripts"]);
  const bugged = fs.readFileSync(path.join(made, "bugged.map"));
  const clean = fs.readFileSync(path.join(made, "clean.map"));
  const buggedImage = zlib.gunzipSync(bugged);
  const cleanImage = zlib.gunzipSync(clean);
  // The sample's section: sequence 0 counts 17 scripts in two blocks whose
  // trailers say 15 and 2 (with 9 for the unknown word), then one stray block.
  const sampleMarks = { wrong: ["0/0", "0/1"], expected: { "0/0": [16, 5], "0/1": [1, 0] }, unused: 1 };

  row("bugged.map", bugged, { ...sampleMarks, download: true });
  row("clean.map", clean, { wrong: [], unused: 0, download: false });
  row("typical-bugged.map", fs.readFileSync(path.join(made, "typical-bugged.map")),
    { wrong: ["1/7", "2/1"], expected: { "1/7": [8, 0], "2/1": [16, 0] }, unused: 2, download: true });
  row("typical.map", fs.readFileSync(path.join(made, "typical.map")), { wrong: [], unused: 0, download: false });
  // The last block's second word is the map's only fault.
  row("last-word.map", fs.readFileSync(path.join(made, "last-word.map")),
    { wrong: ["1/7"], expected: { "1/7": [8, 0] }, unused: 0, download: true });
  // All five counts 0, as in many real maps: five empty sequences drawn.
  row("no-scripts.map", fs.readFileSync(path.join(made, "no-scripts.map")), { wrong: [], unused: 0, download: false, empty: 5 });
  // One bit of the compressed data turned over: the stream is corrupt, or
  // fails its CRC-32.
  const corrupt = Buffer.from(bugged);
  corrupt[40] ^= 0x10;
  row("damaged.map", corrupt, { download: false });
  row("cut-section.map", gzipCopy(buggedImage.subarray(0, buggedImage.length - 1000)),
    { wrong: ["0/0", "0/1"], unused: 0, download: false, walkStops: true });
  // A count of 2147483647: the walk runs to the end of the map, and the
  // picture draws the first blocks and counts the rest.
  row("huge-count.map", fs.readFileSync(path.join(made, "huge-count.map")), { download: false, walkStops: true, capped: true });
  const older = Buffer.from(buggedImage);
  older.writeInt32BE(19, 0);
  row("version-19.map", gzipCopy(older), { download: false });
  // Fallout 1's maps as mods bring them in, uncompressed: judged as the
  // gzip copy is, not Fallout2 map.
  row("raw-version-19.map", older, { download: false, uncompressed: true });
  // What Git LFS leaves in a map's place when the checkout did not fetch
  // the maps: named so, where the console tool, which takes gzip files
  // alone, calls it not gzip archive.
  row("lfs.map", Buffer.from("version https://git-lfs.github.com/spec/v1\noid sha256:" + "4d".repeat(32) + "\nsize 31337\n"),
    { download: false, outcome: "LfsPointer", verdict: "lfs.map is a Git LFS pointer, not the map: fetch the maps with git lfs pull " +
      "(or actions/checkout with lfs: true)" });
  row("notes.map", Buffer.from("Notes on the maps of this mod.\n"), { download: false });
  row("empty.map", Buffer.alloc(0), { download: false });
  row("карта.map", bugged, { ...sampleMarks, download: true });
  row("raw-bugged.map", buggedImage, { ...sampleMarks, download: true, uncompressed: true });
  row("raw-clean.map", cleanImage, { wrong: [], unused: 0, download: false, uncompressed: true });
  // gzip under another header (the most compressing level's extra flags):
  // the game reads it, the console tool calls it not gzip archive.
  row("other-header.map", zlib.gzipSync(buggedImage, { level: 9 }), { ...sampleMarks, download: true, otherHeader: true });
  // A trailer that claims 4 GiB, more than the page could hold, in a file
  // far too short to yield it: damaged, as the console tool says, and no
  // memory is asked for.
  const claims = Buffer.from(clean);
  claims.writeUInt32LE(0xffffffff, claims.length - 4);
  row("claims-4-gib.map", claims, { download: false });
  for (const r of rows.filter((r) => r.uncompressed)) {
    fs.writeFileSync(path.join(copies, r.name), gzipCopy(fs.readFileSync(path.join(maps, r.name))));
  }
  for (const r of rows.filter((r) => r.otherHeader)) {
    fs.writeFileSync(path.join(copies, r.name), gzipCopy(zlib.gunzipSync(fs.readFileSync(path.join(maps, r.name)))));
  }
  // A file of 2 GiB of zeros, sparse on the disk: no map, refused on its
  // first bytes as the console tool refuses it.
  sparse(path.join(maps, "two-gib.map"), 2 ** 31);
  rows.push({ name: "two-gib.map", download: false });
});

// A sparse file of `size` bytes that begins with `head`.
function sparse(file, size, head = Buffer.alloc(0)) {
  fs.writeFileSync(file, head);
  fs.truncateSync(file, size);
}

// Chromium lists no dropped folder through the entries API on a page
// opened from the disk: for the browsers that have only the entries, the
// page is served from the loopback too.
let server;
let servedUrl;
before(async () => {
  server = http.createServer((request, response) => {
    if (request.url !== "/mapscripts.html") {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(fs.readFileSync(pageFile));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  servedUrl = `http://127.0.0.1:${server.address().port}/mapscripts.html`;
});
after(() => server?.close());

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: browserPath,
    // The machine has no network: Chromium is told not to look for one.
    args: ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run",
      "--disable-gpu", "--disable-quic", ...(process.getuid?.() === 0 ? ["--no-sandbox"] : [])],
  });
});
after(async () => {
  await browser?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// A fresh page that fails the test on any script error and on any request
// that would leave the file.
async function openPage({ width = 1280, colorScheme = "light", url = pageUrl } = {}) {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width, height: 900 }, colorScheme });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  context.on("request", (request) => {
    if (request.url() !== url && !request.url().startsWith("blob:")) problems.push(`request: ${request.url()}`);
  });
  await page.goto(url);
  return { context, page, problems };
}

async function choose(page, names, dir = maps) {
  await page.setInputFiles("#files", names.map((name) => path.join(dir, name)));
  await page.waitForSelector("#progress:text('Done.')", { timeout: 120000 });
}

async function chooseFolder(page, folder) {
  await page.setInputFiles("#folder", folder);
  await page.waitForSelector("#progress:text('Done.')", { timeout: 120000 });
}

// A drop from outside the page, as the browser gets it from the desktop,
// and with `drop` its answer.
async function dropOnly(context, page, files) {
  const cdp = await context.newCDPSession(page);
  const data = { items: [], files, dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"]) {
    await cdp.send("Input.dispatchDragEvent", { type, x: 50, y: 50, data });
  }
}

async function drop(context, page, files) {
  await dropOnly(context, page, files);
  await page.waitForSelector("#progress:text('Done.')");
}

// Opens every map's line, and with `reports` every report in them, and
// waits until each has drawn what it opens to.
async function openEvery(page, { reports = false } = {}) {
  await page.$$eval(".map > details", (lines) => lines.forEach((line) => { line.open = true; }));
  await page.waitForFunction(() => [...document.querySelectorAll(".map > details")].every((line) => line.querySelector(".about")));
  if (reports) await page.$$eval("details.report", (all) => all.forEach((report) => { report.open = true; }));
}

// What the page shows of each map, as its text and marks, in the order
// shown, every line opened.
async function readPage(page) {
  await openEvery(page);
  return page.$$eval(".map", (items) => items.map((item) => {
    const counted = [...item.querySelectorAll(".block.counted")];
    const key = (block) => `${block.dataset.sequence}/${block.dataset.index}`;
    return {
      name: item.dataset.path,
      outcome: item.dataset.outcome,
      group: item.closest(".group").id,
      verdict: item.querySelector(".verdict").textContent,
      advice: item.querySelector(".advice").textContent,
      note: item.querySelector(".note")?.textContent ?? null,
      report: item.querySelector("pre.report")?.textContent ?? null,
      downloads: item.querySelectorAll(".download").length,
      downloadText: item.querySelector(".download")?.textContent ?? null,
      wrong: item.querySelectorAll(".block.counted.wrong").length ? [...item.querySelectorAll(".block.counted.wrong")].map(key) : [],
      expected: Object.fromEntries([...item.querySelectorAll(".block.counted.wrong")].map(
        (b) => [key(b), [Number(b.dataset.expectedUsed), Number(b.dataset.expectedWord)]])),
      // The filled slots as drawn: one square each in the path of the used ones.
      slots: Object.fromEntries(counted.map((b) => [key(b), (b.querySelector(".slot.used")?.getAttribute("d") ?? "").split("M").length - 1])),
      // The trailer's lines under each counted block, in each sequence's order.
      trailerLines: [...item.querySelectorAll(".sequence")].map((row) => [...row.querySelectorAll(".block.counted")].map(
        (b) => b.querySelectorAll(".trailer").length)),
      unused: item.querySelectorAll(".block.unused").length,
      empty: item.querySelectorAll(".sequence .block.none").length,
      sequencesWithoutBlocks: [...item.querySelectorAll(".sequence")].filter((row) => !row.querySelector(".block:not(.none)")).length,
      pictures: item.querySelectorAll("figure .picture").length,
      description: item.querySelector("figure .picture")?.getAttribute("aria-label") ?? null,
      walkStops: item.querySelector(".picture .stop") !== null,
      capped: /more blocks?, not drawn/.test(item.querySelector(".picture")?.textContent ?? ""),
    };
  }));
}

// The order the page shows files in: those that need attention first, by
// their outcome, each group in the order the files were given.
const groupOf = {
  Bugged: "group-bugged", Damaged: "group-damaged", LfsPointer: "group-lfs-pointers", CannotOpen: "group-not-read",
  OutOfMemory: "group-not-read", NotGzip: "group-not-maps", NotFallout2Map: "group-not-maps", NotBugged: "group-not-bugged",
};
const groupOrder = ["group-bugged", "group-damaged", "group-lfs-pointers", "group-not-read", "group-not-maps", "group-not-bugged"];
function shownOrder(named) {
  return groupOrder.flatMap((group) => named.filter((n) => groupOf[n.outcome] === group).map((n) => n.name));
}

// What the sentence beside each verdict must say, by the outcome.
const adviceFor = {
  NotBugged: /nothing to do/,
  Bugged: /Download the repaired map .*and put it where this file is/,
  NotGzip: /no Fallout 2 map\. The page takes the game's \.map files/,
  NotFallout2Map: /no Fallout 2 map\. The page takes the game's \.map files/,
  LfsPointer: /checked out without its maps, so there is no map here to check\. Fetch them \(git lfs pull\)/,
  Damaged: /cut short or corrupt.*Take it again from where it came from/,
};

// The summary the outcomes call for, counts in the console's words.
function summaryOf(outcomes) {
  const count = (...wanted) => outcomes.filter((o) => wanted.includes(o)).length;
  const notMaps = count("NotGzip", "NotFallout2Map");
  const parts = [`${count("Bugged")} bugged`, `${count("NotBugged")} not bugged`, `${count("Damaged")} damaged`,
    notMaps === 1 ? "1 not a map" : `${notMaps} not maps`];
  const pointers = count("LfsPointer");
  if (pointers) parts.push(`${pointers} Git LFS ${pointers === 1 ? "pointer" : "pointers"}`);
  if (count("CannotOpen", "OutOfMemory")) parts.push(`${count("CannotOpen", "OutOfMemory")} not read`);
  return `${outcomes.length} ${outcomes.length === 1 ? "file" : "files"}: ${parts.join(", ")}.`;
}

// Each count of the summary links to the group of the maps it counts.
async function summaryLinks(page) {
  return page.$$eval("#summary a", (links) => links.map((a) => ({
    text: a.textContent,
    names: [...document.querySelectorAll(`${a.getAttribute("href")} .map`)].map((item) => item.dataset.path),
  })));
}

// A mod's maps folder: maps in nested folders, names in any case, a .map
// file that is no map and files that are no .map files. Each map with the
// folder to run the console tool from on its path (the copies' under the
// map header for the uncompressed one and the one under another header).
let mod;
function modFolder() {
  if (mod) return mod;
  const root = path.join(work, "mod", "maps");
  const rootCopies = path.join(work, "mod-gzip-copies");
  const put = (dir, name, bytes) => {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), bytes);
  };
  const from = (name) => fs.readFileSync(path.join(maps, name));
  const entries = [
    { path: "A.MAP", bytes: from("bugged.map") },
    { path: "sub/c.map", bytes: from("raw-bugged.map"), uncompressed: true },
    { path: "sub/deeper/b.Map", bytes: from("clean.map") },
    { path: "sub/deeper/typical-bugged.map", bytes: from("typical-bugged.map") },
    { path: "sub/other.map", bytes: from("other-header.map"), otherHeader: true },
    { path: "notes.map", bytes: from("notes.map") },
  ];
  for (const entry of entries) {
    put(root, entry.path, entry.bytes);
    if (entry.uncompressed) put(rootCopies, entry.path, gzipCopy(entry.bytes));
    if (entry.otherHeader) put(rootCopies, entry.path, gzipCopy(zlib.gunzipSync(entry.bytes)));
  }
  put(root, "readme.txt", "The maps of a mod.\n");
  put(root, "sub/deeper/notes.TXT", "More notes.\n");
  mod = {
    root,
    leftOut: 2,
    maps: entries.map(({ path: p, uncompressed, otherHeader }) => {
      const dir = uncompressed || otherHeader ? rootCopies : root;
      return { path: p, dir, uncompressed: Boolean(uncompressed), check: native("c", dir, p) };
    }),
  };
  return mod;
}

// The page's answers for a folder's maps, shown under `prefix` + each
// map's path in the folder, must be the console tool's on each.
async function assertFolderShown(page, folder, prefix = "", loose = []) {
  const shown = await readPage(page);
  const want = [...loose, ...folder.maps.map((m) => ({ ...m, name: prefix + m.path, outcome: m.check.outcome }))];
  assert.deepEqual(shown.map((s) => s.name), shownOrder(want), "by group, loose files first, then the folder's maps by path");
  for (const w of want) {
    const s = shown.find((x) => x.name === w.name);
    const name = w.path ?? w.name;
    const check = w.check ?? native("c", w.dir, name);
    assert.equal(s.verdict + "\n", check.stdout.replace(name, w.name), `${w.name}: the verdict line`);
    assert.equal(s.downloads, check.status === 1 ? 1 : 0, `${w.name}: a download only for a bugged map`);
  }
  assert.equal(await page.textContent("#summary"), summaryOf(want.map((w) => w.outcome ?? native("c", w.dir, w.name).outcome)));
  assert.match(await page.textContent("#results-body"),
    new RegExp(`Left out: ${folder.leftOut} files of the folder whose names do not end in \\.map\\.`));
}

describe("mapscripts.html", () => {
  it("answers each file as the console tool does, those that need attention first", async () => {
    const { context, page, problems } = await openPage();
    assert.match(await page.textContent("#version"), /^\d+\.\d+\.\d+$/);
    const names = rows.map((r) => r.name);
    await choose(page, names);
    const shown = await readPage(page);
    const checks = Object.fromEntries(rows.map((r) => {
      const check = native("c", judgedIn(r), r.name);
      return [r.name, { ...check, outcome: r.outcome ?? check.outcome }];
    }));

    assert.deepEqual(shown.map((s) => s.name), shownOrder(rows.map((r) => ({ name: r.name, outcome: checks[r.name].outcome }))),
      "those that need attention first, each group in the order given");
    const summary = await page.textContent("#summary");
    assert.equal(summary, summaryOf(rows.map((r) => checks[r.name].outcome)));
    assert.equal(await page.textContent("#progress"), `Done. ${summary}`, "the summary is announced");
    for (const link of await summaryLinks(page)) {
      const [count] = link.text.split(" ");
      assert.equal(link.names.length, Number(count), `"${link.text}" links to as many maps`);
      const outcome = checks[link.names[0]].outcome;
      assert.deepEqual(link.names, names.filter((n) => groupOf[checks[n].outcome] === groupOf[outcome]), `"${link.text}" links to the maps it counts`);
    }

    for (const r of rows) {
      const s = shown.find((x) => x.name === r.name);
      const check = checks[r.name];
      const info = native("i", judgedIn(r), r.name);
      assert.equal(s.verdict + "\n", r.verdict ? r.verdict + "\n" : check.stdout, `${r.name}: the verdict line`);
      assert.equal(s.outcome, check.outcome, `${r.name}: its outcome`);
      assert.equal(s.group, groupOf[check.outcome], `${r.name}: its group`);
      assert.match(s.advice, adviceFor[check.outcome], `${r.name}: a sentence on what it means and what to do`);
      assert.equal(info.status, check.status, `${r.name}: c and i end alike`);
      // The report block shows what `mapscripts i` prints, verdict last.
      const reportReached = info.stdout !== check.stdout;
      assert.equal(s.report === null ? null : s.report + "\n", reportReached ? info.stdout : null, `${r.name}: the report`);
      assert.equal(s.downloads, r.download ? 1 : 0, `${r.name}: a download only for a bugged map`);
      if (r.download) assert.match(s.downloadText, /^Download/);
      assert.equal(s.note !== null, Boolean(r.uncompressed || r.otherHeader), `${r.name}: said how it is stored`);
      if (r.capped) {
        assert.equal(s.pictures, 1, `${r.name}: a picture`);
        assert.ok(s.capped && s.walkStops, `${r.name}: the first blocks drawn, the rest counted, the stop marked`);
      } else if (r.wrong) {
        assert.equal(s.pictures, 1, `${r.name}: a picture`);
        assert.deepEqual(s.wrong, r.wrong, `${r.name}: the wrong trailers marked`);
        assert.match(s.description, new RegExp(`, ${r.wrong.length} with a wrong trailer,`), `${r.name}: the wrong trailers counted`);
        assert.equal(s.unused, r.unused, `${r.name}: the dropped blocks marked`);
        assert.equal(s.empty, s.sequencesWithoutBlocks, `${r.name}: each sequence without blocks drawn as such`);
        if (r.empty) assert.equal(s.empty, r.empty, `${r.name}: the empty sequences drawn`);
        for (const [block, values] of Object.entries(r.expected ?? {})) {
          assert.deepEqual(s.expected[block], values, `${r.name}: what block ${block}'s trailer should say`);
          assert.equal(s.slots[block], values[0], `${r.name}: block ${block} fills the slots its count uses, not its trailer's`);
        }
        assert.equal(s.walkStops, Boolean(r.walkStops), `${r.name}: where the walk stops`);
        if (!r.walkStops) {
          // A second trailer word is judged, and drawn, only under a sequence's last block.
          for (const lines of s.trailerLines) {
            assert.deepEqual(lines, lines.map((_, i) => (i === lines.length - 1 ? 2 : 1)), `${r.name}: the trailer lines of a sequence`);
          }
        }
      } else {
        assert.equal(s.pictures, 0, `${r.name}: no picture of a section never reached`);
      }
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("downloads exactly the file the console tool writes", async () => {
    const { context, page, problems } = await openPage();
    const bugged = rows.filter((r) => r.download);
    await choose(page, bugged.map((r) => r.name));
    for (const [index, r] of bugged.entries()) {
      const link = page.locator(`#map-${index} .download`);
      const [download] = await Promise.all([page.waitForEvent("download"), link.click()]);
      assert.equal(download.suggestedFilename(), r.name);
      const got = fs.readFileSync(await download.path());
      const want = r.uncompressed
        ? zlib.gunzipSync(nativelyRepaired(path.join(copies, r.name), r.name))
        : nativelyRepaired(path.join(judgedIn(r), r.name), r.name);
      assert.ok(got.equals(want), `${r.name}: the download's ${got.length} bytes are the tool's ${want.length}`);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("takes a folder chosen, every .map file below it by its path", async () => {
    const { context, page, problems } = await openPage();
    const folder = modFolder();
    await chooseFolder(page, folder.root);
    await assertFolderShown(page, folder);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("takes a folder dropped alone, and one dropped with maps beside it", async () => {
    const folder = modFolder();
    {
      const { context, page, problems } = await openPage();
      await drop(context, page, [folder.root]);
      await assertFolderShown(page, folder);
      assert.deepEqual(problems, []);
      await context.close();
    }
    const { context, page, problems } = await openPage();
    await drop(context, page, [path.join(maps, "clean.map"), folder.root, path.join(maps, "bugged.map")]);
    await assertFolderShown(page, folder, "maps/",
      ["clean.map", "bugged.map"].map((name) => ({ name, dir: maps, outcome: native("c", maps, name).outcome })));
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("downloads every repaired map of a folder in one zip, each as the console tool writes it", async () => {
    const { context, page, problems } = await openPage();
    const folder = modFolder();
    await chooseFolder(page, folder.root);
    const bugged = folder.maps.filter((m) => m.check.status === 1);
    const button = page.locator("#download-all");
    assert.equal(await button.textContent(), `Download all ${bugged.length} repaired maps`);
    const [download] = await Promise.all([page.waitForEvent("download"), button.click()]);
    assert.equal(download.suggestedFilename(), "repaired-maps.zip");
    const zipFile = path.join(work, "repaired-maps.zip");
    await download.saveAs(zipFile);
    const unzipped = path.join(work, "unzipped");
    const read = JSON.parse(execFileSync("python3", ["-c", `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    entries = [{"name": i.filename, "stored": i.compress_type == zipfile.ZIP_STORED} for i in z.infolist()]
    z.extractall(sys.argv[2])
print(json.dumps({"bad": bad, "entries": entries}))
`, zipFile, unzipped], { encoding: "utf8" }));
    assert.equal(read.bad, null, "every entry's CRC holds");
    assert.deepEqual(read.entries.map((e) => e.name).sort(), bugged.map((m) => m.path).sort(), "the repaired maps and nothing else");
    assert.ok(read.entries.every((e) => e.stored), "stored as they are");
    for (const m of bugged) {
      const got = fs.readFileSync(path.join(unzipped, m.path));
      const want = m.uncompressed
        ? zlib.gunzipSync(nativelyRepaired(path.join(m.dir, m.path), path.basename(m.path)))
        : nativelyRepaired(path.join(m.dir, m.path), path.basename(m.path));
      assert.ok(got.equals(want), `${m.path}: the zip's ${got.length} bytes are the tool's ${want.length}`);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("checks a file chosen again afresh", async () => {
    const { context, page, problems } = await openPage();
    const dir = fs.mkdtempSync(path.join(work, "again-"));
    const map = path.join(dir, "x.map");
    fs.copyFileSync(path.join(maps, "bugged.map"), map);
    await choose(page, ["x.map"], dir);
    assert.equal(await page.textContent(".verdict"), "x.map is bugged");
    assert.equal(await page.$eval("#files", (input) => input.files.length), 0,
      "the chooser lets go of the file, so that the same file chosen again is a new choice");
    fs.writeFileSync(map, nativelyRepaired(map, "x.map"));
    await page.setInputFiles("#files", map);
    await page.waitForSelector(".verdict:text('x.map is not bugged')");
    await page.waitForSelector("#progress:text('Done.')");
    assert.equal(await page.textContent("#summary"), "1 file: 0 bugged, 1 not bugged, 0 damaged, 0 not maps.");
    assert.deepEqual(problems, []);
    await context.close();
  });

  for (const width of [390, 1280]) {
    it(`keeps the picture's labels apart and inside their blocks at ${width} pixels`, async () => {
      const { context, page, problems } = await openPage({ width });
      await choose(page, ["huge-count.map", "typical-bugged.map", "bugged.map"]);
      await openEvery(page);
      const found = await page.$$eval(".block", (blocks) => {
        const labels = [];
        const outside = [];
        const shortened = [];
        blocks.forEach((block, blockIndex) => {
          const box = block.getBoundingClientRect();
          for (const trailer of block.querySelectorAll(".trailer")) {
            const range = document.createRange();
            range.selectNodeContents(trailer);
            const id = labels.length;
            for (const r of range.getClientRects()) {
              if (r.width === 0 || r.height === 0) continue;
              if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5) {
                outside.push(trailer.textContent);
              }
              labels.push({ id, block: blockIndex, text: trailer.textContent, left: r.left, right: r.right, top: r.top, bottom: r.bottom });
            }
            if (/\d[KMB]/.test(trailer.textContent)) shortened.push(block.getAttribute("aria-label") === block.getAttribute("title") ? block.title : "");
          }
        });
        const overlaps = [];
        for (const a of labels) {
          for (const b of labels) {
            if (a.id < b.id && a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5) {
              overlaps.push(`${a.text} / ${b.text}`);
            }
          }
        }
        return { blocks: blocks.length, labels: new Set(labels.map((l) => l.id)).size, outside, overlaps, shortened };
      });
      console.log(`${width} px: ${found.blocks} blocks, ${found.labels} labels, ${found.shortened.length} with numbers drawn short`);
      assert.ok(found.blocks > 64 && found.labels > found.blocks, "the blocks of three maps and their labels");
      assert.deepEqual(found.outside, [], "no label leaves its block");
      assert.deepEqual(found.overlaps, [], "no two labels meet");
      assert.ok(found.shortened.length > 0, "the huge count's large trailer values are drawn short");
      for (const title of found.shortened) assert.match(title, /-?\d{4,}/, "and given whole in the block's label and tooltip");
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  it("answers 3 GiB files on their first and last bytes, within 2 s", async () => {
    const dir = fs.mkdtempSync(path.join(work, "large-"));
    sparse(path.join(dir, "zeros.map"), 3 * 2 ** 30);
    sparse(path.join(dir, "header.map"), 3 * 2 ** 30, Buffer.from([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3]));
    // No map: the console tool's verdict, from the file's first bytes.
    // A map header with a trailer of 0: it could be a map, one that the
    // page could never hold, which it says without reading the file, and
    // that the console tool judges.
    const wants = {
      "zeros.map": { verdict: native("c", dir, "zeros.map").stdout, advice: adviceFor.NotGzip, group: "group-not-maps" },
      "header.map": { verdict: "header.map is too large for the page, which holds files under 2 GiB\n",
        advice: /cannot judge a file this large; the console tool can, reading it in pieces: mapscripts-scan --check header\.map/,
        group: "group-not-read" },
    };
    for (const [name, want] of Object.entries(wants)) {
      const { context, page, problems } = await openPage();
      const started = performance.now();
      await choose(page, [name], dir);
      const seconds = (performance.now() - started) / 1000;
      console.log(`a 3 GiB ${name} answered in ${seconds.toFixed(2)} s`);
      const [shown] = await readPage(page);
      assert.equal(shown.verdict + "\n", want.verdict);
      assert.match(shown.advice, want.advice);
      assert.equal(shown.group, want.group);
      assert.ok(seconds < 2, `${name}: answered in ${seconds.toFixed(2)} s, without being read`);
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  // A file of 16 MiB or less is read whole; a larger one by its ends, then
  // as a stream into the module. The second once passed the suite with
  // the check of its length taken out.
  const cutShort = [
    { what: "", make: (dir) => fs.copyFileSync(path.join(maps, "raw-bugged.map"), path.join(dir, "cut-short.map")) },
    { what: " over 16 MiB", make: (dir) => {
      execFileSync(mapgen, ["map", path.join(dir, "made.map"), "20000000", "bugged"]);
      fs.writeFileSync(path.join(dir, "cut-short.map"), zlib.gunzipSync(fs.readFileSync(path.join(dir, "made.map"))));
      assert.ok(fs.statSync(path.join(dir, "cut-short.map")).size > 16 * 2 ** 20);
    } },
  ];
  for (const { what, make } of cutShort) {
    it(`takes a file${what} whose reads end early, with no error, for one it cannot open`, async () => {
      const { context, page, problems } = await openPage();
      // The fault: the browser's reads of this file end 100 bytes short of
      // its size and raise no error, as a file cut while it is read might:
      // whole, in slices or as a stream.
      await context.addInitScript(() => {
        const slice = Blob.prototype.slice;
        const arrayBuffer = Blob.prototype.arrayBuffer;
        const stream = Blob.prototype.stream;
        const cut = (file) => file instanceof File && file.name === "cut-short.map";
        Blob.prototype.slice = function (start = 0, end = this.size, type) {
          if (!cut(this)) return slice.call(this, start, end, type);
          const short = this.size - 100;
          return slice.call(this, Math.min(start, short), Math.min(end, short), type);
        };
        Blob.prototype.arrayBuffer = function () {
          return arrayBuffer.call(cut(this) ? slice.call(this, 0, this.size - 100) : this);
        };
        Blob.prototype.stream = function () {
          return cut(this) ? slice.call(this, 0, this.size - 100).stream() : stream.call(this);
        };
      });
      await page.reload();
      const dir = fs.mkdtempSync(path.join(work, "short-"));
      make(dir);
      await choose(page, ["cut-short.map"], dir);
      assert.equal(await page.textContent(".verdict"), "Can not open file: cut-short.map");
      assert.equal(await page.locator(".map .download").count(), 0);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  it("follows a dark colour scheme, and axe-core finds nothing to fault with every report open, at both widths", async () => {
    const axe = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
    const backgrounds = {};
    for (const width of [1280, 390]) {
      for (const colorScheme of ["light", "dark"]) {
        const { context, page, problems } = await openPage({ width, colorScheme });
        await choose(page, rows.map((r) => r.name));
        await openEvery(page, { reports: true });
        backgrounds[colorScheme] = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
        await page.evaluate(axe);
        const { violations, incomplete } = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations", "incomplete"] }));
        assert.deepEqual(violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`), [],
          `${width} px, ${colorScheme}: no violation`);
        // Each report is a region named for its map, which axe need not review.
        assert.deepEqual(incomplete.filter((v) => v.nodes.some((n) => n.target.join(" ").includes("pre"))).map((v) => v.id), [],
          `${width} px, ${colorScheme}: no report left for review`);
        assert.deepEqual(problems, []);
        await context.close();
      }
    }
    assert.notEqual(backgrounds.dark, backgrounds.light, "the background follows the scheme");
  });

  it("is used with the keyboard alone", async () => {
    const { context, page, problems } = await openPage();
    const focused = () => page.evaluate(() => {
      const at = document.activeElement;
      return at.id || at.className || `${at.tagName.toLowerCase()} ${at.getAttribute("href") ?? ""}`.trim();
    });
    // Playwright takes the chooser over only once it listens for one: the
    // listener comes first, and the keys that reach the input are pressed
    // after that has gone through.
    const choosing = page.waitForEvent("filechooser");
    while ((await focused()) !== "files") await page.keyboard.press("Tab");
    await page.keyboard.press("Space");
    const chooser = await choosing;
    await chooser.setFiles(path.join(maps, "bugged.map"));
    await page.waitForSelector("#progress:text('Done.')");
    assert.equal(await focused(), "results-heading", "the answer takes the focus");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "a #group-bugged", "the summary's count of bugged maps");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "summary", "the map's line");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#map-0 .about");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    assert.equal(await page.locator("#map-0 details.report").getAttribute("open"), "", "the report opens");
    // The report scrolls: it takes the focus, and the keys scroll it.
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "report");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "copy", "the report's copy button");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "download");
    const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
    assert.ok(fs.readFileSync(await download.path()).equals(nativelyRepaired(path.join(maps, "bugged.map"), "bugged.map")));
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("shows a folder's results, light and dark", async () => {
    fs.mkdirSync(artifacts, { recursive: true });
    for (const colorScheme of ["light", "dark"]) {
      const { context, page, problems } = await openPage({ width: 960 });
      await page.emulateMedia({ colorScheme });
      await chooseFolder(page, modFolder().root);
      const shot = path.join(artifacts, colorScheme === "light" ? "page.png" : "page-dark.png");
      await page.screenshot({ path: shot, fullPage: true, clip: { x: 0, y: 0, width: 960, height: 1500 } });
      console.log(`screenshot of a folder's results, ${colorScheme}: ${shot}`);
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  it("shows what each picture holds, and only that, in its legend, a struck minus sign and the stray block's two words", async () => {
    const { context, page, problems } = await openPage();
    const cases = [
      { name: "clean.map", shows: ["a slot in use", "under each block, its trailer"] },
      { name: "bugged.map", shows: ["a slot in use", "under each block, its trailer", "✗ a wrong trailer", "a stray unused block"] },
      { name: "no-scripts.map", shows: [] },
      { name: "huge-count.map", shows: ["a slot in use", "under each block, its trailer", "✗ a wrong trailer", "long numbers are drawn short"] },
    ];
    await choose(page, cases.map((c) => c.name));
    await openEvery(page);
    for (const { name, shows } of cases) {
      const legend = await page.$$eval(`.map[data-path="${name}"] .legend li`, (items) => items.map((li) => li.textContent));
      assert.deepEqual(legend.map((text) => shows.find((start) => text.startsWith(start)) ?? text), shows, `${name}: its legend`);
    }
    // The sample's stray block: its trailer's two words, each by its name.
    assert.deepEqual(await page.$$eval('.map[data-path="bugged.map"] .block.unused .trailer:not(.dropped-label)', (ps) => ps.map((p) => p.textContent)),
      ["used 6, 2nd word 3"]);
    // A struck value is struck on a slant, which leaves a minus sign in sight.
    const struck = await page.$$eval(".trailer s.was", (all) => all.map((s) => ({
      text: s.textContent, line: getComputedStyle(s).textDecorationLine, slant: getComputedStyle(s).backgroundImage,
    })));
    assert.ok(struck.some((s) => s.text.startsWith("-")), "a negative value struck");
    for (const s of struck) {
      assert.equal(s.line, "none", `${s.text}: no line through its middle`);
      assert.match(s.slant, /^linear-gradient\(to right top/, `${s.text}: a line on a slant`);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("gives the module's memory back after a large file", async () => {
    const dir = fs.mkdtempSync(path.join(work, "memory-"));
    // 100 MiB that start with the map header: read whole into the module, and damaged.
    sparse(path.join(dir, "large.map"), 100 * 2 ** 20, Buffer.from([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3]));
    fs.copyFileSync(path.join(maps, "clean.map"), path.join(dir, "clean.map"));
    const { context, page, problems } = await openPage();
    // Each module's memory as the module is made, held weakly, so that the
    // test keeps none alive.
    await context.addInitScript(() => {
      window.memories = [];
      const instantiate = WebAssembly.instantiate;
      WebAssembly.instantiate = async function (...args) {
        const made = await instantiate.apply(this, args);
        const instance = made.instance ?? made;
        for (const memory of Object.values(instance.exports).filter((e) => e instanceof WebAssembly.Memory)) {
          window.memories.push(new WeakRef(memory));
        }
        return made;
      };
    });
    await page.reload();
    const cdp = await context.newCDPSession(page);
    for (const names of [["large.map", "clean.map"], ["clean.map", "large.map"]]) {
      await choose(page, names, dir);
      const shown = await readPage(page);
      for (const name of names) {
        assert.equal(shown.find((s) => s.name === name).verdict + "\n", native("c", dir, name).stdout, `${name}: the verdict`);
      }
      await cdp.send("HeapProfiler.collectGarbage");
      const held = await page.evaluate(() => window.memories.map((memory) => memory.deref()?.buffer.byteLength ?? 0));
      assert.ok(held.length >= 2, `${names.join(", ")}: the module made anew`);
      assert.deepEqual(held.filter((bytes) => bytes >= 64 * 2 ** 20), [], `${names.join(", ")}: no memory of 64 MiB or more kept, of ${held}`);
      assert.ok(held.at(-1) > 0, "the module in use");
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("takes a file that went away between its choice and its turn for one it cannot open", async () => {
    const dir = fs.mkdtempSync(path.join(work, "gone-"));
    const names = ["first.map", ...Array.from({ length: 20 }, (_, i) => `f${String(i).padStart(2, "0")}.map`), "gone.map"];
    for (const name of names) fs.copyFileSync(path.join(maps, "clean.map"), path.join(dir, name));
    const { context, page, problems } = await openPage();
    // The first file is not read until the test says so: the last one goes
    // away meanwhile, chosen but never yet read.
    await context.addInitScript(() => {
      let release;
      window.held = new Promise((resolve) => { release = resolve; });
      window.release = release;
      const slice = Blob.prototype.slice;
      const arrayBuffer = Blob.prototype.arrayBuffer;
      const heldBack = new WeakSet();
      Blob.prototype.slice = function (...args) {
        const part = slice.apply(this, args);
        if (heldBack.has(this) || this.name === "first.map") heldBack.add(part);
        return part;
      };
      Blob.prototype.arrayBuffer = async function () {
        if (heldBack.has(this) || this.name === "first.map") await window.held;
        return arrayBuffer.call(this);
      };
    });
    await page.reload();
    await page.setInputFiles("#files", names.map((name) => path.join(dir, name)));
    fs.rmSync(path.join(dir, "gone.map"));
    await page.evaluate(() => window.release());
    await page.waitForSelector("#progress:text('Done.')");
    const shown = await readPage(page);
    const gone = shown.find((s) => s.name === "gone.map");
    assert.equal(gone.verdict, "Can not open file: gone.map");
    assert.equal(gone.group, "group-not-read");
    assert.match(gone.advice, /went away or changed after it was chosen/);
    assert.equal(await page.textContent("#summary"), "22 files: 0 bugged, 21 not bugged, 0 damaged, 0 not maps, 1 not read.");
    assert.deepEqual(problems, []);
    await context.close();
  });
});

// A mod's folder of 300 typical maps, a tenth of them bugged, and the
// console tool's status for each.
let batch;
function batchFolder() {
  if (batch) return batch;
  const folder = path.join(work, "batch");
  execFileSync(mapgen, ["batch", folder, "300"]);
  const names = fs.readdirSync(folder).sort();
  batch = { folder, names, bugged: names.filter((name) => native("c", folder, name).status === 1) };
  return batch;
}

// One map of the folder held back, as on a disk that does not answer,
// until the test lets it go (window.release()): however fast the machine,
// the run is under way when the test acts, and cannot end before.
async function holdRead(context, page, name = "map0150.map") {
  await context.addInitScript((name) => {
    window.held = new Promise((resolve) => { window.release = resolve; });
    const arrayBuffer = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = async function () {
      if (this instanceof File && this.name === name) await window.held;
      return arrayBuffer.call(this);
    };
  }, name);
  await page.reload();
}

// The live region's words and the bar's steps over a run, kept in the page.
async function watchRun(page) {
  await page.evaluate(() => {
    window.said = [];
    window.steps = [];
    const progress = document.getElementById("progress");
    new MutationObserver(() => window.said.push(progress.textContent))
      .observe(progress, { childList: true, characterData: true, subtree: true });
    const bar = document.getElementById("run-progress");
    new MutationObserver(() => window.steps.push({
      value: bar.value, max: bar.max, lines: document.querySelectorAll(".map").length, shown: !document.getElementById("run").hidden,
    })).observe(bar, { attributes: true });
  });
}

describe("mapscripts.html at a mod's scale", () => {
  it("lists 300 maps one line each, as they are judged, under a bar that moves and ends, saying only the start and the end", async () => {
    const { folder, names, bugged } = batchFolder();
    const { context, page, problems } = await openPage();
    await holdRead(context, page);
    await watchRun(page);
    await page.setInputFiles("#folder", folder);
    await page.waitForFunction(() => document.querySelectorAll(".map").length >= 20);
    await page.evaluate(() => window.release());
    await page.waitForSelector("#progress:text('Done.')");
    const summary = `300 files: ${bugged.length} bugged, ${300 - bugged.length} not bugged, 0 damaged, 0 not maps.`;
    assert.equal(await page.textContent("#summary"), summary);
    assert.deepEqual(await page.evaluate(() => window.said), ["Checking 300 files.", `Done. ${summary}`], "the live region speaks twice");
    const steps = await page.evaluate(() => window.steps);
    assert.ok(steps.every((step, i) => step.max === 300 && (i === 0 || step.value >= steps[i - 1].value)), "the bar moves on, never back");
    assert.ok(steps.some((step) => step.value > 0 && step.value < 300 && step.lines === step.value && step.shown),
      "maps listed as they are judged, before the end");
    assert.equal(steps.at(-1).value, 300, "the bar ends full");
    assert.equal(await page.locator("#run").isVisible(), false, "and goes at the end");
    // Nothing is drawn of a map before its line is opened.
    assert.equal(await page.locator(".map .about, .map .block").count(), 0);
    // Each line laid out, those out of sight too.
    const height = await page.evaluate(() => {
      for (const line of document.querySelectorAll(".map")) line.style.contentVisibility = "visible";
      return document.documentElement.scrollHeight;
    });
    console.log(`300 maps, every group open: the page is ${height} pixels tall at 1280 pixels`);
    assert.ok(height <= 15 * 900, `300 maps in at most 15 screens, not ${height} pixels`);
    const shown = await page.$$eval(".map", (items) => items.map((item) => item.dataset.path));
    assert.deepEqual(shown, [...bugged, ...names.filter((name) => !bugged.includes(name))]);
    // Only the maps that need attention, at a switch.
    await page.locator("#attention-only").check();
    assert.deepEqual(await page.$$eval(".map", (items) => items.filter((i) => i.checkVisibility()).map((i) => i.dataset.path)), bugged);
    // The count of the maps it hides shows them again and leads to them.
    await page.locator("#summary a", { hasText: "not bugged" }).click();
    assert.equal(await page.locator("#attention-only").isChecked(), false);
    assert.equal(await page.locator("#group-not-bugged").isVisible(), true);
    assert.equal(await page.evaluate(() => document.activeElement?.id), "group-not-bugged");
    // A line opened draws its map.
    await page.locator("#map-0 > details > summary").click();
    await page.waitForSelector("#map-0 .about figure .block");
    assert.equal(await page.locator(".map .about").count(), 1);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("stops at Cancel between maps, keeps what was judged and says how many", async () => {
    const { folder } = batchFolder();
    const { context, page, problems } = await openPage();
    await holdRead(context, page);
    await watchRun(page);
    await page.setInputFiles("#folder", folder);
    await page.waitForFunction(() => document.getElementById("run-progress").value >= 20);
    // The run waits for the 151st map until the click is made.
    await page.locator("#cancel").click();
    await page.evaluate(() => window.release());
    await page.waitForSelector("#progress:text('Stopped:')");
    const said = await page.textContent("#progress");
    const [, checked] = said.match(/^Stopped: (\d+) of 300 checked\. /) ?? [];
    assert.ok(Number(checked) >= 20 && Number(checked) <= 151, said);
    const lines = await page.locator(".map").count();
    assert.equal(lines, Number(checked), "each map judged is listed");
    assert.match(await page.textContent("#summary"), new RegExp(`^${checked} files: `));
    assert.equal(said, `Stopped: ${checked} of 300 checked. ${await page.textContent("#summary")}`);
    assert.deepEqual(await page.evaluate(() => window.said), ["Checking 300 files.", said]);
    assert.equal(await page.locator("#run").isVisible(), false);
    await page.waitForTimeout(500);
    assert.equal(await page.locator(".map").count(), lines, "and no more");
    assert.deepEqual(problems, []);
    await context.close();
  });

  // A new choice supersedes the run under way, whether it judges or still
  // lists the folders of a drop.
  const during = [
    { what: "a chosen folder being judged", start: async (context, page) => {
      await holdRead(context, page);
      await page.setInputFiles("#folder", batchFolder().folder);
      await page.waitForFunction(() => document.getElementById("run-progress").value >= 10);
    }, after: (page) => page.evaluate(() => window.release()) },
    { what: "a dropped folder still being listed", start: async (context, page) => {
      await context.addInitScript(() => {
        let release;
        window.listed = new Promise((resolve) => { release = resolve; });
        window.release = release;
        const values = FileSystemDirectoryHandle.prototype.values;
        FileSystemDirectoryHandle.prototype.values = async function* () {
          await window.listed;
          yield* values.call(this);
        };
      });
      await page.reload();
      await dropOnly(context, page, [batchFolder().folder]);
    }, after: (page) => page.evaluate(() => window.release()) },
  ];
  for (const { what, start, after } of during) {
    it(`shows only a new choice's results, made during ${what}`, async () => {
      const { context, page, problems } = await openPage();
      await start(context, page);
      await page.setInputFiles("#files", path.join(maps, "clean.map"));
      await page.waitForSelector("#progress:text('Done. 1 file')");
      await after?.(page);
      await page.waitForTimeout(1000);
      const summary = "1 file: 0 bugged, 1 not bugged, 0 damaged, 0 not maps.";
      assert.equal(await page.textContent("#progress"), `Done. ${summary}`);
      assert.equal(await page.textContent("#summary"), summary);
      assert.deepEqual(await page.$$eval(".map", (items) => items.map((i) => i.dataset.path)), ["clean.map"]);
      assert.equal(await page.locator("#run").isVisible(), false);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

// Each of these once went unnoticed by the tests when the page's code was
// changed on purpose.
describe("mapscripts.html, where a changed line went unnoticed", () => {
  it("checks the same folder chosen again, after a repair on disk, afresh", async () => {
    const { context, page, problems } = await openPage();
    const dir = fs.mkdtempSync(path.join(work, "folder-again-"));
    const map = path.join(dir, "x.map");
    fs.copyFileSync(path.join(maps, "bugged.map"), map);
    await chooseFolder(page, dir);
    assert.equal(await page.textContent(".verdict"), "x.map is bugged");
    assert.equal(await page.$eval("#folder", (input) => input.files.length), 0,
      "the chooser lets go of the folder, so that the same folder chosen again is a new choice");
    fs.writeFileSync(map, nativelyRepaired(map, "x.map"));
    await page.setInputFiles("#folder", dir);
    await page.waitForSelector(".verdict:text('x.map is not bugged')");
    await page.waitForSelector("#progress:text('Done.')");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("offers the zip for exactly two repaired maps", async () => {
    const { context, page, problems } = await openPage();
    const two = ["bugged.map", "typical-bugged.map"];
    await choose(page, [...two, "clean.map"]);
    const button = page.locator("#download-all");
    assert.equal(await button.textContent(), "Download all 2 repaired maps");
    const [download] = await Promise.all([page.waitForEvent("download"), button.click()]);
    const zipFile = path.join(work, "two.zip");
    await download.saveAs(zipFile);
    const names = JSON.parse(execFileSync("python3", ["-c", `
import json, sys, zipfile
print(json.dumps(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))
`, zipFile], { encoding: "utf8" }));
    assert.deepEqual(names, [...two].sort());
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("reads a dropped folder of more than 100 entries through the entries API", async () => {
    const dir = fs.mkdtempSync(path.join(work, "entries-"));
    const folder = path.join(dir, "many");
    fs.mkdirSync(folder);
    for (let i = 0; i < 150; ++i) fs.copyFileSync(path.join(maps, "clean.map"), path.join(folder, `m${String(i).padStart(3, "0")}.map`));
    const { context, page, problems } = await openPage({ url: servedUrl });
    // As a browser that has no file system handles: each readEntries call
    // hands on at most 100 entries.
    await context.addInitScript(() => { delete DataTransferItem.prototype.getAsFileSystemHandle; });
    await page.reload();
    await drop(context, page, [folder]);
    assert.equal(await page.textContent("#summary"), "150 files: 0 bugged, 150 not bugged, 0 damaged, 0 not maps.");
    assert.deepEqual(problems, []);
    await context.close();
  });

  // A folder that cannot be listed, as the browser's two readers of a drop
  // meet it: a fault put into each, for the folders named "locked".
  const readers = {
    handles: () => {
      const values = FileSystemDirectoryHandle.prototype.values;
      FileSystemDirectoryHandle.prototype.values = function () {
        if (this.name !== "locked") return values.call(this);
        return (async function* () { throw new DOMException("The folder cannot be listed.", "NotReadableError"); })();
      };
    },
    entries: () => {
      delete DataTransferItem.prototype.getAsFileSystemHandle;
      const asEntry = DataTransferItem.prototype.webkitGetAsEntry;
      DataTransferItem.prototype.webkitGetAsEntry = function () {
        const entry = asEntry.call(this);
        // The folders' entries share their prototype: it is changed once.
        const folders = entry?.isDirectory ? Object.getPrototypeOf(entry) : null;
        if (folders && !folders.faulted) {
          folders.faulted = true;
          const createReader = folders.createReader;
          folders.createReader = function () {
            if (this.name !== "locked") return createReader.call(this);
            return { readEntries: (resolve, reject) => setTimeout(() => reject(new DOMException("The folder cannot be listed.", "NotReadableError"))) };
          };
        }
        return entry;
      };
    },
  };
  for (const [reader, fault] of Object.entries(readers)) {
    for (const { what, layout, dropped, lines, summary } of [
      { what: "a subfolder", layout: ["a.map", "locked/b.map"], dropped: "mod",
        lines: ["Can not open file: locked", "a.map is not bugged"], summary: "2 files: 0 bugged, 1 not bugged, 0 damaged, 0 not maps, 1 not read." },
      { what: "the folder itself", layout: ["a.map"], dropped: "locked",
        lines: ["Can not open file: locked"], summary: "1 file: 0 bugged, 0 not bugged, 0 damaged, 0 not maps, 1 not read." },
    ]) {
      it(`says so of ${what} of a drop that cannot be listed, read through ${reader}`, async () => {
        const root = fs.mkdtempSync(path.join(work, "locked-"));
        for (const name of layout) {
          fs.mkdirSync(path.dirname(path.join(root, dropped, name)), { recursive: true });
          fs.copyFileSync(path.join(maps, "clean.map"), path.join(root, dropped, name));
        }
        const { context, page, problems } = await openPage({ url: reader === "entries" ? servedUrl : pageUrl });
        await context.addInitScript(fault);
        await page.reload();
        await drop(context, page, [path.join(root, dropped)]);
        const shown = await readPage(page);
        assert.deepEqual(shown.map((s) => s.verdict), lines);
        assert.equal(shown[0].group, "group-not-read");
        assert.match(shown[0].advice, /could not list this folder, so none of its files was checked/);
        assert.equal(await page.textContent("#summary"), summary);
        assert.deepEqual(problems, []);
        await context.close();
      });
    }
  }

  it("offers no switch to hide clean maps when every map is clean", async () => {
    const { context, page, problems } = await openPage();
    await choose(page, ["clean.map", "typical.map"]);
    assert.equal(await page.locator("#attention-only").isVisible(), false);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

// A zip read back with Python's zipfile: its entries' names, and each
// entry's bytes.
function readZip(zipFile) {
  const out = fs.mkdtempSync(path.join(work, "zip-"));
  const names = JSON.parse(execFileSync("python3", ["-c", `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    z.extractall(sys.argv[2])
    print(json.dumps(z.namelist()))
`, zipFile, out], { encoding: "utf8" }));
  return { names, bytes: (name) => fs.readFileSync(path.join(out, name)) };
}

// Presses Download all from the keyboard and takes the zip, and what the
// button said meanwhile.
async function downloadAllByKeys(page) {
  await page.evaluate(() => {
    window.labels = [];
    const button = document.getElementById("download-all");
    new MutationObserver(() => window.labels.push(button.textContent)).observe(button, { childList: true, characterData: true, subtree: true });
  });
  await page.locator("#download-all").focus();
  const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
  await page.waitForFunction(() => document.getElementById("download-said").textContent !== "");
  const zipFile = path.join(fs.mkdtempSync(path.join(work, "all-")), "repaired-maps.zip");
  await download.saveAs(zipFile);
  return { zip: readZip(zipFile), labels: await page.evaluate(() => window.labels) };
}

describe("mapscripts.html for a whole mod", () => {
  it("names each map that Download all leaves out and why, counts only what the zip holds, and keeps the focus", async () => {
    const dir = fs.mkdtempSync(path.join(work, "changed-"));
    for (const [name, from] of [["a.map", "bugged.map"], ["b.map", "typical-bugged.map"], ["c.map", "last-word.map"]]) {
      fs.copyFileSync(path.join(maps, from), path.join(dir, name));
    }
    const { context, page, problems } = await openPage();
    await choose(page, ["a.map", "b.map", "c.map"], dir);
    // b.map changes after the check: the browser will not read it again.
    fs.copyFileSync(path.join(maps, "clean.map"), path.join(dir, "b.map"));
    fs.utimesSync(path.join(dir, "b.map"), new Date(), new Date(Date.now() + 60000));
    const { zip, labels } = await downloadAllByKeys(page);
    assert.deepEqual(zip.names, ["a.map", "c.map"]);
    const said = "repaired-maps.zip holds 2 repaired maps. Left out, 1: b.map has changed or gone since it was checked: choose it again.";
    assert.equal(await page.textContent("#download-said"), said);
    assert.equal(await page.textContent("#progress"), said, "and announced");
    assert.ok(labels.includes("Repairing 1 of 3 maps…") && labels.includes("Repairing 3 of 3 maps…"), `progress: ${labels}`);
    assert.equal(await page.textContent("#download-all"), "Download all 2 repaired maps");
    assert.equal(await page.textContent('.map[data-path="b.map"] .lost'), "b.map has changed or gone since it was checked: choose it again");
    assert.equal(await page.locator('.map[data-path="b.map"] .download').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.id), "download-all", "the focus stays on the button");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("says so of a single download that cannot be made, and keeps the focus on the map's line", async () => {
    const dir = fs.mkdtempSync(path.join(work, "single-"));
    fs.copyFileSync(path.join(maps, "bugged.map"), path.join(dir, "x.map"));
    const { context, page, problems } = await openPage();
    await choose(page, ["x.map"], dir);
    fs.copyFileSync(path.join(maps, "clean.map"), path.join(dir, "x.map"));
    fs.utimesSync(path.join(dir, "x.map"), new Date(), new Date(Date.now() + 60000));
    await page.locator("#map-0 .download").focus();
    await page.keyboard.press("Enter");
    const line = "x.map has changed or gone since it was checked: choose it again";
    await page.waitForSelector(`#map-0 .lost:text("${line}")`);
    assert.equal(await page.textContent("#progress"), line);
    assert.equal(await page.evaluate(() => document.activeElement?.closest(".map")?.id), "map-0");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("zips two maps of one name chosen together apart, and says so", async () => {
    const root = fs.mkdtempSync(path.join(work, "same-name-"));
    const files = [["one", "bugged.map"], ["two", "typical-bugged.map"]].map(([folder, from]) => {
      fs.mkdirSync(path.join(root, folder));
      fs.copyFileSync(path.join(maps, from), path.join(root, folder, "a.map"));
      return path.join(root, folder, "a.map");
    });
    const { context, page, problems } = await openPage();
    await page.setInputFiles("#files", files);
    await page.waitForSelector("#progress:text('Done.')");
    assert.match(await page.textContent(".all"), /under its name: unpack it into the folder the maps came from, over them\./);
    const { zip } = await downloadAllByKeys(page);
    assert.deepEqual(zip.names, ["a.map", "a (2).map"]);
    assert.ok(zip.bytes("a.map").equals(nativelyRepaired(files[0], "a.map")));
    assert.ok(zip.bytes("a (2).map").equals(nativelyRepaired(files[1], "a.map")));
    assert.equal(await page.textContent("#download-said"),
      "repaired-maps.zip holds 2 repaired maps. Two maps are named a.map: the zip holds the later one as a (2).map.");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("says to unpack the zip into the folder chosen, which its paths start below", async () => {
    const root = path.join(fs.mkdtempSync(path.join(work, "mod-root-")), "mymod");
    fs.mkdirSync(path.join(root, "maps"), { recursive: true });
    fs.copyFileSync(path.join(maps, "bugged.map"), path.join(root, "maps", "x.map"));
    fs.copyFileSync(path.join(maps, "typical-bugged.map"), path.join(root, "maps", "y.map"));
    const { context, page, problems } = await openPage();
    await chooseFolder(page, root);
    assert.match(await page.textContent(".all"), /under its path inside mymod: unpack it into mymod, over the maps there\./);
    const { zip } = await downloadAllByKeys(page);
    assert.deepEqual(zip.names.sort(), ["maps/x.map", "maps/y.map"]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("finds maps by path, filters them by group, orders them by path, and saves the results as the scan gives them", async () => {
    const folder = modFolder();
    const { context, page, problems } = await openPage();
    await chooseFolder(page, folder.root);
    const visible = () => page.$$eval(".map", (items) => items.filter((i) => i.checkVisibility()).map((i) => i.dataset.path));
    const all = await visible();
    await page.locator("#search").fill("DEEPER");
    assert.deepEqual(await visible(), all.filter((p) => p.includes("deeper/")));
    assert.equal(await page.textContent("#search-count"), "2 files of 6 match “DEEPER”.");
    await page.locator("#search").fill("");
    assert.deepEqual(await visible(), all);
    // One control per group, with its count.
    assert.deepEqual(await page.$$eval(".filter label", (labels) => labels.map((l) => l.textContent)),
      ["4 bugged maps", "1 file that is no map", "1 map not bugged"]);
    await page.locator("#show-bugged").uncheck();
    assert.deepEqual(await visible(), all.filter((p) => ["notes.map", "sub/deeper/b.Map"].includes(p)));
    await page.locator("#order").selectOption("path");
    const byPath = folder.maps.map((m) => m.path).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    assert.deepEqual(await visible(), byPath.filter((p) => ["notes.map", "sub/deeper/b.Map"].includes(p)));
    await page.locator("#show-bugged").check();
    assert.deepEqual(await visible(), byPath);
    // Saved: every map, in the scan's words and schema.
    const scanned = (format) => spawnSync(path.join(path.dirname(tool), "mapscripts-scan"), ["--check", "--all", "--format", format, "."],
      { cwd: folder.root, encoding: "utf8" }).stdout.replaceAll("./", "");
    const saved = async (button) => {
      const [download] = await Promise.all([page.waitForEvent("download"), page.locator(button).click()]);
      return fs.readFileSync(await download.path(), "utf8");
    };
    const text = await saved("#save-text");
    assert.equal(text, scanned("text").split("\n").filter((l) => l && !l.startsWith("Files:")).map((l) => `${l}\n`).join(""));
    const jsonLines = (await saved("#save-json")).trimEnd().split("\n").map((l) => JSON.parse(l));
    const want = scanned("json").trimEnd().split("\n").map((l) => JSON.parse(l)).filter((o) => !o.summary);
    assert.deepEqual(jsonLines, want);
    assert.equal(jsonLines.length, folder.maps.length, "naming every map");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("copies a report with its button", async () => {
    const { context, page, problems } = await openPage();
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await choose(page, ["bugged.map"]);
    await openEvery(page, { reports: true });
    await page.locator("#map-0 .copy").click();
    await page.waitForSelector("#map-0 .copy:text('Copied')");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()) + "\n", native("i", maps, "bugged.map").stdout);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("keeps the bar and Cancel in sight and clickable at 3,000 maps with the list growing beneath, and the list's height steady", async () => {
    const dir = fs.mkdtempSync(path.join(work, "three-thousand-"));
    for (let i = 0; i < 3000; ++i) {
      fs.copyFileSync(path.join(maps, i % 10 ? "clean.map" : "bugged.map"), path.join(dir, `m${String(i).padStart(4, "0")}.map`));
    }
    const { context, page, problems } = await openPage();
    // Each map's read waits until the test lets maps up to its number go.
    await context.addInitScript(() => {
      window.allowed = 0;
      const waiting = [];
      window.allow = (n) => {
        window.allowed = n;
        for (const w of waiting.splice(0)) {
          if (w.number < n) w.resolve();
          else waiting.push(w);
        }
      };
      const arrayBuffer = Blob.prototype.arrayBuffer;
      Blob.prototype.arrayBuffer = async function () {
        const number = this instanceof File ? Number(this.name.slice(1, 5)) : NaN;
        if (number >= window.allowed) await new Promise((resolve) => waiting.push({ number, resolve }));
        return arrayBuffer.call(this);
      };
    });
    await page.reload();
    const inSight = () => page.evaluate(() => {
      const cancel = document.getElementById("cancel").getBoundingClientRect();
      const bar = document.getElementById("run-progress").getBoundingClientRect();
      const at = document.elementFromPoint(cancel.left + cancel.width / 2, cancel.top + cancel.height / 2);
      return bar.top >= 0 && bar.bottom <= innerHeight && cancel.top >= 0 && cancel.bottom <= innerHeight && at?.id === "cancel";
    });
    await page.setInputFiles("#folder", dir);
    await page.evaluate(() => window.allow(1000));
    await page.waitForFunction(() => document.querySelectorAll(".map").length >= 300);
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    assert.ok(await inSight(), "the bar and Cancel at the top of the window, nothing over Cancel");
    await page.locator("#cancel").click();
    await page.evaluate(() => window.allow(3000));
    await page.waitForSelector("#progress:text('Stopped:')");
    const [, checked] = (await page.textContent("#progress")).match(/^Stopped: ([\d,]+) of 3,000 checked\. /) ?? [];
    assert.ok(Number(checked.replace(",", "")) >= 300 && Number(checked.replace(",", "")) <= 1001, `stopped at ${checked}`);

    // The whole run, held before its last thousand maps until the bar is
    // seen, then its height taken screen by screen down the list.
    await page.evaluate(() => window.allow(2000));
    await page.setInputFiles("#folder", dir);
    await page.waitForFunction(() => document.querySelectorAll(".map").length >= 1500);
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    assert.ok(await inSight(), "in sight halfway");
    await page.evaluate(() => window.allow(3000));
    await page.waitForSelector("#progress:text('Done.')");
    const heights = await page.evaluate(async () => {
      const seen = new Set();
      for (let y = 0; y < document.documentElement.scrollHeight; y += innerHeight) {
        window.scrollTo(0, y);
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        seen.add(document.documentElement.scrollHeight);
      }
      return [...seen];
    });
    console.log(`3,000 maps: the page is ${heights.join(", ")} pixels tall while paged through`);
    assert.equal(heights.length, 1, `the list's height holds while it is paged through: ${heights}`);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

// The resident memory of each of Chromium's renderers, and its peak, in
// bytes, as Linux counts them.
async function renderersMemory() {
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = await cdp.send("SystemInfo.getProcessInfo");
  await cdp.detach();
  const kib = (pid, key) => 1024 * Number(fs.readFileSync(`/proc/${pid}/status`, "utf8").match(new RegExp(`^${key}:\\s+(\\d+) kB`, "m"))[1]);
  return new Map(processInfo.filter((p) => p.type === "renderer").map((p) => [p.id, { resident: kib(p.id, "VmRSS"), peak: kib(p.id, "VmHWM") }]));
}

describe("mapscripts.html with a large map", () => {
  it("holds one large map, opened and repaired, within 2.5 times its size over an empty page", async (t) => {
    if (!fs.existsSync("/proc/self/status")) {
      t.skip("the renderer's memory is read from /proc, which this system has not");
      return;
    }
    const dir = fs.mkdtempSync(path.join(work, "large-map-"));
    execFileSync(mapgen, ["map", path.join(dir, "made.map"), "200000000", "bugged"]);
    const file = path.join(dir, "large.map");
    fs.writeFileSync(file, zlib.gunzipSync(fs.readFileSync(path.join(dir, "made.map"))));
    const size = fs.statSync(file).size;
    const { context, page, problems } = await openPage();
    const before = await renderersMemory();
    await choose(page, ["large.map"], dir);
    await page.locator("#map-0 > details > summary").click();
    await page.waitForSelector("#map-0 .about figure");
    const [download] = await Promise.all([page.waitForEvent("download"), page.locator("#map-0 .download").click()]);
    const got = fs.readFileSync(await download.path());
    const after = await renderersMemory();
    const grown = [...after].filter(([pid, m]) => before.has(pid) && m.peak > before.get(pid).peak)
      .map(([pid, m]) => m.peak - before.get(pid).resident);
    const most = Math.max(0, ...grown);
    console.log(`a ${(size / 2 ** 20).toFixed(0)} MiB uncompressed map, judged, opened and repaired: ` +
      `the renderer's peak is ${(most / 2 ** 20).toFixed(0)} MiB over the empty page, ${(most / size).toFixed(2)} times the file`);
    assert.ok(grown.length > 0, "the page's renderer grew");
    assert.ok(most <= 2.5 * size, `${(most / size).toFixed(2)} times the file's size`);
    assert.ok(got.equals(zlib.gunzipSync(nativelyRepaired(path.join(dir, "made.map"), "made.map"))), "the repair is the tool's");
    assert.deepEqual(problems, []);
    await context.close();
  });
});

// Each of these once passed the whole suite with the page's code changed
// on purpose.
describe("mapscripts.html, where a changed line went unnoticed by the suite", () => {
  it("judges the rest of a dropped folder when one of its files goes away while it is listed", async () => {
    const dir = path.join(fs.mkdtempSync(path.join(work, "vanish-")), "mod");
    fs.mkdirSync(dir);
    for (const name of ["a.map", "gone.map", "z.map"]) fs.copyFileSync(path.join(maps, "clean.map"), path.join(dir, name));
    const { context, page, problems } = await openPage();
    await context.addInitScript(() => {
      const getFile = FileSystemFileHandle.prototype.getFile;
      FileSystemFileHandle.prototype.getFile = function () {
        if (this.name === "gone.map") return Promise.reject(new DOMException("A requested file could not be found.", "NotFoundError"));
        return getFile.call(this);
      };
    });
    await page.reload();
    await drop(context, page, [dir]);
    const shown = await readPage(page);
    assert.deepEqual(shown.map((s) => s.verdict), ["Can not open file: gone.map", "a.map is not bugged", "z.map is not bugged"]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("says that a map whose size changed since its check has changed, for its report and its repair", async () => {
    const dir = fs.mkdtempSync(path.join(work, "resized-"));
    fs.copyFileSync(path.join(maps, "bugged.map"), path.join(dir, "resized.map"));
    const other = fs.readFileSync(path.join(maps, "typical-bugged.map"));
    const { context, page, problems } = await openPage();
    // After the check, reads of the file give another bugged map's bytes,
    // of another size, with no error: as a browser that does not see the
    // change might.
    await context.addInitScript((other) => {
      const bytes = Uint8Array.from(atob(other), (c) => c.charCodeAt(0));
      const arrayBuffer = Blob.prototype.arrayBuffer;
      Blob.prototype.arrayBuffer = function () {
        if (window.resized && this instanceof File && this.name === "resized.map") return Promise.resolve(bytes.slice().buffer);
        return arrayBuffer.call(this);
      };
    }, other.toString("base64"));
    await page.reload();
    await choose(page, ["resized.map"], dir);
    await page.evaluate(() => { window.resized = true; });
    const line = "resized.map has changed or gone since it was checked: choose it again";
    await page.locator("#map-0 .download").click();
    await page.waitForSelector(`#map-0 .lost:text("${line}")`);
    await page.locator("#map-0 > details > summary").click();
    await page.waitForSelector("#map-0 .about");
    assert.equal(await page.textContent("#map-0 .advice"), line);
    assert.equal(await page.locator("#map-0 pre.report").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
