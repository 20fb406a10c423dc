// @ts-check
"use strict";
// Running the module: a file's bytes into the tool's module, its answer
// kept, and a map read again for its report, picture and repaired file.

/** @typedef {import("./page_entry").MapscriptsModule} MapscriptsModule */
/** @typedef {import("./page_entry").Examination} Examination */
/** @typedef {import("./page_entry").OutcomeName} OutcomeName */
/** @typedef {import("./page_entry").Sequence} Sequence */
/** @typedef {import("./page_entry").CountedBlock | import("./page_entry").UnusedBlock} Block */
/**
 * A file's answer. A run only judges a map read whole; its report, its
 * picture and its repaired file are had `inFull` when its line is opened
 * or the repaired file asked for, from `source`, the file judged, read
 * again: the browser refuses it if it changed meanwhile. A large
 * file is examined in full at once. The status and the form are the
 * enumerations' numbers, which every instance of the module shares.
 * Of the examination it keeps the words and the blocks, plain values: the
 * module's own objects, its enumerations' values among them, would keep
 * its memory alive after it is made anew. `line` is the map's line once
 * drawn.
 * @typedef {Pick<Examination, "message" | "report" | "sequences" | "walkComplete" | "tooLargeForPage" | "noRepair" |
 *   "verdict" | "storage" | "wrongBlocks" | "strayBlocks" | "damagedAt">} Kept
 * @typedef {{ chosen: Chosen, result: Kept, outcome: OutcomeName, status: number, form: number, source: File | null,
 *   inFull: boolean, repaired: Blob | null, line: HTMLElement | null }} Answer
 */

// The module's memory grows for a large file and never shrinks: past this,
// and past what the next file could need, the module is made anew.
const RENEW_ABOVE = 64 * 1024 * 1024;

let moduleReady = createMapscripts();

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

/** @param {Examination} result @returns {Kept} */
function keptOf({ message, report, sequences, walkComplete, tooLargeForPage, noRepair, verdict, storage, wrongBlocks,
  strayBlocks, damagedAt }) {
  return { message, report, sequences, walkComplete, tooLargeForPage, noRepair, verdict, storage, wrongBlocks, strayBlocks,
    damagedAt };
}

/** @param {Chosen} chosen @param {Examination} result @param {File | null} source @param {boolean} inFull @returns {Answer} */
function answerOf(chosen, result, source, inFull) {
  return {
    chosen, result: keptOf(result), outcome: result.outcome, status: result.status.value, form: result.form.value, source, inFull,
    repaired: result.repaired, line: null,
  };
}

/**
 * The answer in full: the map's report, picture and repaired file, from
 * the bytes judged. Nothing when it is had; else the page's line for a
 * file that cannot be read again, having changed or gone since, or that
 * is judged otherwise than it was.
 * @param {Answer} answer
 * @returns {Promise<string>}
 */
async function examineInFull(answer) {
  if (answer.inFull) return "";
  const changed = async () =>
    line((await moduleReady).examine(answer.chosen.path, 0, 0, (await moduleReady).Arrival.ChangedSinceChecked, true).message);
  if (!answer.source) return changed();
  let bytes;
  try {
    bytes = await bytesOf(answer.source);
  } catch {
    return changed();
  }
  if (bytes.length !== answer.chosen.size) return changed();
  const result = examineBytes(await moduleFor(bytes.length), answer.chosen.path, bytes, true);
  if (result.outcome !== answer.outcome) return changed();
  const inFull = answerOf(answer.chosen, result, null, true);
  answer.result = inFull.result;
  answer.repaired = inFull.repaired;
  answer.inFull = true;
  answer.source = null;
  return "";
}

/** A bugged map's repaired file, or null, with what the page says instead. @param {Answer} answer */
async function repairedOf(answer) {
  const instead = await examineInFull(answer);
  if (instead) return { repaired: null, instead };
  return { repaired: answer.repaired, instead: line(answer.result.noRepair) };
}

/**
 * What the drawing takes of the module: its enumerations' numbers and the
 * slots of a block, which every instance of it shares. The lines keep
 * these, and no module: one made anew lets the last one's memory go.
 * @typedef {ReturnType<typeof constantsOf>} Constants
 * @param {MapscriptsModule} module
 */
function constantsOf(module) {
  return {
    uncompressed: module.StorageForm.Uncompressed.value, otherGzip: module.StorageForm.OtherGzip.value,
    slotsPerBlock: module.slotsPerBlock,
  };
}
