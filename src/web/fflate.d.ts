// What the page's script uses of fflate, whose browser build the page holds
// inline (src/web/package.json pins its version) and which defines the
// global `fflate`.

declare global {
  const fflate: {
    /** A zip of the files, each under its path; level 0 stores them as they are. */
    zipSync(files: Record<string, [Uint8Array, { level: 0 }]>, options?: { level?: 0 }): Uint8Array<ArrayBuffer>;
  };
}

export {};
