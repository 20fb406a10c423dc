// @ts-check
"use strict";
// The page's script moves each chosen file's bytes into the tool's module
// and draws what the module answers (page_entry.d.ts). It reads nothing of
// a map itself: verdicts, reports, the trailers that are wrong and the
// repaired files all come from the module. TypeScript checks it against
// the entry's interface (tsconfig.json beside it).

/** @typedef {import("./page_entry").MapscriptsModule} MapscriptsModule */
/** @typedef {import("./page_entry").Examination} Examination */
/** @typedef {import("./page_entry").CountedBlock | import("./page_entry").UnusedBlock} Block */

const Arrival = { Held: 0, CannotHold: 1, CannotRead: 2 };
// Files are moved in slices, so that no second copy of a large file is held.
const SLICE = 16 * 1024 * 1024;
// The module's memory is 32-bit and stops at 2 GiB.
const LARGEST_FILE = 2 ** 31;
// A count that claims millions of blocks must not make millions of shapes.
const BLOCKS_DRAWN = 64;
const SVG = "http://www.w3.org/2000/svg";

const modulePromise = createMapscripts();

/**
 * The file's bytes in a block of the module's memory, or why they are not.
 * @param {MapscriptsModule} module
 * @param {File} file
 * @param {boolean} isFolder
 */
async function moveIntoModule(module, file, isFolder) {
  if (isFolder) {
    return { bytes: 0, size: 0, arrival: Arrival.CannotRead };
  }
  if (file.size >= LARGEST_FILE) {
    return { bytes: 0, size: 0, arrival: Arrival.CannotHold };
  }
  const at = module._malloc(Math.max(file.size, 1));
  if (!at) {
    return { bytes: 0, size: 0, arrival: Arrival.CannotHold };
  }
  let moved = 0;
  try {
    // Read once even when the file claims no bytes: a folder fails here.
    do {
      const slice = new Uint8Array(await file.slice(moved, moved + SLICE).arrayBuffer());
      module.HEAPU8.set(slice, at + moved);
      moved += slice.length;
      if (slice.length === 0) break;
    } while (moved < file.size);
  } catch (error) {
    module._free(at);
    return { bytes: 0, size: 0, arrival: error instanceof RangeError ? Arrival.CannotHold : Arrival.CannotRead };
  }
  if (moved !== file.size) {
    module._free(at);
    return { bytes: 0, size: 0, arrival: Arrival.CannotRead };
  }
  return { bytes: at, size: moved, arrival: Arrival.Held };
}

