"use strict";
// The page's script moves each chosen file's bytes into the tool's module
// and draws what the module answers (page_entry.d.ts). It reads nothing of
// a map itself: verdicts, reports, the trailers that are wrong and the
// repaired files all come from the module.

const Arrival = { Held: 0, CannotHold: 1, CannotRead: 2 };
// Files are moved in slices, so that no second copy of a large file is held.
const SLICE = 16 * 1024 * 1024;
// The module's memory is 32-bit and stops at 2 GiB.
const LARGEST_FILE = 2 ** 31;
// A count that claims millions of blocks must not make millions of shapes.
const BLOCKS_DRAWN = 64;
const SVG = "http://www.w3.org/2000/svg";

const modulePromise = createMapscripts();

// The file's bytes in a block of the module's memory, or why they are not.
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

function line(text) {
  return text.endsWith("\n") ? text.slice(0, -1) : text;
}

// The picture of the script section: one row per sequence, one square of
// 16 slots per block, the used slots filled, the trailer under it.
const SLOT = 12;
const SLOT_GAP = 2;
const GRID = 4 * SLOT + 3 * SLOT_GAP;
const CELL_WIDTH = 104;
const CELL_HEIGHT = GRID + 44;
const PER_LINE = 8;
const LABEL_HEIGHT = 22;
const MARGIN = 6;

function trailerLines(block) {
  if (block.kind === "unused") {
    return [[["dropped", "dropped-label"]], [[`says ${block.usedCount}, ${block.unknownWord}`, ""]]];
  }
  const used = block.usedCountWrong
    ? [["✗ used ", "mark"], [String(block.usedCount), "was"], [` → ${block.expectedUsedCount}`, "should"]]
    : [[`used ${block.usedCount}`, ""]];
  const word = block.unknownWordWrong
    ? [["✗ word ", "mark"], [String(block.unknownWord), "was"], [` → ${block.expectedUnknownWord}`, "should"]]
    : [[`word ${block.unknownWord}`, ""]];
  return [used, word];
}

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

function drawBlock(sequence, block, x, y) {
  const wrong = block.kind === "counted" && (block.usedCountWrong || block.unknownWordWrong);
  const group = shape("g", {
    class: `block ${block.kind}${wrong ? " wrong" : ""}`,
    "data-sequence": sequence,
    "data-index": block.kind === "counted" ? block.index : "",
    transform: `translate(${x} ${y})`,
  }, shape("title", {}, blockTitle(sequence, block)));
  if (wrong) {
    group.setAttribute("data-expected-used", block.expectedUsedCount);
    group.setAttribute("data-expected-word", block.expectedUnknownWord);
  }
  group.append(shape("rect", { class: "frame", x: 0, y: 0, width: GRID + 8, height: GRID + 8, rx: 2 }));
  for (let slot = 0; slot < 16; ++slot) {
    const column = slot % 4;
    const row = Math.floor(slot / 4);
    group.append(shape("rect", {
      class: slot < block.usedSlots ? "slot used" : "slot",
      x: 4 + column * (SLOT + SLOT_GAP), y: 4 + row * (SLOT + SLOT_GAP), width: SLOT, height: SLOT,
    }));
  }
  if (block.kind === "unused") {
    group.append(shape("line", { class: "cross", x1: 0, y1: 0, x2: GRID + 8, y2: GRID + 8 }));
    group.append(shape("line", { class: "cross", x1: GRID + 8, y1: 0, x2: 0, y2: GRID + 8 }));
  }
  trailerLines(block).forEach((pieces, index) => {
    const text = shape("text", { x: 0, y: GRID + 24 + index * 15, class: index === 0 ? "trailer" : "word" });
    for (const [words, style] of pieces) text.append(shape("tspan", style ? { class: style } : {}, words));
    group.append(text);
  });
  return group;
}

