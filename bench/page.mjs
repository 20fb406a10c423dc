// The page's time to judge one map in Chromium, as two medians: the
// module's examine() alone (moving the bytes in, judging, the report and
// the picture's blocks, and for a bugged map the repaired file), and the
// whole page, from choosing the file to the answer drawn (the next frame).
//
//   node bench/page.mjs PAGE CHROMIUM RUNS MAP...
// Prints one line per map: name, examine() median, whole-page median, in ms.

import path from "node:path";
import { pathToFileURL } from "node:url";

const [pagePath, browserPath, runsText, ...maps] = process.argv.slice(2);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const { chromium } = await import(pathToFileURL(path.join(root, "tests/web/node_modules/playwright-core/index.mjs")).href);
const runs = Number(runsText);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const browser = await chromium.launch({
  executablePath: browserPath,
  args: ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run",
    "--disable-gpu", "--disable-quic", ...(process.getuid?.() === 0 ? ["--no-sandbox"] : [])],
});
const page = await browser.newPage();
await page.goto(pathToFileURL(path.resolve(pagePath)).href);

for (const map of maps) {
  // The page lets go of the chooser's files once it has them: the file is
  // kept here as the change event hands it on.
  await page.evaluate(() => document.getElementById("files").addEventListener("change", (event) => {
    window.chosenFile = event.target.files[0];
  }, { capture: true, once: true }));
  await page.setInputFiles("#files", map);
  await page.waitForSelector(`.map h4:text-is('${path.basename(map)}')`);
  await page.waitForSelector("#progress:text('Done.')");
  // examine() on the bytes the chooser holds, in a module of its own.
  const examine = await page.evaluate(async (count) => {
    const module = await createMapscripts();
    const file = window.chosenFile;
    const bytes = new Uint8Array(await file.arrayBuffer());
    const times = [];
    for (let run = 0; run < count + 2; ++run) {
      const started = performance.now();
      const at = module._malloc(bytes.length);
      module.HEAPU8.set(bytes, at);
      module.examine(file.name, at, bytes.length, module.Arrival.Held);
      times.push(performance.now() - started);
    }
    return times.slice(2);
  }, runs);
  // The page's own clock, from the chooser's change event to the answer
  // drawn, so that the driver's round trips are not counted.
  const whole = [];
  for (let run = 0; run < runs; ++run) {
    await page.setInputFiles("#files", []);
    const done = page.evaluate(() => new Promise((resolve) => {
      const progress = document.getElementById("progress");
      let started = 0;
      document.getElementById("files").addEventListener("change", () => { started = performance.now(); },
        { capture: true, once: true });
      new MutationObserver((changes, observer) => {
        if (started && progress.textContent.startsWith("Done.")) {
          observer.disconnect();
          requestAnimationFrame(() => resolve(performance.now() - started));
        }
      }).observe(progress, { childList: true, characterData: true, subtree: true });
    }));
    await page.setInputFiles("#files", map);
    whole.push(await done);
  }
  console.log(`${path.basename(map)} ${median(examine).toFixed(2)} ${median(whole).toFixed(2)}`);
}
await browser.close();
