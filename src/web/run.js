// @ts-check
"use strict";
// Drawing a run: the bar, the summary, the groups of maps as they are
// judged, the search, the filter and the order, "Save results" and
// "Download all".

// How often the list, the counts and the bar are brought up to date, and
// the page given its turn for the keys and Cancel.
const DRAW_EVERY_MS = 200;

/**
 * One run over the files of one choice or drop: a later choice supersedes
 * it, and nothing of it is drawn after that; Cancel stops it between maps.
 * @typedef {{ superseded: boolean, stopped: boolean }} Run
 */

/**
 * The groups, in the order shown; the summary counts the first five
 * always, the others when they have maps.
 * @typedef {{ id: GroupId, heading: (n: number) => string, counted: (n: number) => string, always: boolean, calm?: true }} Group
 * @type {Group[]}
 */
const GROUPS = [
  { id: "bugged", heading: (n) => plural(n, "bugged map"), counted: (n) => `${count(n)} bugged`, always: true },
  { id: "damaged", heading: (n) => plural(n, "damaged map"), counted: (n) => `${count(n)} damaged`, always: true },
  { id: "lfs-pointers", heading: (n) => plural(n, "Git LFS pointer") + (n === 1 ? ", not a map" : ", not maps"),
    counted: (n) => plural(n, "Git LFS pointer"), always: false },
  { id: "not-read", heading: (n) => plural(n, "file not read", "files not read"), counted: (n) => `${count(n)} not read`, always: false },
  { id: "not-maps", heading: (n) => plural(n, "file that is no map", "files that are no maps"),
    counted: (n) => (n === 1 ? "1 not a map" : `${count(n)} not maps`), always: true },
  { id: "not-bugged", heading: (n) => plural(n, "map not bugged", "maps not bugged"), counted: (n) => `${count(n)} not bugged`,
    always: true, calm: true },
];
// The summary's order, the console's: bugged, not bugged, damaged, not maps.
const SUMMARY_ORDER = ["bugged", "not-bugged", "damaged", "not-maps", "lfs-pointers", "not-read"];

/** @param {GroupId} id */
function groupOf(id) {
  return /** @type {Group} */ (GROUPS.find((group) => group.id === id));
}

/** The results as `mapscripts-scan --check --all` prints them, one line a map. @param {Answer[]} answers */
function resultsAsText(answers) {
  return answers.map((answer) => answer.result.message).join("");
}

/** The results as the scan's JSON Lines, one object a map. @param {Answer[]} answers */
function resultsAsJsonLines(answers) {
  return answers.map(({ chosen, result }) => `${JSON.stringify({
    path: chosen.path, storage: result.storage, verdict: result.verdict, wrong_blocks: result.wrongBlocks,
    stray_blocks: result.strayBlocks, offset: result.damagedAt, message: line(result.message),
  })}\n`).join("");
}

/**
 * A run's group, as shown: its section, its heading and list, and how
 * many maps it has.
 * @typedef {{ section: HTMLElement, heading: HTMLElement, list: HTMLElement, count: number }} ShownGroup
 */

/**
 * The tools that find maps among a run's: a search by path, one checkbox
 * per group with its count, the switch that hides the maps that are not
 * bugged, the order (by verdict, the groups; by path, one list), and
 * "Save results". They work on `answers` and the groups in `shown` as the
 * run fills them.
 * @param {Answer[]} answers @param {Map<GroupId, ShownGroup>} shown
 */
