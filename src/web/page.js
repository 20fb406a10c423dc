// @ts-check
"use strict";
// The page's script moves each chosen file's bytes into the tool's module
// and draws what the module answers (page_entry.d.ts). It reads nothing of
// a map itself: which bytes decide at once, verdicts, reports, the trailers
// that are wrong and the repaired files all come from the module.
// TypeScript checks it against the entry's interface (tsconfig.json beside
// it).

/** @typedef {import("./page_entry").MapscriptsModule} MapscriptsModule */
/** @typedef {import("./page_entry").Examination} Examination */
/** @typedef {import("./page_entry").Sequence} Sequence */
/** @typedef {import("./page_entry").CountedBlock | import("./page_entry").UnusedBlock} Block */
/**
 * A file to judge, under the path it is shown and zipped by: its name when
 * it was chosen alone, its path inside the folder when a folder was.
 * @typedef {{ file: File | null, path: string }} Chosen
 */
/**
 * A file's answer, with the repaired file as a Blob for a bugged map: the
 * Blob alone is kept while the results are shown.
 * @typedef {{ chosen: Chosen, result: Examination, repaired: Blob | null }} Answer
 */

// Files are moved in slices, so that no second copy of a large file is held.
const SLICE = 16 * 1024 * 1024;
const SVG = "http://www.w3.org/2000/svg";
const ZIP_NAME = "repaired-maps.zip";

const modulePromise = createMapscripts();

/** @param {Blob} blob */
async function bytesOf(blob) {
  return new Uint8Array(await blob.arrayBuffer());
}

/**
 * The file's bytes in a block of the module's memory, or why they are not.
 * @param {MapscriptsModule} module
 * @param {File} file
 */
async function moveIntoModule(module, file) {
  const at = module._malloc(Math.max(file.size, 1));
  if (!at) {
    return { bytes: 0, size: 0, arrival: module.Arrival.CannotHold };
  }
  let moved = 0;
  try {
    while (moved < file.size) {
      const slice = await bytesOf(file.slice(moved, moved + SLICE));
      if (slice.length === 0) break;
      module.HEAPU8.set(slice, at + moved);
      moved += slice.length;
    }
  } catch (error) {
    module._free(at);
    return { bytes: 0, size: 0, arrival: error instanceof RangeError ? module.Arrival.CannotHold : module.Arrival.CannotRead };
  }
  // A file that yields fewer bytes than it had when it was chosen has
  // changed meanwhile: what was read is no whole file.
  if (moved !== file.size) {
    module._free(at);
    return { bytes: 0, size: 0, arrival: module.Arrival.CannotRead };
  }
  return { bytes: at, size: moved, arrival: module.Arrival.Held };
}

/**
 * Judges one file. Its first and last bytes are read first, and the module
 * answers from them alone when they decide; only a file that could be a
 * map is read whole.
 * @param {MapscriptsModule} module
 * @param {Chosen} chosen
 * @returns {Promise<Examination>}
 */
async function examineFile(module, { file, path }) {
  if (!file) {
    return module.examine(path, 0, 0, module.Arrival.CannotRead);
  }
  let decided;
  try {
    const head = await bytesOf(file.slice(0, module.headLength));
    const tail = await bytesOf(file.slice(Math.max(0, file.size - module.tailLength), file.size));
    decided = module.examineEnds(path, head, tail, file.size);
  } catch {
    return module.examine(path, 0, 0, module.Arrival.CannotRead);
  }
  if (decided) return decided;
  const moved = await moveIntoModule(module, file);
  return module.examine(path, moved.bytes, moved.size, moved.arrival);
}

/**
 * @param {string} name
 * @param {Record<string, string>} attributes
 * @param {Array<Node | string>} children
 */
