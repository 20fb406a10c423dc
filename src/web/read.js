// @ts-check
"use strict";
// Reading files: the files of a choice or a drop, each with its size taken
// then, and their bytes, read a few ahead of the one judged.

/**
 * A file to judge, under the path it is shown and zipped by: its name when
 * it was chosen alone, its path inside the folder when a folder was. Its
 * size is taken when it is chosen: Chromium measures a file only when first
 * asked, and one that went away before that would read as empty. A folder
 * that could not be listed comes as no file, `unlisted`.
 * @typedef {{ file: File | null, path: string, size: number, unlisted: boolean }} Chosen
 */

// A file up to this size is read whole, in one read, a few files ahead of
// the one judged; a larger one first by its two ends, then as a stream into
// the module, so that no second copy of it is held.
const READ_WHOLE_UP_TO = 16 * 1024 * 1024;
const READS_AHEAD = 16;
const MAP_NAME = /\.map$/i;

/** @param {Blob} blob */
async function bytesOf(blob) {
  return new Uint8Array(await blob.arrayBuffer());
}

/** @param {File} file @param {string} path @returns {Chosen} */
function chosenFile(file, path) {
  return { file, path, size: file.size, unlisted: false };
}

/** @param {string} path @returns {Chosen} */
function unreadable(path) {
  return { file: null, path, size: 0, unlisted: false };
}

/** @param {Chosen[]} maps */
function byPath(maps) {
  return maps.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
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
  if (size > READ_WHOLE_UP_TO) return { bytes: null, large: true };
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

// The piece a large file is read in, into one buffer used again and again.
const PIECE = 1024 * 1024;

/**
 * A file's bytes in pieces as the browser reads them. Where its stream is
 * a byte stream, each piece is read into the same buffer, which comes back
 * with it: nothing is left for the garbage collector, which might let tens
 * of megabytes of read pieces pile up beside the module's memory. Each
 * piece is to be used before the next is asked for.
 * @param {Blob} file
 * @returns {AsyncGenerator<Uint8Array>}
 */
async function* piecesOf(file) {
  const stream = file.stream();
  /** @type {ReadableStreamBYOBReader | null} */
  let intoBuffer = null;
  try {
    intoBuffer = stream.getReader({ mode: "byob" });
  } catch {
    // Not a byte stream in this browser: its own pieces, then.
  }
  const reader = intoBuffer ?? stream.getReader();
  let buffer = new ArrayBuffer(PIECE);
  try {
    for (;;) {
      const { done, value } = intoBuffer
        ? await intoBuffer.read(new Uint8Array(buffer))
        : await /** @type {ReadableStreamDefaultReader<Uint8Array>} */ (reader).read();
      if (done || !value) return;
      yield value;
      if (intoBuffer) buffer = /** @type {ArrayBuffer} */ (value.buffer);
    }
  } finally {
    await reader.cancel().catch(() => {});
  }
}

/**
 * A large file's bytes in a block of the module's memory, moved as the
 * browser reads them (`piecesOf`): no copy of the file is held meanwhile.
 * Or why they are not.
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
    for await (const piece of piecesOf(file)) {
      // More than the file had when it was chosen: no whole file either.
      if (moved + piece.length > size) {
        moved = -1;
        break;
      }
      module.HEAPU8.set(piece, at + moved);
      moved += piece.length;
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
      // A file that went away since the folder was listed is one that
      // cannot be opened; the others are judged all the same.
      const file = await each.file().catch(() => null);
      found.maps.push(file ? chosenFile(file, path + each.name) : unreadable(path + each.name));
    }
  }
}

/**
 * The files of a drop, loose files first, and the folder that the maps'
 * paths start below: the one folder dropped alone, or none.
 * @param {DataTransferItem[]} items
 */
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
  /** @type {Root} */
  const root = alone && all[0].dropped?.isFolder ? { folder: all[0].dropped.name, loose: false } : { folder: null, loose: !found.maps.length };
  return { chosen: [...loose, ...byPath(found.maps)], leftOut: found.leftOut, root };
}
