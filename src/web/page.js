// @ts-check
"use strict";
// The page's controls: the two choosers, a drop anywhere, and Cancel.

byId("cancel").addEventListener("click", () => {
  if (currentRun) currentRun.stopped = true;
});

byId("files").addEventListener("change", (event) => {
  const input = /** @type {HTMLInputElement} */ (event.target);
  const files = [...(input.files ?? [])].map((file) => chosenFile(file, file.name));
  // The same file chosen again is read again.
  input.value = "";
  if (files.length) examineAll(newRun(), files, 0, { folder: null, loose: true }).catch(showFailure);
});

byId("folder").addEventListener("change", (event) => {
  const input = /** @type {HTMLInputElement} */ (event.target);
  const files = [...(input.files ?? [])];
  // The same folder chosen again is read again.
  input.value = "";
  // Each file's path starts with the chosen folder's name.
  const folder = files[0]?.webkitRelativePath.replace(/\/.*$/, "") ?? "";
  const maps = files.filter((file) => MAP_NAME.test(file.name))
    .map((file) => chosenFile(file, file.webkitRelativePath.replace(/^[^/]*\//, "")));
  examineAll(newRun(), byPath(maps), files.length - maps.length, { folder, loose: false }).catch(showFailure);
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
  const items = [...event.dataTransfer.items].filter((item) => item.kind === "file");
  if (!items.length) return;
  // The drop is a new choice from now on, while its folders are listed.
  const run = newRun();
  dropped(items).then(({ chosen, leftOut, root }) => examineAll(run, chosen, leftOut, root)).catch(showFailure);
});

moduleReady.then((module) => {
  byId("version").textContent = module.version;
}, showFailure);
