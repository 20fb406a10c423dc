// The page's one entry into the tool, as the WebAssembly module built from
// page_entry.cpp hands it to the page's script. Everything the page shows of
// a file comes from `examineEnds` and `examine`: the script only moves a
// file's bytes in and draws the answer.

/** A value of an enumeration the module exports: the same object each time. */
export interface EnumValue<Name extends string> {
  value: number;
  /** Only there to keep the enumerations apart for TypeScript. */
  readonly __enum?: Name;
}
export type Arrival = EnumValue<"Arrival">;
export type ExitStatus = EnumValue<"ExitStatus">;
export type StorageForm = EnumValue<"StorageForm">;

/**
 * Every outcome of the tool's outcome table (src/judge/outcome.h), by its
 * name there, in its order: a unit test holds the two lists equal, so that
 * an outcome added to the table and not here fails the build's tests, and
 * one added here without the page's advice for it fails the type check.
 */
export type OutcomeName =
  | "NotBugged"
  | "Bugged"
  | "Repaired"
  | "RepairedUnderMapHeader"
  | "Declined"
  | "Unanswered"
  | "Damaged"
  | "NotGzip"
  | "NotFallout2Map"
  | "LfsPointer"
  | "CannotOpen"
  | "CannotWrite"
  | "CannotRestore"
  | "Changed"
  | "OutOfMemory"
  | "NoMapFiles"
  | "InUse"
  | "RepairedAsNewFile"
  | "RepairFinished"
  | "RepairCutShort"
  | "ChangedSinceCutShort"
  | "HeldOpen"
  | "ReadOnly"
  | "NotOwnBeside"
  | "InUseByAnotherProgram"
  | "NoRoom"
  | "LeftFromGoneMap"
  | "BegunBeside"
  | "OldVersionRepair"
  | "OldVersionRecord";

/** A block of a sequence, in the order of the file. */
export interface CountedBlock {
  kind: "counted";
  /** The block's place in its sequence, from 0. */
  index: number;
  /** The last counted block of its sequence, whose second word is judged too. */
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
  /** Its first blocks, at most 64: a count may claim millions. */
  blocks: Array<CountedBlock | UnusedBlock>;
  /** All its blocks the walk read, sent or not, and how many of the counted ones have a wrong trailer. */
  countedBlocks: number;
  unusedBlocks: number;
  wrongTrailers: number;
}

export interface Examination {
  /**
   * What became of the file, by its name in the outcome table: NotBugged,
   * Bugged, Damaged, NotGzip, NotFallout2Map, LfsPointer, CannotOpen,
   * OutOfMemory, or Changed for a file read again that is not what was
   * checked (Arrival.ChangedSinceChecked).
   */
  outcome: OutcomeName;
  /** The outcome's verdict in the scan's JSON Lines: "bugged", "lfs pointer". */
  verdict: string;
  /** As the scan's JSON Lines give them: "gzip", "uncompressed", or null for a file in no form. */
  storage: "gzip" | "uncompressed" | null;
  /** The counted blocks whose trailer is wrong and the stray blocks, as far as the walk went. */
  wrongBlocks: number;
  strayBlocks: number;
  /** For a damaged map, the offset in its image of what could not be read; null otherwise. */
  damagedAt: number | null;
  /** The exit status `mapscripts c NAME` ends with: Success, Bugged, CannotOpen, NotAMap, Damaged or OutOfMemory. */
  status: ExitStatus;
  /**
   * What `mapscripts c NAME` prints, line end included: "NAME is bugged\n";
   * the page's own line for a file too large for it and for a file changed
   * since it was checked.
   */
  message: string;
  /** Whether the walk reached the script section: then an examination in full has a report and sequences. */
  sectionReached: boolean;
  /** The lines that `mapscripts i NAME` prints before the verdict, each with its line end; empty when the section was never reached. */
  report: string[];
  /** The script section as the walk read it, all five sequences once the walk has read them; empty when the section was never reached. */
  sequences: Sequence[];
  /** False when the walk stopped outside the map: the sequences then end where it stopped. */
  walkComplete: boolean;
  /**
   * How the map is stored: gzip under the map header, gzip under another
   * header, or uncompressed (no gzip file, but a version 20 map). The last
   * two are judged as the copy under the map header would be, which the
   * console tool calls "not gzip archive".
   */
  form: StorageForm;
  /**
   * For a bugged map examined in full, the repaired file: the bytes `mapscripts f` writes for
   * a gzip map (under the map header, whatever header it had), or for a map
   * stored uncompressed the repaired map as the gzip copy would hold it.
   * Null for every other map.
   */
  repaired: Blob | null;
  /**
   * For a bugged map examined in full whose repaired file could not be had
   * for memory, the line said in place of its download; empty otherwise.
   */
  noRepair: string;
  /**
   * True for a file that `examineEnds` answers "Not enough memory" because
   * it is larger than the module's memory could ever be (2 GiB): one the
   * page cannot judge, which the console tool judges in pieces.
   */
  tooLargeForPage: boolean;
}

export interface MapscriptsModule {
  /** The tool's version, as CMake's project version gives it (MAJOR.MINOR.PATCH). */
  version: string;
  /** How a file's bytes reached `examine`. */
  Arrival: {
    /** In a block from `_malloc`, which `examine` takes over and frees. */
    Held: Arrival;
    /** The page could not get memory for them: "Not enough memory for NAME". */
    CannotHold: Arrival;
    /** The browser could not read the file, or it read short: "Can not open file: NAME". */
    CannotRead: Arrival;
    /** Read again for its report or repair, the file is not the one checked: the page's line for it. */
    ChangedSinceChecked: Arrival;
  };
  StorageForm: {
    MapGzip: StorageForm;
    OtherGzip: StorageForm;
    Uncompressed: StorageForm;
  };
  ExitStatus: {
    Success: ExitStatus;
    Bugged: ExitStatus;
    CannotOpen: ExitStatus;
    NotAMap: ExitStatus;
    Damaged: ExitStatus;
    CannotWrite: ExitStatus;
    OutOfMemory: ExitStatus;
  };
  /** How many of a file's first bytes, and of its last, `examineEnds` takes. */
  headLength: number;
  tailLength: number;
  /** The script slots of a block. */
  slotsPerBlock: number;
  HEAPU8: Uint8Array<ArrayBuffer>;
  /** A block of `size` bytes (at least 1) in the module's memory, or 0 when none can be had. */
  _malloc(size: number): number;
  /** Frees a `_malloc` block that never reached `examine`. */
  _free(bytes: number): void;
  /**
   * What a file's first `headLength` bytes and last `tailLength` bytes (all
   * of a shorter file) decide before the rest is read: the answer for a file
   * that is no map, whose trailer claims more than the file could yield, or
   * that the module could never hold; null for a file to be read whole and
   * given to `examine`.
   */
  examineEnds(name: string, head: Uint8Array, tail: Uint8Array, size: number): Examination | null;
  /**
   * Judges one whole file. `bytes` and `size` are those of a `_malloc` block when `arrival` is Held, 0 otherwise.
   * The report, the sequences and a bugged map's repaired file come only `inFull`: otherwise they are empty and null.
   */
  examine(name: string, bytes: number, size: number, arrival: Arrival, inFull: boolean): Examination;
}

/** The module factory; the page gives it no fetch, since it has nothing to fetch. */
export default function createMapscripts(): Promise<MapscriptsModule>;

declare global {
  /** The factory as the page's first script defines it for the second. */
  const createMapscripts: () => Promise<MapscriptsModule>;
}
