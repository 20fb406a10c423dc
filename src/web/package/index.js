// fallout2-mapscripts: the judge of mapscripts-scan for Node.js 18 and
// later and for browsers, compiled to WebAssembly. judge() says of a file's
// bytes what `mapscripts-scan --format=json` says of the file; repair()
// gives the bytes that `mapscripts-scan --fix` writes for a bugged map.
import createModule from "./mapscripts-judge.mjs";

let loading = null;

// The module is made once, on the first call.
function module() {
  if (loading === null) {
    loading = createModule();
  }
  return loading;
}

function bytesOf(file) {
  if (file instanceof Uint8Array) {
    return file;
  }
  if (file instanceof ArrayBuffer || ArrayBuffer.isView(file)) {
    return file instanceof ArrayBuffer ? new Uint8Array(file) : new Uint8Array(file.buffer, file.byteOffset, file.byteLength);
  }
  throw new TypeError("a map file's bytes are a Uint8Array, another typed array, a DataView or an ArrayBuffer");
}

// The file's bytes in a block of the module's memory, which the entry takes
// over; 0 when the module's memory cannot hold them.
function held(instance, bytes) {
  const at = instance._malloc(Math.max(bytes.length, 1));
  if (at !== 0) {
    // HEAPU8 is read after the allocation, which may have grown the memory.
    instance.HEAPU8.set(bytes, at);
  }
  return at;
}

export async function judge(file, name = "map") {
  const instance = await module();
  const bytes = bytesOf(file);
  return instance.judgeFile(String(name), held(instance, bytes), bytes.length);
}

export async function repair(file) {
  const instance = await module();
  const bytes = bytesOf(file);
  return instance.repairFile(held(instance, bytes), bytes.length);
}

export async function version() {
  return (await module()).version;
}
