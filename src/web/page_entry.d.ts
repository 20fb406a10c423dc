// The page's one entry into the tool, as the WebAssembly module built from
// page_entry.cpp hands it to the page's script. Everything the page shows of
// a map comes from `examine`: the script only moves a file's bytes in and
// draws the answer.

/** How a file's bytes reached `examine`. */
export const enum Arrival {
  /** In a block from `_malloc`, which `examine` takes over and frees. */
  Held = 0,
  /** The page could not get memory for them: "Not enough memory for NAME". */
  CannotHold = 1,
  /** The browser could not read the file (a folder, a file gone meanwhile): "Can not open file: NAME". */
  CannotRead = 2,
}

/** A block of a sequence, in the order of the file. */
export interface CountedBlock {
  kind: "counted";
  /** The block's place in its sequence, from 0. */
  index: number;
  /** The last counted block of its sequence, whose unknown word is judged too. */
  isLast: boolean;
  /** Offset of its first descriptor in the decompressed map. */
  offset: number;
  /** Descriptors in use by the sequence's count: the filled slots of the 16. */
  usedSlots: number;
  /** The trailer as stored. */
  usedCount: number;
  unknownWord: number;
  /** The trailer as it should be, and which of its words are wrong. */
  expectedUsedCount: number;
  expectedUnknownWord: number;
  usedCountWrong: boolean;
  unknownWordWrong: boolean;
}

/** A stray block behind a sequence's counted blocks: a repair drops it. */
export interface UnusedBlock {
  kind: "unused";
  offset: number;
  usedSlots: 0;
  usedCount: number;
  unknownWord: number;
}

export interface Sequence {
  /** 0 to 4. */
  sequence: number;
  /** The count word as stored; it may be negative or huge. */
  count: number;
  blocks: Array<CountedBlock | UnusedBlock>;
}

export interface Examination {
  /** The exit status `mapscripts c NAME` ends with: 0 not bugged, 1 bugged, 2 cannot open, 3 not a map, 4 damaged, 6 out of memory. */
  status: number;
  /** What `mapscripts c NAME` prints, line end included: "NAME is bugged\n". */
  message: string;
  /** The lines that `mapscripts i NAME` prints before the verdict, each with its line end; empty when the section was never reached. */
  report: string[];
  /** The script section as the walk read it; empty when the section was never reached. */
  sequences: Sequence[];
  /** False when the walk stopped outside the map: the sequences then end where it stopped. */
  walkComplete: boolean;
  /** The file is no gzip file but a version 20 map, judged as its gzip copy would be. */
  storedUncompressed: boolean;
  /**
   * For a bugged map, the repaired file: the bytes `mapscripts f` writes, or
   * for a map stored uncompressed the repaired map as the gzip copy would hold
   * it. Null for every other map.
   */
  repaired: Uint8Array<ArrayBuffer> | null;
}

export interface MapscriptsModule {
  /** The tool's version, as "1.2.0". */
  version: string;
  HEAPU8: Uint8Array<ArrayBuffer>;
  /** A block of `size` bytes (at least 1) in the module's memory, or 0 when none can be had. */
  _malloc(size: number): number;
  /** Frees a `_malloc` block that never reached `examine`. */
  _free(bytes: number): void;
  /** Judges one map file. `bytes` and `size` are those of a `_malloc` block when `arrival` is Held, 0 otherwise. */
  examine(name: string, bytes: number, size: number, arrival: Arrival): Examination;
}

/** The module factory; the page gives it no fetch, since it has nothing to fetch. */
export default function createMapscripts(): Promise<MapscriptsModule>;

declare global {
  /** The factory as the page's first script defines it for the second. */
  const createMapscripts: () => Promise<MapscriptsModule>;
}
