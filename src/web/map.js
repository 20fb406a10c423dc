// @ts-check
"use strict";
// Drawing a map: its line, with its verdict and a bugged map's download,
// which opens to the advice, the console tool's report and the picture of
// its script section.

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

/**
 * The groups a run's maps are shown in, those that need attention first.
 * @typedef {"bugged" | "damaged" | "lfs-pointers" | "not-read" | "not-maps" | "not-bugged"} GroupId
 */
/**
 * How the page shows an outcome: its group, what it means to a modder and
 * what to do next, and whether a repaired file is to be had. Null for an
 * outcome the module never hands the page as a map's answer (a repair's,
 * the scan's, or Changed, which the page says in place of a report or a
 * download). The type asks for every outcome of the table.
 * @typedef {{ group: GroupId, advice: (answer: Answer, zipped: boolean) => string, repairable?: true }} Shown
 * @type {Record<OutcomeName, Shown | null>}
 */
const SHOWN = {
  NotBugged: { group: "not-bugged", advice: () => "Its scripts are stored right: nothing to do." },
  Bugged: {
    group: "bugged", repairable: true,
    advice: (answer, zipped) => (answer.repaired
      ? "Its script trailers are wrong, and the game misreads its scripts. Download the repaired map" +
        (zipped ? " (or all of them above)" : "") +
        " and put it where this file is, in the mod's or the game's maps folder, over the old one; keep a copy of the old one."
      : "Its script trailers are wrong, but the page has not the memory to repair it: " +
        "repair it with the console tool, mapscripts-scan --fix."),
  },
  Damaged: {
    group: "damaged",
    advice: () => "The file is cut short or corrupt, so it cannot be checked or repaired. " +
      "Take it again from where it came from: the mod's archive or repository, or the game's own files.",
  },
  NotGzip: { group: "not-maps", advice: notAMap },
  NotFallout2Map: { group: "not-maps", advice: notAMap },
  LfsPointer: {
    group: "lfs-pointers",
    advice: () => "Git left this pointer where the map should be: the repository was checked out without its maps, " +
      "so there is no map here to check. Fetch them (git lfs pull) and check them again.",
  },
  CannotOpen: {
    group: "not-read",
    advice: ({ chosen }) => (chosen.unlisted
      ? "The browser could not list this folder, so none of its files was checked: see that it may be read, " +
        "and choose or drop it again, or check it with the console tool, mapscripts-scan."
      : "The browser could not read this file: it went away or changed after it was chosen. Choose it again."),
  },
  OutOfMemory: {
    group: "not-read",
    advice: ({ chosen, result }) => (result.tooLargeForPage
      ? "The page cannot judge a file this large; the console tool can, reading it in pieces: " +
        `mapscripts-scan --check ${baseName(chosen.path)}.`
      : "The file is too large for the page to hold (it has 2 GiB). Check it with the console tool, mapscripts-scan --check."),
  },
  Changed: null,
  Repaired: null,
  RepairedUnderMapHeader: null,
  Declined: null,
  Unanswered: null,
  CannotWrite: null,
  CannotRestore: null,
  NoMapFiles: null,
  InUse: null,
  RepairedAsNewFile: null,
  RepairFinished: null,
  RepairCutShort: null,
  ChangedSinceCutShort: null,
  HeldOpen: null,
  ReadOnly: null,
  NotOwnBeside: null,
  InUseByAnotherProgram: null,
  NoRoom: null,
  LeftFromGoneMap: null,
  BegunBeside: null,
  OldVersionRepair: null,
  OldVersionRecord: null,
};

function notAMap() {
  return "This file is no Fallout 2 map. The page takes the game's .map files, compressed as the game stores them " +
    "or uncompressed as mod repositories keep them.";
}

/** @param {Answer} answer @returns {Shown} */
function shownOf(answer) {
  const shown = SHOWN[answer.outcome];
  if (!shown) throw new Error(`the module answered ${answer.outcome}, which no map's line shows`);
  return shown;
}

/** @param {Answer} answer */
function canRepair(answer) {
  return Boolean(shownOf(answer).repairable && (answer.repaired || answer.source));
}

/**
 * A bugged map whose repaired file could not be had: its download gives
 * way to what the page says instead, and it is no longer counted among
 * the repaired maps. `focus` when its download had the focus: the focus
 * goes to the map's line.
 * @param {Answer} answer @param {string} instead @param {boolean} focus
 */
function lose(answer, instead, focus) {
  answer.source = null;
  answer.repaired = null;
  const button = answer.line?.querySelector(".download");
  if (!answer.line || !button) return;
  button.replaceWith(element("span", { class: "verdict lost" }, instead));
  answer.line.dispatchEvent(new Event("lost", { bubbles: true }));
  if (focus) /** @type {HTMLElement} */ (answer.line.querySelector("summary")).focus();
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
  const about = element("div", { class: "about" }, element("p", { class: "advice" }, shownOf(answer).advice(answer, zipped)));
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
  if (result.report.length) about.append(drawReport(name, line(result.report.join("") + result.message)));
  if (result.sequences.length) {
    about.append(drawSection(constants, result));
  }
  return about;
}

/**
 * The console tool's report, with a button that copies it. It scrolls
 * when it is long or wide: it takes the focus, so that the keys scroll
 * it, and is a region named for its map.
 * @param {string} name @param {string} text
 */
function drawReport(name, text) {
  const copy = /** @type {HTMLButtonElement} */ (element("button", { type: "button", class: "copy" }, "Copy the report"));
  copy.addEventListener("click", () => {
    navigator.clipboard.writeText(text).then(() => {
      copy.textContent = "Copied";
    }, () => {
      copy.textContent = "The browser refused to copy: select the report and copy it";
    });
  });
  return element("details", { class: "report" },
    element("summary", {}, "The console tool's report (mapscripts i)"),
    element("p", { class: "report-key" },
      "“N scripts were used” is a block's “used” in the picture, “4 unknown bytes” its “2nd word”, " +
      "and “Unused block detected” a crossed block."),
    element("pre", { class: "report", tabindex: "0", role: "region", "aria-label": `The report on ${name}` }, text),
    copy);
}

/**
 * A map's one line: its verdict, which opens to the rest, and for a bugged
 * map the download beside it.
 * @param {Constants} constants @param {Answer} answer @param {number} index @param {() => boolean} zipped
 */
function drawLine(constants, answer, index, zipped) {
  const { chosen } = answer;
  const details = /** @type {HTMLDetailsElement} */ (element("details", {},
    element("summary", {}, element("span", { class: "verdict" }, line(answer.result.message)))));
  let drawn = false;
  details.addEventListener("toggle", () => {
    if (!details.open || drawn) return;
    drawn = true;
    examineInFull(answer).then((instead) => {
      details.append(instead ? element("div", { class: "about" }, element("p", { class: "advice" }, instead))
        : drawAbout(constants, answer, zipped()));
    }).catch(showFailure);
  });
  const item = element("li", { class: `map status-${answer.status}`, id: `map-${index}`, "data-path": chosen.path,
    "data-outcome": answer.outcome }, details);
  answer.line = item;
  if (canRepair(answer)) {
    const name = baseName(chosen.path);
    const button = element("button", { type: "button", class: "download" }, `Download the repaired ${name}`);
    button.addEventListener("click", () => repairedOf(answer).then(({ repaired, instead }) => {
      if (repaired) {
        save(repaired, name);
      } else {
        lose(answer, instead, document.activeElement === button);
        announce(instead);
      }
    }).catch(showFailure));
    item.append(button);
  }
  return item;
}