function element(name, attributes = {}, ...children) {
  const node = document.createElement(name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  node.append(...children);
  return node;
}

function shape(name, attributes = {}, ...children) {
  const node = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  node.append(...children);
  return node;
}

function plural(count, noun) {
  return `${count} ${noun}${count === 1 ? "" : "s"}`;
}

function line(text) {
  return text.endsWith("\n") ? text.slice(0, -1) : text;
}

// The picture of the script section: one row per sequence, one square of
// 16 slots per block, the used slots filled, the trailer under it. Each
// block is a small SVG of its own, so that the rows wrap at any width and
// zoom.
const SLOT = 14;
const SLOT_GAP = 2;
const GRID = 4 * SLOT + 3 * SLOT_GAP;
const BLOCK_WIDTH = 108;
const BLOCK_HEIGHT = GRID + 44;

/** @param {Block} block */
function isWrong(block) {
  return block.kind === "counted" && (block.usedCountWrong || block.unknownWordWrong);
}

/** @param {Block} block */
function trailerLines(block) {
  if (block.kind === "unused") {
    return [[["dropped", "dropped-label"]], [[`says ${block.usedCount}, ${block.unknownWord}`, ""]]];
  }
  const used = block.usedCountWrong
    ? [["✗ used ", "mark"], [String(block.usedCount), "was"], [` → ${block.expectedUsedCount}`, "should"]]
    : [[`used ${block.usedCount}`, ""]];
  // Only the last block's unknown word is judged; the others' are free.
  if (!block.isLast) return [used];
  const word = block.unknownWordWrong
    ? [["✗ word ", "mark"], [String(block.unknownWord), "was"], [` → ${block.expectedUnknownWord}`, "should"]]
    : [[`word ${block.unknownWord}`, ""]];
  return [used, word];
}

/** @param {number} sequence @param {Block} block */
function blockTitle(sequence, block) {
  if (block.kind === "unused") {
    return `Sequence ${sequence}: a stray unused block, which a repair drops. Its trailer says ${block.usedCount} and ${block.unknownWord}.`;
  }
  const faults = [];
  if (block.usedCountWrong) faults.push(`says ${block.usedCount} scripts used, should say ${block.expectedUsedCount}`);
  if (block.unknownWordWrong) faults.push(`its unknown word is ${block.unknownWord}, should be ${block.expectedUnknownWord}`);
  const state = faults.length ? `wrong trailer: ${faults.join("; ")}` : "trailer right";
  return `Sequence ${sequence}, block ${block.index}: ${block.usedSlots} of 16 slots used; ${state}.`;
}

/** @param {number} sequence @param {Block} block */
function drawBlock(sequence, block) {
  const svg = shape("svg", {
    class: `block ${block.kind}${isWrong(block) ? " wrong" : ""}`,
    "data-sequence": sequence,
    "data-index": block.kind === "counted" ? block.index : "",
    width: BLOCK_WIDTH, height: BLOCK_HEIGHT, viewBox: `0 0 ${BLOCK_WIDTH} ${BLOCK_HEIGHT}`,
    role: "img", "aria-label": blockTitle(sequence, block),
  }, shape("title", {}, blockTitle(sequence, block)));
  if (block.kind === "counted" && isWrong(block)) {
    svg.setAttribute("data-expected-used", String(block.expectedUsedCount));
    svg.setAttribute("data-expected-word", String(block.expectedUnknownWord));
  }
  svg.append(shape("rect", { class: "frame", x: 1.5, y: 1.5, width: GRID + 8, height: GRID + 8, rx: 2 }));
  // The slots as two paths, the used and the free: a page of 150 maps
  // draws thousands of blocks.
  const slots = ["", ""];
  for (let slot = 0; slot < 16; ++slot) {
    const x = 6 + (slot % 4) * (SLOT + SLOT_GAP);
    const y = 6 + Math.floor(slot / 4) * (SLOT + SLOT_GAP);
    slots[slot < block.usedSlots ? 0 : 1] += `M${x} ${y}h${SLOT - 1}v${SLOT - 1}h${1 - SLOT}z`;
  }
  if (slots[0]) svg.append(shape("path", { class: "slot used", d: slots[0] }));
  if (slots[1]) svg.append(shape("path", { class: "slot", d: slots[1] }));
  if (block.kind === "unused") {
    svg.append(shape("path", { class: "cross", d: `M1.5 1.5L${GRID + 9.5} ${GRID + 9.5}M${GRID + 9.5} 1.5L1.5 ${GRID + 9.5}` }));
  }
  trailerLines(block).forEach((pieces, index) => {
    const text = shape("text", { x: 1, y: GRID + 26 + index * 16 });
    for (const [words, style] of pieces) text.append(shape("tspan", style ? { class: style } : {}, words));
    svg.append(text);
  });
  return svg;
}

/** @param {Examination} result */
function drawSection(result) {
  let wrongTrailers = 0;
  let dropped = 0;
  let counted = 0;
  const rows = result.sequences.map((sequence) => {
    const blocks = sequence.blocks.filter((b) => b.kind === "counted").length;
    counted += blocks;
    dropped += sequence.blocks.length - blocks;
    wrongTrailers += sequence.blocks.filter(isWrong).length;
    const label = `Sequence ${sequence.sequence}: count ${sequence.count}, ${plural(blocks, "counted block")}` +
      (sequence.blocks.length > blocks ? `, ${sequence.blocks.length - blocks} unused` : "");
    const drawn = sequence.blocks.slice(0, BLOCKS_DRAWN);
    const row = element("li", { class: "sequence" }, element("p", { class: "sequence-label" }, label));
    if (drawn.length) {
      row.append(element("div", { class: "blocks" }, ...drawn.map((block) => drawBlock(sequence.sequence, block))));
    }
    if (sequence.blocks.length > drawn.length) {
      const rest = sequence.blocks.slice(drawn.length);
      row.append(element("p", {},
        `… and ${plural(rest.length, "more block")}, not drawn (${rest.filter(isWrong).length} with a wrong trailer).`));
    }
    return row;
  });
  const description = `Script section: ${result.sequences.length} sequences, ${plural(counted, "counted block")}, ` +
    `${wrongTrailers} with a wrong trailer, ${plural(dropped, "unused block")} that a repair drops` +
    (result.walkComplete ? "." : "; the map ends inside the section.");
  const picture = element("ol", { class: "picture", "aria-label": description }, ...rows);
  if (!result.walkComplete) {
    picture.append(element("li", { class: "stop" }, "The map ends here, inside the script section."));
  }
  const legend = element("ul", { class: "legend" },
    element("li", {}, element("span", { class: "swatch" }), "a slot in use by the sequence's count"),
    element("li", {}, element("span", { class: "swatch wrong" }), "✗ a wrong trailer, and the value it should have"),
    element("li", {}, element("span", { class: "swatch dropped" }), "a stray unused block, which a repair drops"));
  return element("figure", {}, picture, element("figcaption", {}, description, legend));
}

/** @param {File} file @param {Examination} result @param {number} index */
function drawMap(file, result, index) {
  const item = element("li", { class: `map status-${result.status}`, id: `map-${index}` },
    element("h3", {}, file.name),
    element("p", { class: "verdict" }, line(result.message)));
  if (result.storedUncompressed) {
    item.append(element("p", { class: "note" },
      `${file.name} is stored uncompressed, as mod repositories keep maps. The game reads it as it is, ` +
      "so it is judged here as its gzip copy would be" +
      (result.repaired ? ", and the repaired map is uncompressed too." : ".")));
  }
  if (result.repaired) {
    const url = URL.createObjectURL(new Blob([result.repaired], { type: "application/octet-stream" }));
    item.append(element("p", {}, element("a", { class: "download", href: url, download: file.name },
      `Download the repaired ${file.name}`)));
  }
  if (result.report.length) {
    const report = result.report.join("") + result.message;
    item.append(element("details", { class: "report" },
      element("summary", {}, "The report of mapscripts i"),
      element("pre", { class: "report" }, line(report))));
  }
  if (result.sequences.length) {
    item.append(drawSection(result));
  }
  return item;
}

// Bugged maps lead, since they are what the page is for; otherwise the
// order is the one in which the files were given.
/** @param {Array<{ file: File, result: Examination }>} results */
function summarise(results) {
  const count = (status) => results.filter((r) => r.result.status === status).length;
  const notMaps = count(3) === 1 ? "1 not a map" : `${count(3)} not maps`;
  const parts = [`${count(1)} bugged`, `${count(0)} not bugged`, `${count(4)} damaged`, notMaps];
  const unread = count(2) + count(6);
  if (unread) parts.push(`${unread} not read`);
  const maps = results.length === 1 ? "1 file" : `${results.length} files`;
  return `${maps}: ${parts.join(", ")}.`;
}

let shownUrls = [];
// Maps chosen while others are being checked replace them.
let latestRun = 0;

/** @param {Array<{ file: File, isFolder: boolean }>} entries */
async function examineAll(entries) {
  const run = ++latestRun;
  const progress = document.getElementById("progress");
  const module = await modulePromise;
  const results = [];
  for (const [index, { file, isFolder }] of entries.entries()) {
    if (run !== latestRun) return;
    progress.textContent = `Checking ${index + 1} of ${entries.length}: ${file.name}`;
    const moved = await moveIntoModule(module, file, isFolder);
    results.push({ file, result: module.examine(file.name, moved.bytes, moved.size, moved.arrival) });
  }
  if (run !== latestRun) return;
  for (const url of shownUrls) URL.revokeObjectURL(url);
  const list = document.getElementById("maps");
  list.replaceChildren();
  const ordered = [...results.filter((r) => r.result.status === 1), ...results.filter((r) => r.result.status !== 1)];
  ordered.forEach(({ file, result }, index) => list.append(drawMap(file, result, index)));
  shownUrls = [...list.querySelectorAll("a.download")].map((a) => /** @type {HTMLAnchorElement} */ (a).href);
  document.getElementById("summary").textContent = summarise(results);
  document.getElementById("results").hidden = false;
  progress.textContent = "Done.";
  document.getElementById("results-heading").focus();
}

function showFailure(error) {
  document.getElementById("progress").textContent = `The page failed: ${error}`;
}

document.getElementById("files").addEventListener("change", (event) => {
  const input = /** @type {HTMLInputElement} */ (event.target);
  const files = [...(input.files ?? [])].map((file) => ({ file, isFolder: false }));
  if (files.length) examineAll(files).catch(showFailure);
});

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
  const entries = [];
  for (const item of event.dataTransfer.items) {
    const file = item.kind === "file" ? item.getAsFile() : null;
    if (!file) continue;
    const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
    entries.push({ file, isFolder: Boolean(entry && entry.isDirectory) });
  }
  if (entries.length) examineAll(entries).catch(showFailure);
});

modulePromise.then((module) => {
  document.getElementById("version").textContent = module.version;
}, showFailure);
