// mapscripts.html in a real browser, used as a person uses it: maps chosen
// in the file chooser, the page read, Download pressed. Every answer is
// compared with the console tool's on the same file: the verdict line, the
// report, the repaired file's bytes. Maps are made by mapgen and by cutting
// or unpacking its files here.
//
//   MAPSCRIPTS_PAGE=.../mapscripts.html MAPSCRIPTS_TOOL=.../mapscripts MAPSCRIPTS_MAPGEN=.../mapgen \
//   MAPSCRIPTS_CHROMIUM=/usr/bin/chromium MAPSCRIPTS_ARTIFACTS=DIR node --test tests/web/

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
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
// Uncompressed maps are judged natively through their gzip copies, which
// lie here under the same names.
const copies = path.join(work, "gzip-copies");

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
  // A trailer that claims 4 GiB, more than the page could hold, in a file
  // far too short to yield it: damaged, as the console tool says, and no
  // memory is asked for.
  const claims = Buffer.from(clean);
  claims.writeUInt32LE(0xffffffff, claims.length - 4);
  row("claims-4-gib.map", claims, { download: false });
  for (const r of rows.filter((r) => r.uncompressed)) {
    fs.writeFileSync(path.join(copies, r.name), gzipCopy(fs.readFileSync(path.join(maps, r.name))));
  }
  // A file of 2 GiB, sparse on the disk: too large to hold.
  const huge = path.join(maps, "two-gib.map");
  fs.closeSync(fs.openSync(huge, "w"));
  fs.truncateSync(huge, 2 ** 31);
  rows.push({ name: "two-gib.map", download: false, message: "Not enough memory for two-gib.map\n", status: 6 });
});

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
async function openPage() {
  const context = await browser.newContext({ acceptDownloads: true });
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

async function choose(page, names) {
  await page.setInputFiles("#files", names.map((name) => path.join(maps, name)));
  await page.waitForSelector("#progress:text('Done.')");
}

// What the page shows of each map, as its text and marks.
async function readPage(page) {
  return page.$$eval("#maps > li", (items) => items.map((item) => ({
    name: item.querySelector("h3").textContent,
    verdict: item.querySelector(".verdict").textContent,
    note: item.querySelector(".note")?.textContent ?? null,
    report: item.querySelector("pre.report")?.textContent ?? null,
    downloads: item.querySelectorAll("a.download").length,
    downloadText: item.querySelector("a.download")?.textContent ?? null,
    wrong: [...item.querySelectorAll("svg.block.counted.wrong")].map((g) => `${g.dataset.sequence}/${g.dataset.index}`),
    expected: Object.fromEntries([...item.querySelectorAll("svg.block.counted.wrong")].map(
      (g) => [`${g.dataset.sequence}/${g.dataset.index}`, [Number(g.dataset.expectedUsed), Number(g.dataset.expectedWord)]])),
    unused: item.querySelectorAll("svg.block.unused").length,
    pictures: item.querySelectorAll("figure .picture").length,
    walkStops: item.querySelector(".picture .stop") !== null,
    capped: /more blocks, not drawn/.test(item.querySelector(".picture")?.textContent ?? ""),
  })));
}

describe("mapscripts.html", () => {
  it("answers each map of a folder as the console tool does, bugged maps first", async () => {
    const { context, page, problems } = await openPage();
    assert.match(await page.textContent("#version"), /^\d+\.\d+\.\d+$/);
    const names = rows.map((r) => r.name);
    await choose(page, names);
    const shown = await readPage(page);

    const order = shown.map((s) => s.name);
    const bugged = rows.filter((r) => r.download).map((r) => r.name);
    assert.deepEqual(order, [...bugged, ...names.filter((n) => !bugged.includes(n))], "bugged first, else as given");
    const summary = await page.textContent("#summary");
    assert.match(summary, new RegExp(`^${rows.length} files: ${bugged.length} bugged, 3 not bugged, 4 damaged, 3 not maps, 1 not read\\.$`));

    for (const r of rows) {
      const s = shown.find((x) => x.name === r.name);
      if (r.message) {
        // Past the page's memory: the console tool's message, and nothing more.
        assert.equal(s.verdict + "\n", r.message, `${r.name}: the message`);
        assert.equal(s.report, null, `${r.name}: no report`);
      } else {
        const judged = r.uncompressed ? copies : maps;
        const check = native("c", judged, r.name);
        const info = native("i", judged, r.name);
        assert.equal(s.verdict + "\n", check.stdout, `${r.name}: the verdict line`);
        assert.equal(info.status, check.status, `${r.name}: c and i end alike`);
        // The report block shows what `mapscripts i` prints, verdict last.
        const reportReached = info.stdout !== check.stdout;
        assert.equal(s.report === null ? null : s.report + "\n", reportReached ? info.stdout : null, `${r.name}: the report`);
      }
      assert.equal(s.downloads, r.download ? 1 : 0, `${r.name}: a download only for a bugged map`);
      if (r.download) assert.match(s.downloadText, /^Download/);
      assert.equal(s.note !== null, Boolean(r.uncompressed), `${r.name}: said to be stored uncompressed`);
      if (r.capped) {
        assert.equal(s.pictures, 1, `${r.name}: a picture`);
        assert.ok(s.capped && s.walkStops, `${r.name}: the first blocks drawn, the rest counted, the stop marked`);
      } else if (r.wrong) {
        assert.equal(s.pictures, 1, `${r.name}: a picture`);
        assert.deepEqual(s.wrong, r.wrong, `${r.name}: the wrong trailers marked`);
        assert.equal(s.unused, r.unused, `${r.name}: the dropped blocks marked`);
        for (const [block, values] of Object.entries(r.expected ?? {})) {
          assert.deepEqual(s.expected[block], values, `${r.name}: what block ${block}'s trailer should say`);
        }
        assert.equal(s.walkStops, Boolean(r.walkStops), `${r.name}: where the walk stops`);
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
        : nativelyRepaired(path.join(maps, r.name), r.name);
      assert.ok(got.equals(want), `${r.name}: the download's ${got.length} bytes are the tool's ${want.length}`);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("takes maps and a folder dropped on it", async () => {
    const { context, page, problems } = await openPage();
    const folder = path.join(work, "a folder.map");
    fs.mkdirSync(folder);
    // A drop from outside the page, as the browser gets it from the desktop.
    const cdp = await context.newCDPSession(page);
    const data = { items: [], files: [folder, path.join(maps, "clean.map"), path.join(maps, "bugged.map")], dragOperationsMask: 1 };
    for (const type of ["dragEnter", "dragOver", "drop"]) {
      await cdp.send("Input.dispatchDragEvent", { type, x: 50, y: 50, data });
    }
    await page.waitForSelector("#progress:text('Done.')");
    const shown = await readPage(page);
    assert.deepEqual(shown.map((s) => s.name), ["bugged.map", "a folder.map", "clean.map"]);
    for (const s of shown) {
      const dir = s.name === "a folder.map" ? work : maps;
      assert.equal(s.verdict + "\n", native("c", dir, s.name).stdout, `${s.name}: the verdict line`);
    }
    assert.equal(shown[1].report, null);
    assert.equal(shown[1].pictures, 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("is used with the keyboard alone", async () => {
    const { context, page, problems } = await openPage();
    const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.className);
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
    assert.equal(await focused(), "download");
    const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
    assert.ok(fs.readFileSync(await download.path()).equals(nativelyRepaired(path.join(maps, "bugged.map"), "bugged.map")));
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    assert.equal(await page.locator("#map-0 details").getAttribute("open"), "", "the report opens");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("shows a bugged map's page", async () => {
    const { context, page, problems } = await openPage();
    await choose(page, ["bugged.map"]);
    await page.locator("#map-0 details summary").press("Enter");
    fs.mkdirSync(artifacts, { recursive: true });
    const shot = path.join(artifacts, "bugged-map.png");
    await page.screenshot({ path: shot, fullPage: true });
    console.log(`screenshot of a bugged map's page: ${shot}`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("judges a mod's folder of 150 maps", async () => {
    const folder = path.join(work, "batch");
    execFileSync(mapgen, ["batch", folder, "150"]);
    const names = fs.readdirSync(folder).sort();
    const { context, page, problems } = await openPage();
    const started = performance.now();
    await page.setInputFiles("#files", names.map((name) => path.join(folder, name)));
    await page.waitForSelector("#progress:text('Done.')", { timeout: 120000 });
    const seconds = (performance.now() - started) / 1000;
    console.log(`150 maps judged and drawn in ${seconds.toFixed(2)} s`);
    const bugged = names.filter((name) => native("c", folder, name).status === 1);
    assert.match(await page.textContent("#summary"), new RegExp(`^150 files: ${bugged.length} bugged, ${150 - bugged.length} not bugged`));
    const first = await page.$$eval("#maps > li h3", (hs) => hs.map((h) => h.textContent));
    assert.deepEqual(first.slice(0, bugged.length), bugged);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