function drawFinding(answers, shown) {
  const search = /** @type {HTMLInputElement} */ (element("input", { type: "search", id: "search" }));
  const filter = element("fieldset", { class: "filter" }, element("legend", {}, "Show"));
  /** @type {Map<GroupId, { box: HTMLInputElement, label: HTMLElement }>} */
  const filterBoxes = new Map();
  const order = /** @type {HTMLSelectElement} */ (element("select", { id: "order" },
    element("option", { value: "verdict" }, "by verdict"), element("option", { value: "path" }, "by path")));
  const saveText = element("button", { type: "button", id: "save-text" }, "Save results as text");
  const saveJson = element("button", { type: "button", id: "save-json" }, "Save results as JSON Lines");
  saveText.addEventListener("click", () => save(new Blob([resultsAsText(answers)], { type: "text/plain" }), "mapscripts-results.txt"));
  saveJson.addEventListener("click", () =>
    save(new Blob([resultsAsJsonLines(answers)], { type: "application/jsonl" }), "mapscripts-results.jsonl"));
  const searchCount = element("p", { id: "search-count", class: "note", hidden: "" });
  const tools = element("div", { class: "tools", hidden: "" },
    element("p", { class: "find" }, element("label", { for: "search" }, "Find by name or path "), search, " ",
      element("label", { for: "order" }, "Order "), order, " ", saveText, " ", saveJson),
    filter, searchCount);
  const toggle = /** @type {HTMLInputElement} */ (element("input", { type: "checkbox", id: "attention-only" }));
  const toggleLabel = element("label", { for: "attention-only" });
  const switchLine = element("p", { class: "switch", hidden: "" }, toggle, " ", toggleLabel);
  const listing = element("div", { class: "groups" });
  const flat = element("ul", { class: "maps by-path", hidden: "" });

  /** @param {GroupId} id */
  const groupShown = (id) => (filterBoxes.get(id)?.box.checked ?? true) && !(groupOf(id).calm && toggle.checked);
  /** @param {Answer} answer */
  const matches = (answer) => !search.value || answer.chosen.path.toLowerCase().includes(search.value.toLowerCase());
  /** @param {Answer} answer */
  const showLine = (answer) => {
    const line = /** @type {HTMLElement} */ (answer.line);
    line.hidden = !matches(answer) || (order.value === "path" && !groupShown(shownOf(answer).group));
  };
  /** @param {Answer[]} some */
  const linesOf = (some) => some.map((answer) => /** @type {HTMLElement} */ (answer.line));
  const arrange = () => {
    if (order.value === "path") {
      flat.replaceChildren(...linesOf([...answers].sort((a, b) => (a.chosen.path < b.chosen.path ? -1 : a.chosen.path > b.chosen.path ? 1 : 0))));
    } else {
      for (const [id, group] of shown) group.list.replaceChildren(...linesOf(answers.filter((answer) => shownOf(answer).group === id)));
    }
    listing.hidden = order.value === "path";
    flat.hidden = !listing.hidden;
  };
  const applyView = () => {
    for (const [id, group] of shown) group.section.hidden = !groupShown(id);
    for (const answer of answers) showLine(answer);
    const found = search.value ? answers.filter(matches).length : 0;
    searchCount.hidden = !search.value;
    searchCount.textContent = `${plural(found, "file")} of ${count(answers.length)} ${found === 1 ? "matches" : "match"} “${search.value}”.`;
  };
  search.addEventListener("input", applyView);
  order.addEventListener("change", () => {
    arrange();
    applyView();
  });
  toggle.addEventListener("change", applyView);

  return {
    tools, switchLine, listing, flat,
    /** A group's first map: its section among the others, and its checkbox among theirs. @param {Group} group @param {ShownGroup} made */
    addGroup(group, made) {
      const later = GROUPS.slice(GROUPS.indexOf(group) + 1).filter((g) => shown.has(g.id));
      listing.insertBefore(made.section, later.length ? /** @type {ShownGroup} */ (shown.get(later[0].id)).section : null);
      const box = /** @type {HTMLInputElement} */ (element("input", { type: "checkbox", id: `show-${group.id}`, checked: "" }));
      box.addEventListener("change", applyView);
      const label = element("label", { for: `show-${group.id}` });
      const laterBox = later.length ? filterBoxes.get(later[0].id) : undefined;
      filter.insertBefore(element("span", { class: "choice" }, box, " ", label), laterBox ? /** @type {Node} */ (laterBox.box.parentNode) : null);
      filterBoxes.set(group.id, { box, label });
      made.section.hidden = !groupShown(group.id);
    },
    /** The lines of the maps just drawn. @param {Answer[]} drawn */
    placeLines(drawn) {
      for (const answer of drawn) showLine(answer);
      if (drawn.length && order.value === "path") arrange();
    },
    /** The counts on the checkboxes and the switch. */
    count() {
      for (const [id, group] of shown) {
        /** @type {{ label: HTMLElement }} */ (filterBoxes.get(id)).label.textContent = groupOf(id).heading(group.count);
      }
      tools.hidden = answers.length < 2;
      const calm = shown.get("not-bugged")?.count ?? 0;
      switchLine.hidden = !(calm && calm < answers.length);
      const attention = answers.length - calm;
      toggleLabel.textContent = `Show only the ${plural(attention, "file")} that ${attention === 1 ? "needs" : "need"} attention`;
    },
    /** A group a link of the summary leads to, shown again in its place if it was hidden. @param {GroupId} id */
    reveal(id) {
      if (order.value !== "verdict") {
        order.value = "verdict";
        arrange();
      }
      if (!groupShown(id)) {
        if (groupOf(id).calm) toggle.checked = false;
        const box = filterBoxes.get(id);
        if (box) box.box.checked = true;
      }
      applyView();
    },
  };
}

