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
 * it was chosen alone, its path inside the folder when a folder was. Its
 * size is taken when it is chosen: Chromium measures a file only when first
 * asked, and one that went away before that would read as empty. A folder
 * that could not be listed comes as no file, `unlisted`.
 * @typedef {{ file: File | null, path: string, size: number, unlisted: boolean }} Chosen
 */
/**
 * A file's answer. A run only judges a map read whole; its report, its
 * picture and its repaired file are had `inFull` when its line is opened
 * or the repaired file asked for, from `source`, the file judged, read
 * again: the browser refuses it if it changed meanwhile. A large
 * file is examined in full at once. The status and the form are the
 * enumerations' numbers, which every instance of the module shares.
 * Of the examination it keeps the words and the blocks, plain values: the
 * module's own objects, its enumerations' values among them, would keep
 * its memory alive after it is made anew.
 * @typedef {Pick<Examination, "message" | "report" | "sequences" | "walkComplete" | "tooLargeForPage">} Kept
 * @typedef {{ chosen: Chosen, result: Kept, status: number, form: number, source: File | null, inFull: boolean,
 *   repaired: Blob | null }} Answer
 */
/**
 * One run over the files of one choice or drop: a later choice supersedes
 * it, and nothing of it is drawn after that; Cancel stops it between maps.
 * @typedef {{ superseded: boolean, stopped: boolean }} Run
 */

// A file up to this size is read whole, in one read, a few files ahead of
// the one judged; a larger one first by its two ends, then in slices of
// this size, so that no second copy of it is held.
const SLICE = 16 * 1024 * 1024;
const READS_AHEAD = 16;
// The module's memory grows for a large file and never shrinks: past this,
// and past what the next file could need, the module is made anew.
const RENEW_ABOVE = 64 * 1024 * 1024;
// How often the list, the counts and the bar are brought up to date, and
// the page given its turn for the keys and Cancel.
const DRAW_EVERY_MS = 200;
const SVG = "http://www.w3.org/2000/svg";
const ZIP_NAME = "repaired-maps.zip";

let moduleReady = createMapscripts();

/** @param {Blob} blob */
async function bytesOf(blob) {
  return new Uint8Array(await blob.arrayBuffer());
}

/**
 * The module to judge a file of `size` bytes with: a new one when the one
 * there grew for a large file far past what this one needs.
 * @param {number} size
 */
async function moduleFor(size) {
  const module = await moduleReady;
  const held = module.HEAPU8.length;
  if (held <= RENEW_ABOVE || held <= 4 * size) return module;
  moduleReady = createMapscripts();
  return moduleReady;
}

/** @param {File} file @param {string} path @returns {Chosen} */
function chosenFile(file, path) {
  return { file, path, size: file.size, unlisted: false };
}

/**
 * A small file's bytes, read whole; null when they could not be read, or
 * came short of the size the file had when it was chosen.
 * @typedef {{ bytes: Uint8Array<ArrayBuffer> | null, large: boolean }} Read
 * @param {Chosen} chosen
 * @returns {Promise<Read>}
 */
async function readSmall({ file, size }) {
  if (!file) return { bytes: null, large: false };
  if (size > SLICE) return { bytes: null, large: true };
  try {
    // The file itself, not a slice of it: the browser reads it in one
    // request, where a slice is one more blob to make first.
    const bytes = await bytesOf(file);
    return { bytes: bytes.length === size ? bytes : null, large: false };
  } catch {
    return { bytes: null, large: false };
  }
}

/**
 * The reads of the files to come, started a few ahead of the one judged:
 * the browser reads while the module judges.
 * @param {Chosen[]} chosen
 */
function readAhead(chosen) {
  /** @type {Array<Promise<Read> | null>} */
  const started = [];
  return (/** @type {number} */ index) => {
    while (started.length < Math.min(chosen.length, index + 1 + READS_AHEAD)) started.push(readSmall(chosen[started.length]));
    const read = /** @type {Promise<Read>} */ (started[index]);
    started[index] = null;
    return read;
  };
}

