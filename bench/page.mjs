// The page's time in Chromium, by its own clock, so that the driver's
// round trips are not counted.
//
//   node bench/page.mjs maps PAGE CHROMIUM RUNS MAP...
//     one line per map: name, the median of the module's examine() alone
//     (in full: the report, the picture's blocks and a bugged map's
//     repaired file), and the median from choosing the file to the answer
//     drawn (the next frame), in ms;
//   node bench/page.mjs folders PAGE CHROMIUM RUNS FOLDER...
//     one line per folder: name, and the median from the chooser's change
//     event to "Done." with every map judged and listed, in ms.

import path from "node:path";
import { pathToFileURL } from "node:url";

const [mode, pagePath, browserPath, runsText, ...inputs] = process.argv.slice(2);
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
page.on("pageerror", (error) => console.error(`page error: ${error.message}`));
await page.goto(pathToFileURL(path.resolve(pagePath)).href);

// The time from the change event of `input` to "Done.", and with `frame`
// to the frame after it.
async function chosenToDone(input, files, frame) {
  const done = page.evaluate(({ input, frame }) => new Promise((resolve) => {
    const progress = document.getElementById("progress");
    let started = 0;
    document.getElementById(input).addEventListener("change", () => { started = performance.now(); },
      { capture: true, once: true });
    new MutationObserver((changes, observer) => {
      if (started && progress.textContent.startsWith("Done.")) {
        observer.disconnect();
        if (frame) requestAnimationFrame(() => resolve(performance.now() - started));
        else resolve(performance.now() - started);
      }
    }).observe(progress, { childList: true, characterData: true, subtree: true });
  }), { input, frame });
  await page.setInputFiles(`#${input}`, files);
  return done;
}

for (const input of inputs) {
  if (mode === "folders") {
    const times = [];
    for (let run = 0; run < runs; ++run) times.push(await chosenToDone("folder", input, false));
    console.log(`${path.basename(input)} ${median(times).toFixed(0)}`);
    continue;
  }
  // The page lets go of the chooser's files once it has them: the file is
  // kept here as the change event hands it on.
  await page.evaluate(() => document.getElementById("files").addEventListener("change", (event) => {
    window.benchFile = event.target.files[0];
  }, { capture: true, once: true }));
  await page.setInputFiles("#files", input);
  await page.waitForSelector("#progress:text('Done.')");
  // examine() on the bytes the chooser holds, in a module of its own.
  const examine = await page.evaluate(async (count) => {
    const module = await createMapscripts();
    const file = window.benchFile;
    const bytes = new Uint8Array(await file.arrayBuffer());
    const times = [];
    for (let run = 0; run < count + 2; ++run) {
      const started = performance.now();
      const at = module._malloc(bytes.length);
      module.HEAPU8.set(bytes, at);
      module.examine(file.name, at, bytes.length, module.Arrival.Held, true);
      times.push(performance.now() - started);
    }
    return times.slice(2);
  }, runs);
  const whole = [];
  for (let run = 0; run < runs; ++run) whole.push(await chosenToDone("files", input, true));
  console.log(`${path.basename(input)} ${median(examine).toFixed(2)} ${median(whole).toFixed(2)}`);
}
await browser.close();