function element(name, attributes = {}, ...children) {
  const node = document.createElement(name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  node.append(...children);
  return node;
}

/**
 * @param {string} name
 * @param {Record<string, string | number>} attributes
 */
function shape(name, attributes = {}) {
  const node = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  return node;
}

/** @param {number} count @param {string} noun @param {string} [nouns] */
function plural(count, noun, nouns = `${noun}s`) {
  return `${count} ${count === 1 ? noun : nouns}`;
}

/** @param {string} text */
function line(text) {
  return text.endsWith("\n") ? text.slice(0, -1) : text;
}

/** @param {string} path */
function baseName(path) {
  return path.slice(path.lastIndexOf("/") + 1);
}

// Numbers of four digits and more are drawn short ("2.1B"); the block's
// tooltip and accessible label carry them whole.
const compact = new Intl.NumberFormat("en", { notation: "compact", maximumSignificantDigits: 2 });
/** @param {number} value */
function shortNumber(value) {
  return Math.abs(value) < 1000 ? String(value) : compact.format(value);
}

// The picture of the script section: one row per sequence, one square of
// 16 slots per block, the slots the sequence's count puts in it filled,
// the trailer under it. Each block is a box of its own, its trailer in
// text that wraps inside it, so that the rows wrap at any width and zoom
// and no label reaches another.
const SLOT = 14;
const SLOT_GAP = 2;
const GRID = 4 * SLOT + 3 * SLOT_GAP;
const FRAME = GRID + 11;

/** @param {Block} block */
function isWrong(block) {
  return block.kind === "counted" && (block.usedCountWrong || block.unknownWordWrong);
}

/**
 * One word of a trailer: its name, and the value, or the value struck
 * through and the one a repair writes.
 * @param {string} name @param {number} value @param {boolean} wrong @param {number} should
 */
function trailerWord(name, value, wrong, should) {
  const label = element("p", { class: `trailer${wrong ? " wrong" : ""}` });
  if (wrong) {
    label.append(element("span", { class: "mark" }, "✗"), ` ${name} `,
      element("span", { class: "values" }, element("s", { class: "was" }, shortNumber(value)), " → ",
        element("strong", { class: "should" }, String(should))));
  } else {
    label.append(`${name} `, element("span", { class: "values" }, shortNumber(value)));
  }
  return label;
}

/** @param {Block} block */
function trailerLabels(block) {
  if (block.kind === "unused") {
    return [element("p", { class: "trailer dropped-label" }, "dropped"),
      element("p", { class: "trailer" }, "says ", element("span", { class: "values" },
        `${shortNumber(block.usedCount)}, ${shortNumber(block.unknownWord)}`))];
  }
  const used = trailerWord("used", block.usedCount, block.usedCountWrong, block.expectedUsedCount);
  // Only the last block's second word is judged; the others' are free.
  if (!block.isLast) return [used];
  return [used, trailerWord("2nd word", block.unknownWord, block.unknownWordWrong, block.expectedUnknownWord)];
}

/** @param {number} sequence @param {Block} block */
function blockTitle(sequence, block) {
  if (block.kind === "unused") {
    return `Sequence ${sequence}: a stray unused block, which a repair drops. ` +
      `Its trailer says ${block.usedCount} used and ${block.unknownWord} for its 2nd word.`;
  }
  const faults = [];
  if (block.usedCountWrong) faults.push(`says ${block.usedCount} slots used, should say ${block.expectedUsedCount}`);
  if (block.unknownWordWrong) faults.push(`its 2nd word is ${block.unknownWord}, should be ${block.expectedUnknownWord}`);
  const state = faults.length ? `wrong trailer: ${faults.join("; ")}` :
    `trailer right: used ${block.usedCount}` + (block.isLast ? `, 2nd word ${block.unknownWord}` : "");
  return `Sequence ${sequence}, block ${block.index}${block.isLast ? " (its last)" : ""}: ` +
    `${block.usedSlots} of 16 slots in use; ${state}.`;
}

/** @param {MapscriptsModule} module @param {number} sequence @param {Block} block */
function drawBlock(module, sequence, block) {
  const title = blockTitle(sequence, block);
  const box = element("div", {
    class: `block ${block.kind}${isWrong(block) ? " wrong" : ""}`,
    "data-sequence": String(sequence),
    "data-index": block.kind === "counted" ? String(block.index) : "",
    role: "img", "aria-label": title, title,
  });
  if (block.kind === "counted" && isWrong(block)) {
    box.dataset.expectedUsed = String(block.expectedUsedCount);
    box.dataset.expectedWord = String(block.expectedUnknownWord);
  }
  const grid = shape("svg", { class: "grid", width: FRAME + 2, height: FRAME + 2, viewBox: `0 0 ${FRAME + 2} ${FRAME + 2}`, "aria-hidden": "true" });
  grid.append(shape("rect", { class: "frame", x: 1.5, y: 1.5, width: FRAME - 1, height: FRAME - 1, rx: 2 }));
  // The slots as two paths, the used and the free: a page of 150 maps
  // draws thousands of blocks.
  const slots = ["", ""];
  for (let slot = 0; slot < module.slotsPerBlock; ++slot) {
    const x = 6 + (slot % 4) * (SLOT + SLOT_GAP);
    const y = 6 + Math.floor(slot / 4) * (SLOT + SLOT_GAP);
    slots[slot < block.usedSlots ? 0 : 1] += `M${x} ${y}h${SLOT - 1}v${SLOT - 1}h${1 - SLOT}z`;
  }
  if (slots[0]) grid.append(shape("path", { class: "slot used", d: slots[0] }));
  if (slots[1]) grid.append(shape("path", { class: "slot", d: slots[1] }));
  if (block.kind === "unused") {
    grid.append(shape("path", { class: "cross", d: `M1.5 1.5L${FRAME + 0.5} ${FRAME + 0.5}M${FRAME + 0.5} 1.5L1.5 ${FRAME + 0.5}` }));
  }
  box.append(grid, ...trailerLabels(block));
  return box;
}

/** @param {MapscriptsModule} module @param {Sequence} sequence */
function drawSequence(module, sequence) {
  const label = `Sequence ${sequence.sequence}: count ${sequence.count}, ${plural(sequence.countedBlocks, "counted block")}` +
    (sequence.unusedBlocks ? `, ${sequence.unusedBlocks} unused` : "");
  const row = element("li", { class: "sequence" }, element("p", { class: "sequence-label" }, label));
  const blocks = element("div", { class: "blocks" }, ...sequence.blocks.map((block) => drawBlock(module, sequence.sequence, block)));
  if (!sequence.blocks.length) {
    blocks.append(element("p", { class: "block none" }, "no blocks"));
  }
  row.append(blocks);
  const notDrawn = sequence.countedBlocks + sequence.unusedBlocks - sequence.blocks.length;
  if (notDrawn > 0) {
    const wrongDrawn = sequence.blocks.filter(isWrong).length;
    row.append(element("p", {},
      `… and ${plural(notDrawn, "more block")}, not drawn (${sequence.wrongTrailers - wrongDrawn} with a wrong trailer).`));
  }
  return row;
}

/** @param {MapscriptsModule} module @param {Examination} result */
function drawSection(module, result) {
  const total = (/** @type {"countedBlocks" | "unusedBlocks" | "wrongTrailers"} */ key) =>
    result.sequences.reduce((sum, sequence) => sum + sequence[key], 0);
  const description = `Script section: ${result.sequences.length} sequences, ${plural(total("countedBlocks"), "counted block")}, ` +
    `${total("wrongTrailers")} with a wrong trailer, ${plural(total("unusedBlocks"), "unused block")} that a repair drops` +
    (result.walkComplete ? "." : "; the map ends inside the section.");
  const picture = element("ol", { class: "picture", "aria-label": description },
    ...result.sequences.map((sequence) => drawSequence(module, sequence)));
  if (!result.walkComplete) {
    picture.append(element("li", { class: "stop" }, "The map ends here, inside the script section."));
  }
  const legend = element("ul", { class: "legend" },
    element("li", {}, element("span", { class: "swatch" }), "a slot in use: the sequence's count puts a script there"),
    element("li", {}, "under each block, its trailer: “used”, how many slots it says are in use, and under a sequence's last block, " +
      "its “2nd word”, which must be 0 there"),
    element("li", {}, element("span", { class: "swatch wrong" }), "✗ a wrong trailer: what it holds, struck through, → what a repair writes"),
    element("li", {}, element("span", { class: "swatch dropped" }), "a stray unused block, which a repair drops"),
    element("li", {}, "long numbers are drawn short (2.1B); point at a block for them whole"));
  return element("figure", {}, picture, element("figcaption", {}, description, legend));
}

// What a verdict means to a modder, and what to do next.
/** @param {MapscriptsModule} module @param {Answer} answer @param {boolean} zipped */
function advice(module, { result, repaired }, zipped) {
  const status = module.ExitStatus;
  switch (result.status) {
    case status.Bugged:
      return repaired
        ? "Its script trailers are wrong, and the game misreads its scripts. Download the repaired map" +
          (zipped ? " (or all of them above)" : "") +
          " and put it where this file is, in the mod's or the game's maps folder, over the old one; keep a copy of the old one."
        : "Its script trailers are wrong, but the page has not the memory to repair it: repair it with the console tool, mapscripts f.";
    case status.Success:
      return "Its scripts are stored right: nothing to do.";
    case status.Damaged:
      return "The file is cut short or corrupt, so it cannot be checked or repaired. " +
        "Take it again from where it came from: the mod's archive or repository, or the game's own files.";
    case status.NotAMap:
      return "This file is no Fallout 2 map. The page takes the game's .map files, compressed as the game stores them " +
        "or uncompressed as mod repositories keep them.";
    case status.CannotOpen:
      return "The browser could not read this file: it went away or changed while the page read it. Choose it again.";
    case status.OutOfMemory:
      return "The file is too large for the page to hold (it has 2 GiB). Check it with the console tool, mapscripts.";
    default:
      return "";
  }
}

/**
 * @param {MapscriptsModule} module @param {Answer} answer @param {number} index @param {boolean} zipped
 */
function drawMap(module, answer, index, zipped) {
  const { chosen, result, repaired } = answer;
  const name = baseName(chosen.path);
  const item = element("li", { class: `map status-${result.status.value}`, id: `map-${index}` },
    element("h4", {}, chosen.path),
    element("p", { class: "verdict" }, line(result.message)),
    element("p", { class: "advice" }, advice(module, answer, zipped)));
  if (result.form === module.StorageForm.Uncompressed) {
    item.append(element("p", { class: "note" },
      `${name} is stored uncompressed, as mod repositories keep maps. The game reads it as it is, ` +
      "so it is judged here as its gzip copy would be" +
      (repaired ? ", and the repaired map is uncompressed too." : ".")));
  } else if (result.form === module.StorageForm.OtherGzip) {
    item.append(element("p", { class: "note" },
      `${name} is a gzip file under another header than the game writes (the console tool calls it not gzip archive). ` +
      "The game reads it all the same, so it is judged here by the map it holds" +
      (repaired ? ", and the repaired map has the game's header." : ".")));
  }
  if (repaired) {
    const url = URL.createObjectURL(repaired);
    item.append(element("p", {}, element("a", { class: "download", href: url, download: name },
      `Download the repaired ${name}`)));
  }
  if (result.report.length) {
    const report = result.report.join("") + result.message;
    item.append(element("details", { class: "report" },
      element("summary", {}, "The console tool's report (mapscripts i)"),
      element("p", { class: "report-key" },
        "“N scripts were used” is a block's “used” in the picture, “4 unknown bytes” its “2nd word”, " +
        "and “Unused block detected” a crossed block."),
      element("pre", { class: "report" }, line(report))));
  }
  if (result.sequences.length) {
    item.append(drawSection(module, result));
  }
  return item;
}

// The groups the results are shown in, those that need attention first;
// within a group the maps keep the order in which they were given.
/** @param {MapscriptsModule} module */
function groupsOf(module) {
  const status = module.ExitStatus;
  return [
    { id: "bugged", statuses: [status.Bugged], heading: (n) => plural(n, "bugged map"), counted: (n) => `${n} bugged` },
    { id: "damaged", statuses: [status.Damaged], heading: (n) => plural(n, "damaged map"), counted: (n) => `${n} damaged` },
    { id: "not-read", statuses: [status.CannotOpen, status.OutOfMemory], heading: (n) => plural(n, "file not read", "files not read"),
      counted: (n) => `${n} not read` },
    { id: "not-maps", statuses: [status.NotAMap], heading: (n) => plural(n, "file that is no map", "files that are no maps"),
      counted: (n) => (n === 1 ? "1 not a map" : `${n} not maps`) },
    { id: "not-bugged", statuses: [status.Success], heading: (n) => plural(n, "map not bugged", "maps not bugged"),
      counted: (n) => `${n} not bugged`, calm: true },
  ];
}

/**
 * The summary, each count a link to the maps it counts; the counts the
 * console tool's words, in the order bugged, not bugged, damaged, not maps.
 * @param {Answer[]} answers @param {ReturnType<typeof groupsOf>} groups
 */
function summarise(answers, groups) {
  const byId = Object.fromEntries(groups.map((group) => [group.id, group]));
  const summary = element("p", { id: "summary" }, `${plural(answers.length, "file")}: `);
  const shown = ["bugged", "not-bugged", "damaged", "not-maps", "not-read"].map((id) => byId[id])
    .map((group) => ({ group, count: answers.filter((a) => group.statuses.includes(a.result.status)).length }))
    .filter(({ group, count }) => count > 0 || group.id !== "not-read");
  shown.forEach(({ group, count }, index) => {
    if (index) summary.append(", ");
    const words = group.counted(count);
    summary.append(count ? element("a", { href: `#group-${group.id}` }, words) : words);
  });
  summary.append(".");
  return summary;
}

/**
 * The one zip of every repaired map, each under its path, stored as it is:
 * the maps are compressed already.
 * @param {Answer[]} repaired
 */
async function downloadAll(repaired) {
  /** @type {Record<string, [Uint8Array, { level: 0 }]>} */
  const entries = {};
  for (const { chosen, repaired: file } of repaired) {
    if (file) entries[chosen.path] = [await bytesOf(file), { level: 0 }];
  }
  const zip = fflate.zipSync(entries, { level: 0 });
  const url = URL.createObjectURL(new Blob([zip], { type: "application/zip" }));
  const link = element("a", { href: url, download: ZIP_NAME });
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

let shownUrls = [];
// Maps chosen while others are being checked replace them.
let latestRun = 0;

/** @param {Chosen[]} chosen @param {number} leftOut the files of the folders that are no .map files */
async function examineAll(chosen, leftOut) {
  const run = ++latestRun;
  const progress = document.getElementById("progress");
  const module = await modulePromise;
  /** @type {Answer[]} */
  const answers = [];
  for (const [index, item] of chosen.entries()) {
    if (run !== latestRun) return;
    progress.textContent = `Checking ${index + 1} of ${chosen.length}: ${item.path}`;
    const result = await examineFile(module, item);
    const repaired = result.repaired && new Blob([result.repaired], { type: "application/octet-stream" });
    answers.push({ chosen: item, result: { ...result, repaired: null }, repaired });
  }
  if (run !== latestRun) return;
  for (const url of shownUrls) URL.revokeObjectURL(url);

  const groups = groupsOf(module);
  const repaired = answers.filter((a) => a.repaired);
  const zipped = repaired.length > 1;
  const results = document.getElementById("results-body");
  results.replaceChildren(summarise(answers, groups));
  if (leftOut) {
    results.append(element("p", { class: "note" },
      `Left out: ${plural(leftOut, "file")} of the folder whose names do not end in .map.`));
  }
  if (!answers.length) {
    results.append(element("p", {}, "No .map files were found."));
  }
  if (zipped) {
    const button = element("button", { type: "button", id: "download-all" }, `Download all ${repaired.length} repaired maps`);
    button.addEventListener("click", () => downloadAll(repaired).catch(showFailure));
    results.append(element("p", { class: "all" }, button,
      ` One zip file, ${ZIP_NAME}, holds each repaired map under its path: unpack it over the maps folder.`));
  }
  const calm = answers.filter((a) => groups.some((g) => g.calm && g.statuses.includes(a.result.status))).length;
  if (calm && calm < answers.length) {
    const toggle = element("input", { type: "checkbox", id: "attention-only" });
    toggle.addEventListener("change", () => {
      for (const group of results.querySelectorAll(".group.calm")) {
        /** @type {HTMLElement} */ (group).hidden = /** @type {HTMLInputElement} */ (toggle).checked;
      }
    });
    results.append(element("p", { class: "switch" }, toggle, " ",
      element("label", { for: "attention-only" },
        `Show only the ${plural(answers.length - calm, "file")} that ${answers.length - calm === 1 ? "needs" : "need"} attention`)));
    // A count that leads to maps the switch hides shows them again, before
    // the link is followed.
    results.querySelector("#summary").addEventListener("click", (event) => {
      const link = /** @type {Element} */ (event.target).closest("a");
      const target = link && document.getElementById(/** @type {HTMLAnchorElement} */ (link).hash.slice(1));
      if (target && target.hidden) {
        /** @type {HTMLInputElement} */ (toggle).checked = false;
        toggle.dispatchEvent(new Event("change"));
      }
    });
  }
  let index = 0;
  for (const group of groups) {
    const members = answers.filter((a) => group.statuses.includes(a.result.status));
    if (!members.length) continue;
    // The summary's links lead here, and the focus with them.
    results.append(element("section", { class: `group${group.calm ? " calm" : ""}`, id: `group-${group.id}`,
      "aria-labelledby": `heading-${group.id}`, tabindex: "-1" },
      element("h3", { id: `heading-${group.id}` }, group.heading(members.length)),
      element("ul", { class: "maps" }, ...members.map((answer) => drawMap(module, answer, index++, zipped)))));
  }
  shownUrls = [...results.querySelectorAll("a.download")].map((a) => /** @type {HTMLAnchorElement} */ (a).href);
  document.getElementById("results").hidden = false;
  progress.textContent = `Done. ${document.getElementById("summary").textContent}`;
  document.getElementById("results-heading").focus();
}

function showFailure(error) {
  document.getElementById("progress").textContent = `The page failed: ${error}`;
}

const MAP_NAME = /\.map$/i;

/** @param {Chosen[]} maps */
function byPath(maps) {
  return maps.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
}

document.getElementById("files").addEventListener("change", (event) => {
  const input = /** @type {HTMLInputElement} */ (event.target);
  const files = [...(input.files ?? [])].map((file) => ({ file, path: file.name }));
  // The same file chosen again is read again.
  input.value = "";
  if (files.length) examineAll(files, 0).catch(showFailure);
});

document.getElementById("folder").addEventListener("change", (event) => {
  const input = /** @type {HTMLInputElement} */ (event.target);
  const files = [...(input.files ?? [])];
  input.value = "";
  // Each file's path starts with the chosen folder's name.
  const inFolder = files.map((file) => ({ file, path: file.webkitRelativePath.replace(/^[^/]*\//, "") }));
  const maps = inFolder.filter((chosen) => MAP_NAME.test(chosen.path));
  examineAll(byPath(maps), files.length - maps.length).catch(showFailure);
});

/**
 * A dropped file or folder, as whichever of the browser's two interfaces
 * has it: Chromium reads no folder through the entries API on a page
 * opened from the disk, but does through file system handles; the other
 * browsers have only the entries.
 * @typedef {{ name: string, isFolder: boolean, inner: () => Promise<Dropped[]>, file: () => Promise<File> }} Dropped
 */

/** @param {FileSystemHandle} handle @returns {Dropped} */
function fromHandle(handle) {
  return {
    name: handle.name,
    isFolder: handle.kind === "directory",
    inner: async () => {
      const inner = [];
      for await (const each of /** @type {FileSystemDirectoryHandle} */ (handle).values()) inner.push(fromHandle(each));
      return inner;
    },
    file: () => /** @type {FileSystemFileHandle} */ (handle).getFile(),
  };
}

/** @param {FileSystemEntry} entry @returns {Dropped} */
function fromEntry(entry) {
  return {
    name: entry.name,
    isFolder: entry.isDirectory,
    inner: async () => {
      const reader = /** @type {FileSystemDirectoryEntry} */ (entry).createReader();
      const inner = [];
      // Each call hands on some entries, and none once all are read.
      for (;;) {
        const some = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (!some.length) return inner;
        inner.push(...some.map(fromEntry));
      }
    },
    file: () => new Promise((resolve, reject) => /** @type {FileSystemFileEntry} */ (entry).file(resolve, reject)),
  };
}

/**
 * The .map files below a dropped folder, each under `path` and its path
 * inside; a file or folder that cannot be read is kept, to be answered as
 * such.
 * @param {Dropped} folder @param {string} path @param {{ maps: Chosen[], leftOut: number }} found
 */
async function collect(folder, path, found) {
  let inner;
  try {
    inner = await folder.inner();
  } catch {
    found.maps.push({ file: null, path: path.replace(/\/$/, "") || folder.name });
    return;
  }
  for (const each of inner) {
    if (each.isFolder) {
      await collect(each, `${path}${each.name}/`, found);
    } else if (!MAP_NAME.test(each.name)) {
      ++found.leftOut;
    } else {
      found.maps.push({ file: await each.file().catch(() => null), path: path + each.name });
    }
  }
}

/** @param {DataTransferItem[]} items */
async function dropped(items) {
  // Handles, entries and files are only to be had while the drop event lasts.
  const taken = items.filter((item) => item.kind === "file").map((item) => {
    const asHandle = /** @type {{ getAsFileSystemHandle?: () => Promise<FileSystemHandle | null> }} */ (item).getAsFileSystemHandle;
    return {
      handle: asHandle ? asHandle.call(item) : null,
      entry: asHandle ? null : item.webkitGetAsEntry?.() ?? null,
      file: item.getAsFile(),
    };
  });
  /** @type {Array<{ dropped: Dropped | null, file: File | null }>} */
  const all = [];
  for (const { handle, entry, file } of taken) {
    const had = handle ? await handle.catch(() => null) : null;
    all.push({ dropped: had ? fromHandle(had) : entry ? fromEntry(entry) : null, file });
  }
  // One folder dropped alone: its maps' paths are inside it; of several
  // things dropped, the folders' names lead.
  const alone = all.length === 1;
  const loose = [];
  const found = { maps: [], leftOut: 0 };
  for (const { dropped, file } of all) {
    if (dropped?.isFolder) {
      await collect(dropped, alone ? "" : `${dropped.name}/`, found);
    } else if (file) {
      loose.push({ file, path: file.name });
    }
  }
  return { chosen: [...loose, ...byPath(found.maps)], leftOut: found.leftOut };
}

document.addEventListener("dragover", (event) => {
  event.preventDefault();
  event.dataTransfer.dropEffect = "copy";
  document.body.classList.add("dropping");
});
document.addEventListener("dragleave", (event) => {
  if (event.relatedTarget === null) document.body.classList.remove("dropping");
});
document.addEventListener("drop", (event) => {
  event.preventDefault();
  document.body.classList.remove("dropping");
  dropped([...event.dataTransfer.items]).then(({ chosen, leftOut }) => {
    if (chosen.length || leftOut) return examineAll(chosen, leftOut);
  }).catch(showFailure);
});

modulePromise.then((module) => {
  document.getElementById("version").textContent = module.version;
}, showFailure);
