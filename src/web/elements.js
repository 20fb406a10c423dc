// @ts-check
"use strict";
// The page's script, in the files the build joins in this order (src/web/
// CMakeLists.txt): elements.js, read.js, module.js, map.js, zip.js, run.js,
// page.js. It moves each chosen file's bytes into the tool's module and
// draws what the module answers (page_entry.d.ts). It reads nothing of a
// map itself: which bytes decide at once, verdicts, reports, the trailers
// that are wrong and the repaired files all come from the module.
// TypeScript checks it against the entry's interface (tsconfig.json beside
// it). This file holds what every part draws with.

const SVG = "http://www.w3.org/2000/svg";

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

/** @param {string} id */
function byId(id) {
  return /** @type {HTMLElement} */ (document.getElementById(id));
}

const counting = new Intl.NumberFormat("en");

/** @param {number} n */
function count(n) {
  return counting.format(n);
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

/** Hands a file to the browser's downloads. @param {Blob} blob @param {string} name */
function save(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = element("a", { href: url, download: name });
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// The live region speaks when a run starts, stops and ends, and when a
// download is made or cannot be, and at no other time: a screen reader
// would be flooded by each file's news.
/** @param {string} text */
function announce(text) {
  byId("progress").textContent = text;
}

/** @param {unknown} error */
function showFailure(error) {
  byId("run").hidden = true;
  announce(`The page failed: ${error}`);
}
