// The types of fallout2-mapscripts, for TypeScript 4.x and 5.x.

/** The verdict names of `mapscripts-scan --format=json` that a file's bytes alone can have. */
export type Verdict =
  | "not bugged"
  | "bugged"
  | "damaged"
  | "not a map"
  | "not Fallout2 map"
  | "lfs pointer"
  | "out of memory";

/**
 * The exit status `mapscripts-scan --check FILE` ends with: 0 not bugged,
 * 1 bugged, 3 no map, 4 damaged, 6 not enough memory.
 */
export type Status = 0 | 1 | 3 | 4 | 6;

export interface Judgement {
  /** The scan's JSON verdict. */
  verdict: Verdict;
  status: Status;
  /** The scan's line for the file, without its line end: "NAME is bugged". */
  message: string;
  /** How the file is stored; null for a file that is no map. */
  storage: "gzip" | "uncompressed" | null;
  /** The lines of `mapscripts i`, each with its line end: each sequence's count and each block's trailer; empty when the script section was never reached. */
  report: string[];
  /** For a damaged map, the offset in the map of what could not be read (0 for a header cut short); otherwise null. */
  damagedAt: number | null;
  /** The counted blocks whose trailer is wrong, and the stray blocks a repair drops, as in the scan's JSON. */
  wrongBlocks: number;
  strayBlocks: number;
}

/** A map file's bytes, as read from a file or fetched. */
export type FileBytes = Uint8Array | ArrayBuffer | ArrayBufferView;

/**
 * Judges a file's bytes, in whatever form the game reads (gzip under any
 * header, or uncompressed). `name` stands for the file in `message`; "map" by default.
 */
export function judge(file: FileBytes, name?: string): Promise<Judgement>;

/**
 * The repaired file of a bugged map, in the form the file was stored in,
 * byte for byte what `mapscripts-scan --fix` writes; null for a file that
 * is not bugged, or whose repair memory cannot hold.
 */
export function repair(file: FileBytes): Promise<Uint8Array | null>;

/** The version of mapscripts the package was built from (MAJOR.MINOR.PATCH). */
export function version(): Promise<string>;
