// @ts-check
"use strict";
// The zip of every repaired map, each under its path below the folder
// chosen, with what it leaves out said.

const ZIP_NAME = "repaired-maps.zip";

/**
 * Where the maps' paths start: below the one folder chosen or dropped
 * alone (`folder`), at the names of loose files (`loose`), or at the names
 * of the folders dropped together with other things.
 * @typedef {{ folder: string | null, loose: boolean }} Root
 */

/** How to unpack the zip so that each map lands over the one it repairs. @param {Root} root */
function unpackLine({ folder, loose }) {
  if (folder !== null) {
    return ` One zip file, ${ZIP_NAME}, holds each repaired map under its path inside ${folder}: ` +
      `unpack it into ${folder}, over the maps there.`;
  }
  return loose
    ? ` One zip file, ${ZIP_NAME}, holds each repaired map under its name: unpack it into the folder the maps came from, over them.`
    : ` One zip file, ${ZIP_NAME}, holds each repaired map under its path from what was dropped: ` +
      "unpack it into the folder they were dropped from, over the maps there.";
}

/**
 * A name for the zip that no entry has yet: the path, or for a second map
 * of one path (two files of one name chosen together) "name (2).map".
 * @param {string} path @param {Set<string>} taken
 */
function entryName(path, taken) {
  const dot = path.lastIndexOf(".") > path.lastIndexOf("/") ? path.lastIndexOf(".") : path.length;
  let name = path;
  for (let n = 2; taken.has(name.toLowerCase()); ++n) name = `${path.slice(0, dot)} (${n})${path.slice(dot)}`;
  taken.add(name.toLowerCase());
  return name;
}

/**
 * The one zip of every repaired map, each under its path, stored as it is:
 * the maps are compressed already. Each map whose repaired file cannot be
 * had is left out, with what the page says of it; `progress` hears of
 * each map done.
 * @param {Answer[]} bugged @param {(done: number) => void} progress
 */
async function downloadAll(bugged, progress) {
  /** @type {Record<string, [Uint8Array, { level: 0 }]>} */
  const entries = {};
  const taken = new Set();
  /** @type {Array<{ answer: Answer, instead: string }>} */
  const leftOut = [];
  /** @type {Array<{ path: string, entry: string }>} */
  const renamed = [];
  for (const [index, answer] of bugged.entries()) {
    const { repaired, instead } = await repairedOf(answer);
    if (repaired) {
      const entry = entryName(answer.chosen.path, taken);
      if (entry !== answer.chosen.path) renamed.push({ path: answer.chosen.path, entry });
      entries[entry] = [await bytesOf(repaired), { level: 0 }];
    } else {
      leftOut.push({ answer, instead });
    }
    progress(index + 1);
  }
  const held = Object.keys(entries).length;
  if (held) save(new Blob([fflate.zipSync(entries, { level: 0 })], { type: "application/zip" }), ZIP_NAME);
  return { held, leftOut, said: zipSaid(held, leftOut.map(({ instead }) => instead), renamed) };
}

/**
 * What the zip holds, what it leaves out and which entries are named
 * apart from their maps.
 * @param {number} held @param {string[]} leftOut @param {Array<{ path: string, entry: string }>} renamed
 */
function zipSaid(held, leftOut, renamed) {
  const parts = [held ? `${ZIP_NAME} holds ${plural(held, "repaired map")}.` : `No repaired map could be had: there is no ${ZIP_NAME}.`];
  for (const { path, entry } of renamed) parts.push(`Two maps are named ${path}: the zip holds the later one as ${entry}.`);
  if (leftOut.length) parts.push(`Left out, ${count(leftOut.length)}: ${leftOut.join("; ")}.`);
  return parts.join(" ");
}

/**
 * "Download all" with where to unpack the zip, and what the last zip held:
 * shown for two repaired maps and more. The repairs are made as the zip
 * is, which takes a while for many maps: the button keeps the focus
 * meanwhile, and says how far it is.
 * @param {Root} root @param {() => Answer[]} repaired the maps whose repaired file may be had
 */
function drawDownloadAll(root, repaired) {
  const button = /** @type {HTMLButtonElement} */ (element("button", { type: "button", id: "download-all" }));
  const said = element("p", { id: "download-said", class: "note" });
  const line = element("div", { class: "all", hidden: "" }, element("p", {}, button, unpackLine(root)), said);
  let zipping = false;
  const update = () => {
    line.hidden = repaired().length < 2 && !said.textContent;
    if (!zipping) button.textContent = `Download all ${count(repaired().length)} repaired maps`;
  };
  button.addEventListener("click", () => {
    if (zipping) return;
    const bugged = repaired();
    zipping = true;
    button.setAttribute("aria-disabled", "true");
    button.textContent = `Repairing ${plural(bugged.length, "map")}…`;
    said.textContent = "";
    downloadAll(bugged, (done) => {
      button.textContent = `Repairing ${count(done)} of ${plural(bugged.length, "map")}…`;
    }).then(({ leftOut, said: zipped }) => {
      for (const { answer, instead } of leftOut) lose(answer, instead, false);
      said.textContent = zipped;
      announce(zipped);
    }).catch(showFailure).finally(() => {
      zipping = false;
      button.removeAttribute("aria-disabled");
      update();
    });
  });
  return { line, update };
}
