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

// The console tool on a file named `name` in `dir`, run from there so that
// it prints the name as the page does.
function native(mode, dir, name) {
  const run = spawnSync(tool, [mode, name], { cwd: dir, encoding: "utf8" });
  return { status: run.status, stdout: run.stdout };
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
async function openPage({ width = 1280, colorScheme = "light" } = {}) {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width, height: 900 }, colorScheme });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  context.on("request", (request) => {
    const url = request.url();
    if (url !== pageUrl && !url.startsWith("blob:")) problems.push(`request: ${url}`);
  });
  await page.goto(pageUrl);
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

// A drop from outside the page, as the browser gets it from the desktop.
async function drop(context, page, files) {
  const cdp = await context.newCDPSession(page);
  const data = { items: [], files, dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"]) {
    await cdp.send("Input.dispatchDragEvent", { type, x: 50, y: 50, data });
  }
  await page.waitForSelector("#progress:text('Done.')");
}

// What the page shows of each map, as its text and marks, in the order shown.
async function readPage(page) {
  return page.$$eval(".map", (items) => items.map((item) => {
    const counted = [...item.querySelectorAll(".block.counted")];
    const key = (block) => `${block.dataset.sequence}/${block.dataset.index}`;
    return {
      name: item.querySelector("h4").textContent,
      group: item.closest(".group").id,
      verdict: item.querySelector(".verdict").textContent,
      advice: item.querySelector(".advice").textContent,
      note: item.querySelector(".note")?.textContent ?? null,
      report: item.querySelector("pre.report")?.textContent ?? null,
      downloads: item.querySelectorAll("a.download").length,
      downloadText: item.querySelector("a.download")?.textContent ?? null,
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
// the console tool's status, each group in the order the files were given.
const groupOf = { 1: "group-bugged", 4: "group-damaged", 2: "group-not-read", 6: "group-not-read", 3: "group-not-maps", 0: "group-not-bugged" };
const groupOrder = ["group-bugged", "group-damaged", "group-not-read", "group-not-maps", "group-not-bugged"];
function shownOrder(named) {
  return groupOrder.flatMap((group) => named.filter((n) => groupOf[n.status] === group).map((n) => n.name));
}

// What the sentence beside each verdict must say, by the console's status.
const adviceFor = {
  0: /nothing to do/,
  1: /Download the repaired map .*and put it where this file is/,
  3: /no Fallout 2 map\. The page takes the game's \.map files/,
  4: /cut short or corrupt.*Take it again from where it came from/,
};

// The summary the console tool's statuses call for, counts in its words.
function summaryOf(statuses) {
  const count = (...wanted) => statuses.filter((s) => wanted.includes(s)).length;
  const parts = [`${count(1)} bugged`, `${count(0)} not bugged`, `${count(4)} damaged`, count(3) === 1 ? "1 not a map" : `${count(3)} not maps`];
  if (count(2, 6)) parts.push(`${count(2, 6)} not read`);
  return `${statuses.length} ${statuses.length === 1 ? "file" : "files"}: ${parts.join(", ")}.`;
}

// Each count of the summary links to the group of the maps it counts.
async function summaryLinks(page) {
  return page.$$eval("#summary a", (links) => links.map((a) => ({
    text: a.textContent,
    names: [...document.querySelectorAll(`${a.getAttribute("href")} .map h4`)].map((h) => h.textContent),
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
  const want = [...loose, ...folder.maps.map((m) => ({ ...m, name: prefix + m.path, status: m.check.status }))];
  assert.deepEqual(shown.map((s) => s.name), shownOrder(want), "by group, loose files first, then the folder's maps by path");
  for (const w of want) {
    const s = shown.find((x) => x.name === w.name);
    const name = w.path ?? w.name;
    const check = w.check ?? native("c", w.dir, name);
    assert.equal(s.verdict + "\n", check.stdout.replace(name, w.name), `${w.name}: the verdict line`);
    assert.equal(s.downloads, check.status === 1 ? 1 : 0, `${w.name}: a download only for a bugged map`);
  }
  assert.equal(await page.textContent("#summary"), summaryOf(want.map((w) => w.status ?? native("c", w.dir, w.name).status)));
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
    const checks = Object.fromEntries(rows.map((r) => [r.name, native("c", judgedIn(r), r.name)]));

    assert.deepEqual(shown.map((s) => s.name), shownOrder(rows.map((r) => ({ name: r.name, status: checks[r.name].status }))),
      "those that need attention first, each group in the order given");
    const summary = await page.textContent("#summary");
    assert.equal(summary, summaryOf(rows.map((r) => checks[r.name].status)));
    assert.equal(await page.textContent("#progress"), `Done. ${summary}`, "the summary is announced");
    for (const link of await summaryLinks(page)) {
      const [count] = link.text.split(" ");
      assert.equal(link.names.length, Number(count), `"${link.text}" links to as many maps`);
      const status = checks[link.names[0]].status;
      assert.deepEqual(link.names, names.filter((n) => groupOf[checks[n].status] === groupOf[status]), `"${link.text}" links to the maps it counts`);
    }

    for (const r of rows) {
      const s = shown.find((x) => x.name === r.name);
      const check = checks[r.name];
      const info = native("i", judgedIn(r), r.name);
      assert.equal(s.verdict + "\n", check.stdout, `${r.name}: the verdict line`);
      assert.equal(s.group, groupOf[check.status], `${r.name}: its group`);
      assert.match(s.advice, adviceFor[check.status], `${r.name}: a sentence on what it means and what to do`);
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
      const link = page.locator(`#map-${index} a.download`);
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
      ["clean.map", "bugged.map"].map((name) => ({ name, dir: maps, status: native("c", maps, name).status })));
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
    // page could never hold, which it says without reading the file.
    const wants = { "zeros.map": native("c", dir, "zeros.map").stdout, "header.map": "Not enough memory for header.map\n" };
    for (const [name, want] of Object.entries(wants)) {
      const { context, page, problems } = await openPage();
      const started = performance.now();
      await choose(page, [name], dir);
      const seconds = (performance.now() - started) / 1000;
      console.log(`a 3 GiB ${name} answered in ${seconds.toFixed(2)} s`);
      assert.equal(await page.textContent(".verdict") + "\n", want);
      assert.match(await page.textContent(".advice"), name === "zeros.map" ? adviceFor[3] : /too large for the page to hold/);
      assert.ok(seconds < 2, `${name}: answered in ${seconds.toFixed(2)} s, without being read`);
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  it("takes a file whose reads end early, with no error, for one it cannot open", async () => {
    const { context, page, problems } = await openPage();
    // The fault: the browser's reads of this file end 100 bytes short of
    // its size and raise no error, as a file cut while it is read might.
    await context.addInitScript(() => {
      const slice = Blob.prototype.slice;
      Blob.prototype.slice = function (start = 0, end = this.size, type) {
        if (!(this instanceof File) || this.name !== "cut-short.map") return slice.call(this, start, end, type);
        const cut = this.size - 100;
        return slice.call(this, Math.min(start, cut), Math.min(end, cut), type);
      };
    });
    await page.reload();
    const dir = fs.mkdtempSync(path.join(work, "short-"));
    fs.copyFileSync(path.join(maps, "raw-bugged.map"), path.join(dir, "cut-short.map"));
    await choose(page, ["cut-short.map"], dir);
    assert.equal(await page.textContent(".verdict"), "Can not open file: cut-short.map");
    assert.equal(await page.locator(".map a.download").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("follows a dark colour scheme, and axe-core finds nothing to fault in either scheme", async () => {
    const axe = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
    const backgrounds = {};
    for (const colorScheme of ["light", "dark"]) {
      const { context, page, problems } = await openPage();
      await page.emulateMedia({ colorScheme });
      await chooseFolder(page, modFolder().root);
      await page.locator("#map-0 details summary").click();
      backgrounds[colorScheme] = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
      await page.evaluate(axe);
      const { violations } = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
      assert.deepEqual(violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`), [],
        `${colorScheme}: no violation`);
      assert.deepEqual(problems, []);
      await context.close();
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
    assert.equal(await focused(), "download");
    const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
    assert.ok(fs.readFileSync(await download.path()).equals(nativelyRepaired(path.join(maps, "bugged.map"), "bugged.map")));
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    assert.equal(await page.locator("#map-0 details").getAttribute("open"), "", "the report opens");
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

  it("judges a mod's folder of 150 maps", async () => {
    const folder = path.join(work, "batch");
    execFileSync(mapgen, ["batch", folder, "150"]);
    const names = fs.readdirSync(folder).sort();
    const { context, page, problems } = await openPage();
    const started = performance.now();
    await chooseFolder(page, folder);
    const seconds = (performance.now() - started) / 1000;
    console.log(`150 maps judged and drawn in ${seconds.toFixed(2)} s`);
    const bugged = names.filter((name) => native("c", folder, name).status === 1);
    assert.equal(await page.textContent("#summary"), `150 files: ${bugged.length} bugged, ${150 - bugged.length} not bugged, 0 damaged, 0 not maps.`);
    const shown = await page.$$eval(".map h4", (hs) => hs.map((h) => h.textContent));
    assert.deepEqual(shown.slice(0, bugged.length), bugged);
    // Only the maps that need attention, at a switch.
    await page.locator("#attention-only").check();
    assert.deepEqual(await page.$$eval(".map h4", (hs) => hs.filter((h) => h.checkVisibility()).map((h) => h.textContent)), bugged);
    // The count of the maps it hides shows them again and leads to them.
    await page.locator("#summary a", { hasText: "not bugged" }).click();
    assert.equal(await page.locator("#attention-only").isChecked(), false);
    assert.equal(await page.locator("#group-not-bugged").isVisible(), true);
    assert.equal(await page.evaluate(() => document.activeElement?.id), "group-not-bugged");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