function drawSection(result) {
  const rows = [];
  let height = MARGIN;
  let wrongTrailers = 0;
  let dropped = 0;
  let widest = 0;
  for (const sequence of result.sequences) {
    const drawn = sequence.blocks.slice(0, BLOCKS_DRAWN);
    const lines = Math.max(1, Math.ceil(drawn.length / PER_LINE));
    rows.push({ sequence, drawn, top: height });
    height += LABEL_HEIGHT + (drawn.length ? lines * CELL_HEIGHT : 0) + (sequence.blocks.length > drawn.length ? 18 : 0) + 8;
    widest = Math.max(widest, Math.min(drawn.length, PER_LINE));
    for (const block of sequence.blocks) {
      if (block.kind === "unused") ++dropped;
      else if (block.usedCountWrong || block.unknownWordWrong) ++wrongTrailers;
    }
  }
  if (!result.walkComplete) height += 20;
  const width = Math.max(360, MARGIN * 2 + widest * CELL_WIDTH);
  const svg = shape("svg", { width, height, viewBox: `0 0 ${width} ${height}`, role: "img" });
  const counted = result.sequences.reduce((n, s) => n + s.blocks.filter((b) => b.kind === "counted").length, 0);
  const description = `Script section: ${result.sequences.length} sequences, ${counted} counted blocks, ` +
    `${wrongTrailers} with a wrong trailer, ${dropped} unused blocks that a repair drops` +
    (result.walkComplete ? "." : "; the map ends inside the section.");
  svg.setAttribute("aria-label", description);
  for (const { sequence, drawn, top } of rows) {
    const blocks = sequence.blocks.filter((b) => b.kind === "counted").length;
    const label = `Sequence ${sequence.sequence}: count ${sequence.count}, ${blocks} counted block${blocks === 1 ? "" : "s"}` +
      (sequence.blocks.length > blocks ? `, ${sequence.blocks.length - blocks} unused` : "");
    svg.append(shape("text", { class: "row-label", x: MARGIN, y: top + 15 }, label));
    drawn.forEach((block, index) => {
      const x = MARGIN + (index % PER_LINE) * CELL_WIDTH;
      const y = top + LABEL_HEIGHT + Math.floor(index / PER_LINE) * CELL_HEIGHT;
      svg.append(drawBlock(sequence.sequence, block, x, y));
    });
    if (sequence.blocks.length > drawn.length) {
      const rest = sequence.blocks.slice(drawn.length);
      const restWrong = rest.filter((b) => b.kind === "counted" && (b.usedCountWrong || b.unknownWordWrong)).length;
      const y = top + LABEL_HEIGHT + Math.ceil(drawn.length / PER_LINE) * CELL_HEIGHT + 12;
      svg.append(shape("text", { x: MARGIN, y }, `… and ${rest.length} more blocks, not drawn (${restWrong} with a wrong trailer).`));
    }
  }
  if (!result.walkComplete) {
    svg.append(shape("text", { class: "stop", x: MARGIN, y: height - 8 }, "The map ends here, inside the script section."));
  }
  const legend = element("ul", { class: "legend" },
    element("li", {}, element("span", { class: "swatch" }), "a slot in use by the sequence's count"),
    element("li", {}, element("span", { class: "swatch wrong" }), "✗ a wrong trailer, and the value it should have"),
    element("li", {}, element("span", { class: "swatch dropped" }), "a stray unused block, which a repair drops"));
  return element("figure", {},
    element("div", { class: "picture" }, svg),
    element("figcaption", {}, description, legend));
}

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
function summarise(results) {
  const count = (status) => results.filter((r) => r.result.status === status).length;
  const parts = [`${count(1)} bugged`, `${count(0)} not bugged`, `${count(4)} damaged`, `${count(3)} not maps`];
  const unread = count(2) + count(6);
  if (unread) parts.push(`${unread} not read`);
  const maps = results.length === 1 ? "1 file" : `${results.length} files`;
  return `${maps}: ${parts.join(", ")}.`;
}

let shownUrls = [];

async function examineAll(entries) {
  const progress = document.getElementById("progress");
  const module = await modulePromise;
  const results = [];
  for (const [index, { file, isFolder }] of entries.entries()) {
    progress.textContent = `Checking ${index + 1} of ${entries.length}: ${file.name}`;
    const moved = await moveIntoModule(module, file, isFolder);
    results.push({ file, result: module.examine(file.name, moved.bytes, moved.size, moved.arrival) });
  }
  for (const url of shownUrls) URL.revokeObjectURL(url);
  const list = document.getElementById("maps");
  list.replaceChildren();
  const ordered = [...results.filter((r) => r.result.status === 1), ...results.filter((r) => r.result.status !== 1)];
  ordered.forEach(({ file, result }, index) => list.append(drawMap(file, result, index)));
  shownUrls = [...list.querySelectorAll("a.download")].map((a) => a.href);
  document.getElementById("summary").textContent = summarise(results);
  document.getElementById("results").hidden = false;
  progress.textContent = "Done.";
  document.getElementById("results-heading").focus();
}

function showFailure(error) {
  document.getElementById("progress").textContent = `The page failed: ${error}`;
}

document.getElementById("files").addEventListener("change", (event) => {
  const files = [...event.target.files].map((file) => ({ file, isFolder: false }));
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
    if (item.kind !== "file") continue;
    const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
    entries.push({ file: item.getAsFile(), isFolder: Boolean(entry && entry.isDirectory) });
  }
  if (entries.length) examineAll(entries).catch(showFailure);
});

modulePromise.then((module) => {
  document.getElementById("version").textContent = module.version;
}, showFailure);