/**
 * The results of one run as they come: the summary's counts, each a link
 * to its group, "Download all", the tools to find maps, and each map's
 * line in its group, brought up to date by `draw`. Each call is void once
 * the run is superseded.
 * @param {Run} run @param {Constants} constants @param {number} total @param {number} leftOut @param {Root} root
 */
function showRun(run, constants, total, leftOut, root) {
  /** @type {Answer[]} */
  const answers = [];
  /** @type {Answer[]} */
  const waiting = [];
  /** @type {Map<GroupId, ShownGroup>} */
  const shown = new Map();
  const repaired = () => answers.filter(canRepair);
  const zipped = () => repaired().length > 1;

  const summary = element("p", { id: "summary" });
  const downloads = drawDownloadAll(root, repaired);
  const finding = drawFinding(answers, shown);
  // A count that leads to maps that are hidden shows them again, before
  // the link is followed.
  summary.addEventListener("click", (event) => {
    const link = /** @type {Element} */ (event.target).closest("a");
    const id = /** @type {GroupId} */ (link ? /** @type {HTMLAnchorElement} */ (link).hash.replace(/^#group-/, "") : "");
    if (shown.has(id)) finding.reveal(id);
  });
  // A map whose repaired file could not be had is no longer counted.
  for (const list of [finding.listing, finding.flat]) list.addEventListener("lost", downloads.update);

  const body = byId("results-body");
  body.replaceChildren(summary, downloads.line, finding.tools, finding.switchLine, finding.listing, finding.flat);
  if (leftOut) {
    summary.after(element("p", { class: "note" },
      `Left out: ${plural(leftOut, "file")} of the folder whose names do not end in .map.`));
  }
  const bar = /** @type {HTMLProgressElement} */ (byId("run-progress"));
  bar.max = Math.max(total, 1);
  bar.value = 0;
  byId("run").hidden = false;
  byId("results").hidden = false;

  /** @param {Group} group */
  const sectionOf = (group) => {
    const had = shown.get(group.id);
    if (had) return had;
    const heading = element("h3", { id: `heading-${group.id}` });
    const list = element("ul", { class: "maps" });
    // The summary's links lead here, and the focus with them.
    const section = element("section", { class: `group${group.calm ? " calm" : ""}`, id: `group-${group.id}`,
      "aria-labelledby": `heading-${group.id}`, tabindex: "-1" }, heading, list);
    const made = { section, heading, list, count: 0 };
    shown.set(group.id, made);
    finding.addGroup(group, made);
    return made;
  };

  const summarise = () => {
    summary.replaceChildren(`${plural(answers.length, "file")}: `);
    const parts = SUMMARY_ORDER.map((id) => groupOf(/** @type {GroupId} */ (id)))
      .map((group) => ({ group, n: shown.get(group.id)?.count ?? 0 }))
      .filter(({ group, n }) => n > 0 || group.always);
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
        const section = sectionOf(groupOf(shownOf(answer).group));
        section.list.append(drawLine(constants, answer, index, zipped));
        ++section.count;
      }
      finding.placeLines(waiting);
      waiting.length = 0;
      for (const [id, section] of shown) section.heading.textContent = groupOf(id).heading(section.count);
      summarise();
      downloads.update();
      finding.count();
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

/**
 * @param {Run} run @param {Chosen[]} chosen @param {number} leftOut the files of the folders that are no .map files
 * @param {Root} root
 */
async function examineAll(run, chosen, leftOut, root) {
  let module = await moduleReady;
  if (run.superseded) return;
  const view = showRun(run, constantsOf(module), chosen.length, leftOut, root);
  announce(`Checking ${plural(chosen.length, "file")}.`);
  view.draw();
  const nextRead = readAhead(chosen);
  // While the run waits for a slow read, what it judged is drawn all the same.
  const drawing = setInterval(() => view.draw(), DRAW_EVERY_MS);
  try {
    await judgeEach(run, view, chosen, nextRead, module);
  } finally {
    clearInterval(drawing);
  }
}

/**
 * @param {Run} run @param {ReturnType<typeof showRun>} view @param {Chosen[]} chosen
 * @param {ReturnType<typeof readAhead>} nextRead @param {MapscriptsModule} module
 */
async function judgeEach(run, view, chosen, nextRead, module) {
  let drawn = performance.now();
  for (const [index, item] of chosen.entries()) {
    if (run.stopped) break;
    const read = await nextRead(index);
    module = await moduleFor(item.size);
    if (run.superseded) return;
    const result = await examineFile(module, item, read);
    if (run.superseded) return;
    const reReadable = Boolean(read.bytes && result.sectionReached);
    view.add(answerOf(item, result, reReadable ? item.file : null, !reReadable));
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
