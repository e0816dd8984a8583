// KT9 pictures in JavaScript: the kt9 library built to WebAssembly
// (kt9.wasm beside this file), in Node and in browsers.
//
//     import { decode, encode, info } from 'kt9';
//     const picture = decode(bytes);   // width, height, indices, palette, rgba, tags...
//     const file = encode(picture);    // the bytes of a KT9 file
//
// The arrays a picture and a file hold are views of the library's memory
// where it left them, never copied: each result has an instance of the
// library to itself until it is freed (picture.free()) or no longer held,
// and its instance then serves a later call, its memory already there.
// The header's few bytes (info, and a failure's) are copied out at once.
// A failure throws a Kt9Error with the library's message.

const libraryUrl = new URL('./kt9.wasm', import.meta.url);
const WasmType = 'application/wasm';

async function compileLibrary() {
  if (libraryUrl.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return WebAssembly.compile(await readFile(libraryUrl));
  }
  const response = await fetch(libraryUrl);
  if (!response.ok) throw new Error(`${libraryUrl}: ${response.status} ${response.statusText}`);
  // A server that does not call it WebAssembly gets it read whole first.
  if (response.headers.get('Content-Type') === WasmType) {
    return WebAssembly.compileStreaming(response);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

const library = await compileLibrary();

// The library reads and writes only memory here: the file system calls it
// holds (emscripten's system calls, WASI's file and path calls) are answered
// "not implemented", in the errno each speaks. Anything else it asks for
// is not given, so that the instance fails to start and says what it was.
const NotImplemented = 52;
const FileCall = /^(fd|path)_/;
function answer(module, name) {
  if (module === 'env' && name === 'emscripten_notify_memory_growth') return () => {};
  if (module === 'env' && name.startsWith('__syscall_')) return () => -NotImplemented;
  if (module === 'wasi_snapshot_preview1' && FileCall.test(name)) return () => NotImplemented;
  if (module === 'wasi_snapshot_preview1' && name === 'proc_exit') {
    return (code) => {
      throw new Kt9Error(`the library stopped (status ${code})`, 0);
    };
  }
  return undefined;
}
const imports = {};
for (const { module, name, kind } of WebAssembly.Module.imports(library)) {
  const given = kind === 'function' ? answer(module, name) : undefined;
  if (given) (imports[module] ??= {})[name] = given;
}

const utf8 = new TextDecoder();
// A tag name's characters are its bytes, whatever they are.
const byteText = (bytes) => String.fromCharCode(...bytes);
const Unset = 0xffffffff; // a field the encoder takes as the library's picture has it
const WordBytes = 4;
const LayoutWords = 10;
// Instances kept for later calls, their memory grown: a few, none that a
// large picture grew.
const MostIdle = 4;
const MostIdleMemory = 64 * 1024 * 1024;

/** A failure of the library: its message, its error code, and the header where it was read. */
export class Kt9Error extends Error {
  constructor(message, code, header) {
    super(message);
    this.name = 'Kt9Error';
    this.code = code;
    if (header) this.info = header;
  }
}

const idle = [];

function giveBack(calls) {
  calls.kt9_release();
  if (idle.length < MostIdle && calls.memory.buffer.byteLength <= MostIdleMemory) idle.push(calls);
}

// A result no longer held gives its instance back.
const unheld = new FinalizationRegistry(giveBack);
const owner = Symbol('kt9 owner'); // on each view: what holds its instance

function takeInstance() {
  if (idle.length > 0) return idle.pop();
  const calls = new WebAssembly.Instance(library, imports).exports;
  calls._initialize();
  return calls;
}

// Runs a call on bytes written by write(input) into the memory of an
// instance taken for it; gives what the call left (JSON, byte arrays as
// [offset, length]) and the instance. A failure gives the instance back.
function call(name, length, write) {
  const calls = takeInstance();
  let jsonAt;
  try {
    const at = calls.kt9_allocate(length);
    write(calls.memory.buffer, at);
    jsonAt = calls[name](at, length);
  } catch (fault) {
    // A trap (the library out of memory): the instance is not given back.
    if (fault instanceof WebAssembly.RuntimeError) {
      throw new Kt9Error(`the library stopped: ${fault.message}`, 0);
    }
    throw fault;
  }
  const memory = new Uint8Array(calls.memory.buffer);
  const outcome = JSON.parse(utf8.decode(memory.subarray(jsonAt, memory.indexOf(0, jsonAt))));
  if ('error' in outcome) {
    const failure = new Kt9Error(utf8.decode(bytesIn(calls, outcome.message)), outcome.error,
      outcome.info && readInfo(copyOf(calls), outcome.info));
    giveBack(calls);
    throw failure;
  }
  return { calls, outcome };
}

function bytesIn(calls, [at, length]) {
  return new Uint8Array(calls.memory.buffer, at, length);
}

const copyOf = (calls) => (place) => bytesIn(calls, place).slice();

// A view that keeps holder, and so the instance, while it is held.
const viewOf = (calls, holder) => (place) => {
  const view = bytesIn(calls, place);
  view[owner] = holder;
  return view;
};

function writeInput(bytes) {
  return (buffer, at) => new Uint8Array(buffer, at, bytes.length).set(bytes);
}

function readTags(tags, bytes) {
  return tags.map((tag) => ({ name: byteText(bytes(tag.name)), data: bytes(tag.data) }));
}

function readInfo(bytes, header) {
  return {
    ...header,
    planar: header.planar !== 0,
    tagAreaTruncated: header.tagAreaTruncated !== 0,
    palette: bytes(header.palette),
    tags: readTags(header.tags, bytes),
  };
}

/** The header, palette and tags of a KT9 file, without decoding its bitmap. */
export function info(bytes) {
  const { calls, outcome } = call('kt9_info', bytes.length, writeInput(bytes));
  const header = readInfo(copyOf(calls), outcome);
  giveBack(calls);
  return header;
}

/** A KT9 file's picture: its indices, palette and tags, and its colours as RGBA. */
export function decode(bytes) {
  const { calls, outcome } = call('kt9_decode', bytes.length, writeInput(bytes));
  const picture = {};
  const view = viewOf(calls, picture);
  let rgba = null;
  let held = true;
  Object.assign(picture, {
    ...outcome,
    planar: outcome.planar !== 0,
    indices: view(outcome.indices),
    palette: view(outcome.palette),
    colours: view(outcome.colours),
    tags: readTags(outcome.tags, view),
    info: readInfo(view, outcome.info),
  });
  // Painted when first asked for, in room decode left for it.
  Object.defineProperty(picture, 'rgba', {
    enumerable: true,
    get() {
      if (rgba) return rgba;
      if (!held) throw new Error('the picture was freed before its RGBA was asked for');
      calls.kt9_paint();
      const [at, length] = outcome.rgba;
      rgba = new Uint8ClampedArray(calls.memory.buffer, at, length);
      rgba[owner] = picture;
      return rgba;
    },
  });
  // Its arrays' memory serves later calls from then on.
  picture.free = () => {
    if (!held) return;
    held = false;
    unheld.unregister(picture);
    giveBack(calls);
  };
  unheld.register(picture, calls, picture);
  return picture;
}
// A tag name's characters are its bytes, as decode gives them.
function nameBytes(name) {
  const bytes = Uint8Array.from(name, (c) => c.charCodeAt(0));
  if (bytes.some((b, i) => b !== name.charCodeAt(i))) {
    throw new TypeError(`tag name ${JSON.stringify(name)}: each character must be one byte`);
  }
  return bytes;
}

// The tags as the library's encoder reads them: each its name and data, each
// of those its length (four bytes, little-endian) and its bytes.
function layTags(tags) {
  const pieces = tags.flatMap((tag) => [nameBytes(tag.name), tag.data]);
  const out = new Uint8Array(pieces.reduce((sum, piece) => sum + WordBytes + piece.length, 0));
  const lengths = new DataView(out.buffer);
  let at = 0;
  for (const piece of pieces) {
    lengths.setUint32(at, piece.length, true);
    out.set(piece, at + WordBytes);
    at += WordBytes + piece.length;
  }
  return out;
}

function word(value) {
  if (value === undefined) return Unset;
  const number = Number(value);
  if (!Number.isInteger(number) || number < 0 || number >= Unset) {
    throw new TypeError(`${value} is not a figure a KT9 file holds`);
  }
  return number;
}

/** The bytes of a KT9 file of a picture (the library's rules: as kt9::save). */
export function encode(picture) {
  const indices = picture.indices;
  const palette = picture.palette ?? new Uint8Array(0);
  const tags = layTags(picture.tags ?? []);
  const size = picture.size ?? {};
  const words = [picture.width, picture.height, picture.bits, picture.planar === undefined
    ? undefined : Number(Boolean(picture.planar)), picture.paletteKind, size.horizontal,
  size.vertical, size.units, palette.length, tags.length].map(word);
  const headBytes = LayoutWords * WordBytes;
  const total = headBytes + indices.length + palette.length + tags.length;
  const { calls, outcome } = call('kt9_encode', total, (buffer, at) => {
    const head = new DataView(buffer, at, headBytes);
    words.forEach((value, i) => head.setUint32(i * WordBytes, value, true));
    const layout = new Uint8Array(buffer, at, total);
    layout.set(indices, headBytes);
    layout.set(palette, headBytes + indices.length);
    layout.set(tags, headBytes + indices.length + palette.length);
  });
  const file = bytesIn(calls, outcome.file);
  unheld.register(file, calls);
  return file;
}

// One instance ready for the first call: a library that asks for what is not
// given fails here, at the import, with what it asked for.
idle.push(takeInstance());