/**
 * A large file's bytes in a block of the module's memory, moved slice by
 * slice, or why they are not.
 * @param {MapscriptsModule} module
 * @param {File} file
 * @param {number} size
 */
async function moveIntoModule(module, file, size) {
  const at = module._malloc(Math.max(size, 1));
  if (!at) {
    return { bytes: 0, size: 0, arrival: module.Arrival.CannotHold };
  }
  let moved = 0;
  try {
    while (moved < size) {
      const slice = await bytesOf(file.slice(moved, Math.min(size, moved + SLICE)));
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
  if (moved !== size) {
    module._free(at);
    return { bytes: 0, size: 0, arrival: module.Arrival.CannotRead };
  }
  return { bytes: at, size: moved, arrival: module.Arrival.Held };
}

/**
 * Judges one file. A small one's bytes go into the module once, as they
 * were read; of a large one the first and last bytes are read first, and
 * the module answers from them alone when they decide; only a large file
 * that could be a map is read whole.
 * @param {MapscriptsModule} module
 * @param {Chosen} chosen
 * @param {Read} read
 * @returns {Promise<Examination>}
 */
async function examineFile(module, { file, path, size }, read) {
  if (read.bytes) return examineBytes(module, path, read.bytes, false);
  if (!file || !read.large) {
    return module.examine(path, 0, 0, module.Arrival.CannotRead, false);
  }
  let decided;
  try {
    const head = await bytesOf(file.slice(0, Math.min(size, module.headLength)));
    const tail = await bytesOf(file.slice(Math.max(0, size - module.tailLength), size));
    decided = module.examineEnds(path, head, tail, size);
  } catch {
    return module.examine(path, 0, 0, module.Arrival.CannotRead, false);
  }
  if (decided) return decided;
  const moved = await moveIntoModule(module, file, size);
  return module.examine(path, moved.bytes, moved.size, moved.arrival, true);
}

/**
 * Judges bytes read whole: they go into the module's memory once.
 * @param {MapscriptsModule} module @param {string} path @param {Uint8Array} bytes @param {boolean} inFull
 */
function examineBytes(module, path, bytes, inFull) {
  const at = module._malloc(Math.max(bytes.length, 1));
  if (!at) return module.examine(path, 0, 0, module.Arrival.CannotHold, inFull);
  module.HEAPU8.set(bytes, at);
  return module.examine(path, at, bytes.length, module.Arrival.Held, inFull);
}

/**
 * The answer in full: the map's report, picture and repaired file, from
 * the bytes judged. False when they cannot be read again, the file having
 * changed or gone since, or are judged otherwise than they were.
 * @param {Answer} answer
 */
async function examineInFull(answer) {
  if (answer.inFull) return true;
  if (!answer.source) return false;
  let bytes;
  try {
    bytes = await bytesOf(answer.source);
  } catch {
    return false;
  }
  if (bytes.length !== answer.chosen.size) return false;
  const result = examineBytes(await moduleFor(bytes.length), answer.chosen.path, bytes, true);
  if (result.status.value !== answer.status) return false;
  answer.result = keptOf(result);
  answer.repaired = result.repaired && new Blob([result.repaired], { type: "application/octet-stream" });
  answer.inFull = true;
  answer.source = null;
  return true;
}

/** A bugged map's repaired file, or null, with what the page says instead. @param {Answer} answer */
async function repairedOf(answer) {
  if (!(await examineInFull(answer))) return { repaired: null, instead: changedLine(answer) };
  return { repaired: answer.repaired, instead: `Not enough memory for ${answer.chosen.path}: repair it with the console tool, mapscripts f` };
}

// The page's own line for bytes it cannot read again for the report or
// the repair.
/** @param {Answer} answer */
function changedLine(answer) {
  return `${answer.chosen.path} has changed or gone since it was checked: choose it again`;
}

/** @param {Examination} result @returns {Kept} */
function keptOf({ message, report, sequences, walkComplete, tooLargeForPage }) {
  return { message, report, sequences, walkComplete, tooLargeForPage };
}

/** @param {Answer} answer @param {Constants} constants */
function canRepair(answer, constants) {
  return answer.status === constants.bugged && Boolean(answer.repaired || answer.source);
}

/**
 * What the drawing takes of the module: its enumerations' numbers and the
 * slots of a block, which every instance of it shares. The lines keep
 * these, and no module: one made anew lets the last one's memory go.
 * @typedef {ReturnType<typeof constantsOf>} Constants
 * @param {MapscriptsModule} module
 */
function constantsOf(module) {
  const status = module.ExitStatus;
  return {
    notBugged: status.Success.value, bugged: status.Bugged.value, cannotOpen: status.CannotOpen.value,
    notAMap: status.NotAMap.value, damaged: status.Damaged.value, outOfMemory: status.OutOfMemory.value,
    uncompressed: module.StorageForm.Uncompressed.value, otherGzip: module.StorageForm.OtherGzip.value,
    slotsPerBlock: module.slotsPerBlock,
  };
}

/** Hands a file to the browser's downloads. @param {Blob} blob @param {string} name */
function save(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = element("a", { href: url, download: name });
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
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

/** @param {number} n @param {string} noun @param {string} [nouns] */
function plural(n, noun, nouns = `${noun}s`) {
  return `${count(n)} ${n === 1 ? noun : nouns}`;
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
      element("p", { class: "trailer" }, "used ", element("span", { class: "values" }, shortNumber(block.usedCount)),
        ", 2nd word ", element("span", { class: "values" }, shortNumber(block.unknownWord)))];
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

/** @param {Constants} constants @param {number} sequence @param {Block} block */
function drawBlock(constants, sequence, block) {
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
  for (let slot = 0; slot < constants.slotsPerBlock; ++slot) {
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

/** @param {Constants} constants @param {Sequence} sequence */
function drawSequence(constants, sequence) {
  const label = `Sequence ${sequence.sequence}: count ${sequence.count}, ${plural(sequence.countedBlocks, "counted block")}` +
    (sequence.unusedBlocks ? `, ${sequence.unusedBlocks} unused` : "");
  const row = element("li", { class: "sequence" }, element("p", { class: "sequence-label" }, label));
  const blocks = element("div", { class: "blocks" }, ...sequence.blocks.map((block) => drawBlock(constants, sequence.sequence, block)));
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

/** @param {Constants} constants @param {Kept} result */
function drawSection(constants, result) {
  const total = (/** @type {"countedBlocks" | "unusedBlocks" | "wrongTrailers"} */ key) =>
    result.sequences.reduce((sum, sequence) => sum + sequence[key], 0);
  const description = `Script section: ${result.sequences.length} sequences, ${plural(total("countedBlocks"), "counted block")}, ` +
    `${total("wrongTrailers")} with a wrong trailer, ${plural(total("unusedBlocks"), "unused block")} that a repair drops` +
    (result.walkComplete ? "." : "; the map ends inside the section.");
  const picture = element("ol", { class: "picture", "aria-label": description },
    ...result.sequences.map((sequence) => drawSequence(constants, sequence)));
  if (!result.walkComplete) {
    picture.append(element("li", { class: "stop" }, "The map ends here, inside the script section."));
  }
  return element("figure", {}, picture, element("figcaption", {}, description, legendOf(result)));
}

/**
 * The legend of what this picture shows, and of nothing it does not.
 * @param {Kept} result
 */
function legendOf(result) {
  const drawn = result.sequences.flatMap((sequence) => sequence.blocks);
  const counted = /** @type {import("./page_entry").CountedBlock[]} */ (drawn.filter((block) => block.kind === "counted"));
  const numbers = drawn.flatMap((block) => [block.usedCount, block.unknownWord]);
  const items = [];
  if (drawn.some((block) => block.usedSlots > 0)) {
    items.push(element("li", {}, element("span", { class: "swatch" }), "a slot in use: the sequence's count puts a script there"));
  }
  if (counted.length) {
    items.push(element("li", {}, "under each block, its trailer: “used”, how many slots it says are in use" +
      (counted.some((block) => block.isLast) ? ", and under a sequence's last block, its “2nd word”, which must be 0 there" : "")));
  }
  if (counted.some(isWrong)) {
    items.push(element("li", {}, element("span", { class: "swatch wrong" }), "✗ a wrong trailer: what it holds, struck through, → what a repair writes"));
  }
  if (drawn.some((block) => block.kind === "unused")) {
    items.push(element("li", {}, element("span", { class: "swatch dropped" }),
      "a stray unused block, which a repair drops, with its trailer's two words"));
  }
  if (numbers.some((value) => shortNumber(value) !== String(value))) {
    items.push(element("li", {}, "long numbers are drawn short (2.1B); point at a block for them whole"));
  }
  return element("ul", { class: "legend" }, ...items);
}


// The page's own line for a file it could never hold, where the console
// tool, which reads a file in pieces, judges it.
/** @param {Answer} answer */
function verdictLine({ chosen, result }) {
  return result.tooLargeForPage
    ? `${chosen.path} is too large for the page, which holds files under 2 GiB`
    : line(result.message);
}

// What a verdict means to a modder, and what to do next.
/** @param {Constants} constants @param {Answer} answer @param {boolean} zipped */
function advice(constants, answer, zipped) {
  const { chosen, result, status } = answer;
  switch (status) {
    case constants.bugged:
      return answer.repaired
        ? "Its script trailers are wrong, and the game misreads its scripts. Download the repaired map" +
          (zipped ? " (or all of them above)" : "") +
          " and put it where this file is, in the mod's or the game's maps folder, over the old one; keep a copy of the old one."
        : "Its script trailers are wrong, but the page has not the memory to repair it: repair it with the console tool, mapscripts f.";
    case constants.notBugged:
      return "Its scripts are stored right: nothing to do.";
    case constants.damaged:
      return "The file is cut short or corrupt, so it cannot be checked or repaired. " +
        "Take it again from where it came from: the mod's archive or repository, or the game's own files.";
    case constants.notAMap:
      return "This file is no Fallout 2 map. The page takes the game's .map files, compressed as the game stores them " +
        "or uncompressed as mod repositories keep them.";
    case constants.cannotOpen:
      return chosen.unlisted
        ? "The browser could not list this folder, so none of its files was checked: see that it may be read, " +
          "and choose or drop it again, or check it with the console tool, mapscripts-scan."
        : "The browser could not read this file: it went away or changed after it was chosen. Choose it again.";
    case constants.outOfMemory:
      return result.tooLargeForPage
        ? `The page cannot judge a file this large; the console tool can, reading it in pieces: mapscripts c ${baseName(chosen.path)}.`
        : "The file is too large for the page to hold (it has 2 GiB). Check it with the console tool, mapscripts.";
    default:
      return "";
  }
}

/**
 * What a map's line opens to: the advice, how it is stored, the console
 * tool's report and the picture, drawn when it is first opened.
 * @param {Constants} constants @param {Answer} answer @param {boolean} zipped
 */
function drawAbout(constants, answer, zipped) {
  const { chosen, result, form } = answer;
  const repaired = Boolean(answer.repaired);
  const name = baseName(chosen.path);
  const about = element("div", { class: "about" }, element("p", { class: "advice" }, advice(constants, answer, zipped)));
  if (form === constants.uncompressed) {
    about.append(element("p", { class: "note" },
      `${name} is stored uncompressed, as mod repositories keep maps. The game reads it as it is, ` +
      "so it is judged here as its gzip copy would be" +
      (repaired ? ", and the repaired map is uncompressed too." : ".")));
  } else if (form === constants.otherGzip) {
    about.append(element("p", { class: "note" },
      `${name} is a gzip file under another header than the game writes (the console tool calls it not gzip archive). ` +
      "The game reads it all the same, so it is judged here by the map it holds" +
      (repaired ? ", and the repaired map has the game's header." : ".")));
  }
  if (result.report.length) {
    const report = result.report.join("") + result.message;
    // The report scrolls when it is long or wide: it takes the focus, so
    // that the keys scroll it, and says what it is.
    about.append(element("details", { class: "report" },
      element("summary", {}, "The console tool's report (mapscripts i)"),
      element("p", { class: "report-key" },
        "“N scripts were used” is a block's “used” in the picture, “4 unknown bytes” its “2nd word”, " +
        "and “Unused block detected” a crossed block."),
      element("pre", { class: "report", tabindex: "0", "aria-label": `The report on ${name}` }, line(report))));
  }
  if (result.sequences.length) {
    about.append(drawSection(constants, result));
  }
  return about;
}

/**
 * A map's one line: its verdict, which opens to the rest, and for a bugged
 * map the download beside it.
 * @param {Constants} constants @param {Answer} answer @param {number} index @param {() => boolean} zipped
 */
function drawLine(constants, answer, index, zipped) {
  const { chosen } = answer;
  const details = /** @type {HTMLDetailsElement} */ (element("details", {},
    element("summary", {}, element("span", { class: "verdict" }, verdictLine(answer)))));
  let drawn = false;
  details.addEventListener("toggle", () => {
    if (!details.open || drawn) return;
    drawn = true;
    examineInFull(answer).then((inFull) => {
      details.append(inFull ? drawAbout(constants, answer, zipped())
        : element("div", { class: "about" }, element("p", { class: "advice" }, changedLine(answer))));
    }).catch(showFailure);
  });
  const item = element("li", { class: `map status-${answer.status}`, id: `map-${index}`, "data-path": chosen.path }, details);
  if (canRepair(answer, constants)) {
    const name = baseName(chosen.path);
    const button = element("button", { type: "button", class: "download" }, `Download the repaired ${name}`);
    button.addEventListener("click", () => repairedOf(answer).then(({ repaired, instead }) => {
      if (repaired) {
        save(repaired, name);
      } else {
        button.replaceWith(element("span", { class: "verdict" }, instead));
      }
    }).catch(showFailure));
    item.append(button);
  }
  return item;
}

/**
 * The groups the results are shown in, those that need attention first;
 * within a group the maps keep the order in which they were given.
 * @param {Constants} constants
 * @returns {Array<{ id: string, statuses: number[], heading: (n: number) => string, counted: (n: number) => string, calm?: boolean }>}
 */
function groupsOf(constants) {
  return [
    { id: "bugged", statuses: [constants.bugged], heading: (n) => plural(n, "bugged map"), counted: (n) => `${count(n)} bugged` },
    { id: "damaged", statuses: [constants.damaged], heading: (n) => plural(n, "damaged map"), counted: (n) => `${count(n)} damaged` },
    { id: "not-read", statuses: [constants.cannotOpen, constants.outOfMemory], heading: (n) => plural(n, "file not read", "files not read"),
      counted: (n) => `${count(n)} not read` },
    { id: "not-maps", statuses: [constants.notAMap], heading: (n) => plural(n, "file that is no map", "files that are no maps"),
      counted: (n) => (n === 1 ? "1 not a map" : `${count(n)} not maps`) },
    { id: "not-bugged", statuses: [constants.notBugged], heading: (n) => plural(n, "map not bugged", "maps not bugged"),
      counted: (n) => `${count(n)} not bugged`, calm: true },
  ];
}

/**
 * The one zip of every repaired map, each under its path, stored as it is:
 * the maps are compressed already.
 * @param {Answer[]} bugged
 */
async function downloadAll(bugged) {
  /** @type {Record<string, [Uint8Array, { level: 0 }]>} */
  const entries = {};
  for (const answer of bugged) {
    const { repaired } = await repairedOf(answer);
    if (repaired) entries[answer.chosen.path] = [await bytesOf(repaired), { level: 0 }];
  }
  save(new Blob([fflate.zipSync(entries, { level: 0 })], { type: "application/zip" }), ZIP_NAME);
}

/** @param {string} id */
function byId(id) {
  return /** @type {HTMLElement} */ (document.getElementById(id));
}

/**
 * The results of one run as they come: the summary's counts, each a link
 * to its group, the switch, "Download all", and each map's line in its
 * group, brought up to date by `draw`. Each call is void once the run is
 * superseded.
 * @param {Run} run @param {Constants} constants @param {number} total @param {number} leftOut
 */
function showRun(run, constants, total, leftOut) {
  const groups = groupsOf(constants);
  /** @type {Answer[]} */
  const answers = [];
  /** @type {Answer[]} */
  const waiting = [];
  /** @type {Map<string, { section: HTMLElement, heading: HTMLElement, list: HTMLElement, count: number }>} */
  const shown = new Map();
  const repaired = () => answers.filter((answer) => canRepair(answer, constants));
  const zipped = () => repaired().length > 1;

  const summary = element("p", { id: "summary" });
  const downloadButton = /** @type {HTMLButtonElement} */ (element("button", { type: "button", id: "download-all" }));
  // The repairs are made as the zip is: that takes a while for many maps.
  downloadButton.addEventListener("click", () => {
    const bugged = repaired();
    const label = downloadButton.textContent;
    downloadButton.disabled = true;
    downloadButton.textContent = `Repairing ${plural(bugged.length, "map")}…`;
    downloadAll(bugged).catch(showFailure).finally(() => {
      downloadButton.disabled = false;
      downloadButton.textContent = label;
    });
  });
  const downloadLine = element("p", { class: "all", hidden: "" }, downloadButton,
    ` One zip file, ${ZIP_NAME}, holds each repaired map under its path: unpack it over the maps folder.`);
  const toggle = /** @type {HTMLInputElement} */ (element("input", { type: "checkbox", id: "attention-only" }));
  const toggleLabel = element("label", { for: "attention-only" });
  const switchLine = element("p", { class: "switch", hidden: "" }, toggle, " ", toggleLabel);
  const calmGroups = () => [...shown.entries()].filter(([id]) => groups.find((g) => g.id === id)?.calm).map(([, s]) => s.section);
  toggle.addEventListener("change", () => {
    for (const section of calmGroups()) section.hidden = toggle.checked;
  });
  // A count that leads to maps the switch hides shows them again, before
  // the link is followed.
  summary.addEventListener("click", (event) => {
    const link = /** @type {Element} */ (event.target).closest("a");
    const target = link && document.getElementById(/** @type {HTMLAnchorElement} */ (link).hash.slice(1));
    if (target && target.hidden) {
      toggle.checked = false;
      toggle.dispatchEvent(new Event("change"));
    }
  });
  const listing = element("div", { class: "groups" });
  const body = byId("results-body");
  body.replaceChildren(summary, downloadLine, switchLine, listing);
  if (leftOut) {
    summary.after(element("p", { class: "note" },
      `Left out: ${plural(leftOut, "file")} of the folder whose names do not end in .map.`));
  }
  const bar = /** @type {HTMLProgressElement} */ (byId("run-progress"));
  bar.max = Math.max(total, 1);
  bar.value = 0;
  byId("run").hidden = false;
  byId("results").hidden = false;

  /** @param {(typeof groups)[number]} group */
  const sectionOf = (group) => {
    const had = shown.get(group.id);
    if (had) return had;
    const heading = element("h3", { id: `heading-${group.id}` });
    const list = element("ul", { class: "maps" });
    // The summary's links lead here, and the focus with them.
    const section = element("section", { class: `group${group.calm ? " calm" : ""}`, id: `group-${group.id}`,
      "aria-labelledby": `heading-${group.id}`, tabindex: "-1" }, heading, list);
    if (group.calm) section.hidden = toggle.checked;
    const later = groups.slice(groups.indexOf(group) + 1).map((g) => shown.get(g.id)).find(Boolean);
    listing.insertBefore(section, later ? later.section : null);
    const made = { section, heading, list, count: 0 };
    shown.set(group.id, made);
    return made;
  };

  const summarise = () => {
    summary.replaceChildren(`${plural(answers.length, "file")}: `);
    const parts = ["bugged", "not-bugged", "damaged", "not-maps", "not-read"]
      .map((id) => /** @type {(typeof groups)[number]} */ (groups.find((g) => g.id === id)))
      .map((group) => ({ group, n: shown.get(group.id)?.count ?? 0 }))
      .filter(({ group, n }) => n > 0 || group.id !== "not-read");
    parts.forEach(({ group, n }, index) => {
      if (index) summary.append(", ");
      summary.append(n ? element("a", { href: `#group-${group.id}` }, group.counted(n)) : group.counted(n));
    });
    summary.append(".");
  };

  return {
    /** @param {Answer} answer */
    add(answer) {
      if (!run.superseded) waiting.push(answer);
    },
    /** Draws the maps judged since the last time, and the counts. */
    draw() {
      if (run.superseded) return;
      for (const answer of waiting) {
        const index = answers.push(answer) - 1;
        const group = /** @type {(typeof groups)[number]} */ (groups.find((g) => g.statuses.includes(answer.status)));
        const section = sectionOf(group);
        section.list.append(drawLine(constants, answer, index, zipped));
        ++section.count;
      }
      waiting.length = 0;
      for (const [id, section] of shown) {
        section.heading.textContent = /** @type {(typeof groups)[number]} */ (groups.find((g) => g.id === id)).heading(section.count);
      }
      summarise();
      const ready = repaired().length;
      downloadLine.hidden = ready < 2;
      downloadButton.textContent = `Download all ${count(ready)} repaired maps`;
      const calm = shown.get("not-bugged")?.count ?? 0;
      switchLine.hidden = !(calm && calm < answers.length);
      const attention = answers.length - calm;
      toggleLabel.textContent = `Show only the ${plural(attention, "file")} that ${attention === 1 ? "needs" : "need"} attention`;
      bar.value = answers.length;
      byId("run-count").textContent = `Checked ${count(answers.length)} of ${count(total)}`;
    },
    /** The run's end, or where Cancel stopped it. */
    finish() {
      if (run.superseded) return;
      this.draw();
      byId("run").hidden = true;
      if (!total) body.append(element("p", {}, "No .map files were found."));
      announce(answers.length < total
        ? `Stopped: ${count(answers.length)} of ${count(total)} checked. ${summary.textContent}`
        : `Done. ${summary.textContent}`);
      // The answer takes the focus, unless it is already reading the answer.
      if (!body.contains(document.activeElement)) byId("results-heading").focus();
    },
  };
}

// The live region speaks when a run starts, stops and ends, and at no
// other time: a screen reader would be flooded by each file's news.
/** @param {string} text */
function announce(text) {
  byId("progress").textContent = text;
}

/** Lets the page draw and take the keys (Cancel among them) in a long run. */
function giveThePageItsTurn() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** @type {Run | null} */
let currentRun = null;

/** A run for a new choice or drop, which supersedes the one under way. */
function newRun() {
  if (currentRun) currentRun.superseded = true;
  currentRun = { superseded: false, stopped: false };
  return currentRun;
}

byId("cancel").addEventListener("click", () => {
  if (currentRun) currentRun.stopped = true;
});

/** @param {Run} run @param {Chosen[]} chosen @param {number} leftOut the files of the folders that are no .map files */
async function examineAll(run, chosen, leftOut) {
  let module = await moduleReady;
  if (run.superseded) return;
  const view = showRun(run, constantsOf(module), chosen.length, leftOut);
  announce(`Checking ${plural(chosen.length, "file")}.`);
  view.draw();
  const nextRead = readAhead(chosen);
  let drawn = performance.now();
  for (const [index, item] of chosen.entries()) {
    if (run.stopped) break;
    const read = await nextRead(index);
    module = await moduleFor(item.size);
    if (run.superseded) return;
    const result = await examineFile(module, item, read);
    if (run.superseded) return;
    view.add({
      chosen: item, result: keptOf(result), status: result.status.value, form: result.form.value,
      source: read.bytes && result.sectionReached ? item.file : null,
      inFull: !read.bytes || !result.sectionReached,
      repaired: result.repaired && new Blob([result.repaired], { type: "application/octet-stream" }),
    });
    if (performance.now() - drawn > DRAW_EVERY_MS) {
      view.draw();
      await giveThePageItsTurn();
      if (run.superseded) return;
      drawn = performance.now();
    }
  }
  // A large file's memory is given back at the end of the run too.
  await moduleFor(0);
  view.finish();
}

function showFailure(error) {
  byId("run").hidden = true;
  announce(`The page failed: ${error}`);
}

/** @param {number} n */
function count(n) {
  return counting.format(n);
}
const counting = new Intl.NumberFormat("en");

const MAP_NAME = /\.map$/i;

/** @param {Chosen[]} maps */
function byPath(maps) {
  return maps.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
}

byId("files").addEventListener("change", (event) => {
  const input = /** @type {HTMLInputElement} */ (event.target);
  const files = [...(input.files ?? [])].map((file) => chosenFile(file, file.name));
  // The same file chosen again is read again.
  input.value = "";
  if (files.length) examineAll(newRun(), files, 0).catch(showFailure);
});

byId("folder").addEventListener("change", (event) => {
  const input = /** @type {HTMLInputElement} */ (event.target);
  const files = [...(input.files ?? [])];
  // The same folder chosen again is read again.
  input.value = "";
  // Each file's path starts with the chosen folder's name.
  const maps = files.filter((file) => MAP_NAME.test(file.name))
    .map((file) => chosenFile(file, file.webkitRelativePath.replace(/^[^/]*\//, "")));
  examineAll(newRun(), byPath(maps), files.length - maps.length).catch(showFailure);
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
    found.maps.push({ file: null, path: path.replace(/\/$/, "") || folder.name, size: 0, unlisted: true });
    return;
  }
  for (const each of inner) {
    if (each.isFolder) {
      await collect(each, `${path}${each.name}/`, found);
    } else if (!MAP_NAME.test(each.name)) {
      ++found.leftOut;
    } else {
      const file = await each.file().catch(() => null);
      found.maps.push(file ? chosenFile(file, path + each.name) : { file: null, path: path + each.name, size: 0, unlisted: false });
    }
  }
}

/** @param {DataTransferItem[]} items */
async function dropped(items) {
  // Handles, entries and files are only to be had while the drop event
  // lasts, and a file's size is taken then.
  const taken = items.map((item) => {
    const asHandle = /** @type {{ getAsFileSystemHandle?: () => Promise<FileSystemHandle | null> }} */ (item).getAsFileSystemHandle;
    const file = item.getAsFile();
    return {
      handle: asHandle ? asHandle.call(item) : null,
      entry: asHandle ? null : item.webkitGetAsEntry?.() ?? null,
      file: file && chosenFile(file, file.name),
    };
  });
  /** @type {Array<{ dropped: Dropped | null, file: Chosen | null }>} */
  const all = [];
  for (const { handle, entry, file } of taken) {
    const had = handle ? await handle.catch(() => null) : null;
    all.push({ dropped: had ? fromHandle(had) : entry ? fromEntry(entry) : null, file });
  }
  // One folder dropped alone: its maps' paths are inside it; of several
  // things dropped, the folders' names lead.
  const alone = all.length === 1;
  const loose = [];
  /** @type {{ maps: Chosen[], leftOut: number }} */
  const found = { maps: [], leftOut: 0 };
  for (const { dropped, file } of all) {
    if (dropped?.isFolder) {
      await collect(dropped, alone ? "" : `${dropped.name}/`, found);
    } else if (file) {
      loose.push(file);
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
  const items = [...event.dataTransfer.items].filter((item) => item.kind === "file");
  if (!items.length) return;
  // The drop is a new choice from now on, while its folders are listed.
  const run = newRun();
  dropped(items).then(({ chosen, leftOut }) => examineAll(run, chosen, leftOut)).catch(showFailure);
});

moduleReady.then((module) => {
  byId("version").textContent = module.version;
}, showFailure);
