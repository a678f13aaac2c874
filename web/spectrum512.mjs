// spectrum512.mjs: Spectrum 512 pictures of the Atari ST, read and written,
// in browsers and in Node, through the spectrum512 library compiled to
// WebAssembly (spectrum512.wasm, beside this file).
//
//   import { decode, identify, encode } from './spectrum512.mjs';
//   const image = decode(bytes);                  // { width: 320, height: 200, data, ... }
//   context.putImageData(new ImageData(image.data, 320, 200), 0, 0);
//   const spc = encode(imageData, { form: 'spc', machine: 'st', dither: 'best' });
//
// Every call is synchronous once the module has loaded (its top-level await
// fetches and compiles the .wasm). Bad input throws an Error that says what
// is wrong, in the library's words; the module goes on working after it.

/** Pixels of a picture. */
export const WIDTH = 320;
/** Scan lines of a picture. */
export const HEIGHT = 200;

const kRgbaBytes = WIDTH * HEIGHT * 4;
const kRgbaStride = WIDTH * 4;
// No file that the library writes is longer, in either form.
const kLongestFile = 51206;
// One byte past the longest uncompressed file (51,200 with padding) tells
// that a file which does not start with "SP" is too long to be a picture.
const kIdentifyBytes = 51201;
// The most pixels an image to encode may have, as the library's limit.
const kLargestImage = 8192 * 8192;
// The largest RGB buffer for images that is kept from one encode to the
// next (four megabytes: a 1280 x 1024 image).
const kKeptImageBytes = 4 << 20;

const Status = { ok: 0, notAPicture: 1, outOfMemory: 2, invalidArgument: 3, imageTooLarge: 5 };
const Kind = { compressed: 0, uncompressed: 1, notAPicture: 2, needMore: 3 };
const Layout = { rgba: 1 };
const Option = { reading: 1, dither: 2, form: 3, fit: 4, ditherStrength: 5 };
const Forms = { spc: 0, spu: 1 };
const Machines = { st: 0, ste: 1 };
const Dithers = { best: 0, none: 1, diffusion: 2, ordered: 3 };
const Fits = { contain: 0, fill: 1 };
const Outcomes = ['complete', 'ended early', 'bitmap mismatch'];

// Thrown by the imports that end the instance (an abort in the library, a
// failed allocation it did not expect); the instance is then replaced.
class InstanceEnded extends Error {}

const wasmUrl = new URL('./spectrum512.wasm', import.meta.url);

async function wasmBytes() {
  if (wasmUrl.protocol === 'file:' && typeof process === 'object' && process.versions?.node) {
    const { readFile } = await import('node:fs/promises');
    return readFile(wasmUrl);
  }
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`cannot load ${wasmUrl}: ${response.status} ${response.statusText}`);
  return response.arrayBuffer();
}

const compiled = await WebAssembly.compile(await wasmBytes());

// One instance with the buffers it keeps between calls: fresh arrays of a
// quarter megabyte cost more than a decode, so input, pixels and the file
// written are reused.
class Library {
  constructor() {
    let memory = null;
    const ended = () => {
      throw new InstanceEnded('out of memory');
    };
    const imports = {
      env: { emscripten_notify_memory_growth: () => {} },
      wasi_snapshot_preview1: {
        proc_exit: ended,
        // Only an abort's message is ever written; it is dropped, as the
        // abort itself becomes an Error.
        fd_write: (fd, iovs, count, written) => {
          const view = new DataView(memory.buffer);
          let total = 0;
          for (let i = 0; i < count; ++i) total += view.getUint32(iovs + 8 * i + 4, true);
          view.setUint32(written, total, true);
          return 0;
        },
        fd_close: () => 0,
        fd_seek: () => 70, // ESPIPE: no file is seekable here
      },
    };
    this.instance = new WebAssembly.Instance(compiled, imports);
    this.c = this.instance.exports;
    memory = this.c.memory;
    this.c._initialize?.();
    this.scratch = this.alloc(32);
    this.input = 0;
    this.inputSize = 0;
    this.pixels = this.alloc(kRgbaBytes);
    this.file = this.alloc(kLongestFile);
    this.image = 0;
    this.imageSize = 0;
    this.check(this.c.spectrum512_encoder_create(this.scratch));
    this.encoder = this.u32(this.scratch);
  }

  alloc(size) {
    const pointer = this.c.malloc(size);
    if (pointer === 0) throw new Error(this.text(Status.outOfMemory));
    return pointer;
  }

  // A buffer of at least `size` bytes at the field `field`, kept for the
  // next call.
  buffer(field, sizeField, size) {
    if (this[sizeField] < size) {
      if (this[field] !== 0) this.c.free(this[field]);
      this[field] = 0;
      this[sizeField] = 0;
      this[field] = this.alloc(size);
      this[sizeField] = size;
    }
    return this[field];
  }

  bytes(pointer, length) {
    return new Uint8Array(this.c.memory.buffer, pointer, length);
  }

  u32(pointer) {
    return new DataView(this.c.memory.buffer).getUint32(pointer, true);
  }

  i32(pointer) {
    return new DataView(this.c.memory.buffer).getInt32(pointer, true);
  }

  text(status) {
    const pointer = this.c.spectrum512_status_text(status);
    const memory = new Uint8Array(this.c.memory.buffer);
    let end = pointer;
    while (memory[end] !== 0) ++end;
    return new TextDecoder().decode(memory.subarray(pointer, end));
  }

  check(status) {
    if (status !== Status.ok) throw new Error(this.text(status));
  }

  // Copies up to `length` bytes of `bytes` into the kept input buffer.
  load(bytes, length) {
    const pointer = this.buffer('input', 'inputSize', Math.max(length, 1));
    this.bytes(pointer, length).set(bytes.subarray(0, length));
    return pointer;
  }

  identify(bytes) {
    const length = Math.min(bytes.length, kIdentifyBytes);
    const pointer = this.load(bytes, length);
    this.check(this.c.spectrum512_identify(pointer, length, this.scratch));
    return { kind: this.i32(this.scratch), readable: this.u32(this.scratch + 4) };
  }

  decode(bytes, reading, into) {
    // Only the bytes decoding can read are copied: the rest of a long file
    // cannot change the picture.
    const { kind, readable } = this.identify(bytes);
    if (kind !== Kind.compressed && kind !== Kind.uncompressed) {
      throw new Error(this.text(Status.notAPicture));
    }
    // identify() has copied the first bytes already; more are copied only
    // for a picture whose header says it reaches past them.
    const length = Math.min(bytes.length, readable);
    const input = length <= kIdentifyBytes ? this.input : this.load(bytes, length);
    const pictureAt = this.scratch;
    const info = this.scratch + 4;
    this.check(this.c.spectrum512_decode(input, length, pictureAt, info));
    const picture = this.u32(pictureAt);
    try {
      const form = this.i32(info) === Forms.spc ? 'spc' : 'spu';
      const outcome = Outcomes[this.i32(info + 4)];
      const stored = this.c.spectrum512_default_reading(picture);
      const shown = reading ?? stored;
      this.check(
        this.c.spectrum512_render_into(picture, shown, Layout.rgba, this.pixels, kRgbaStride, kRgbaBytes),
      );
      const pixels = this.bytes(this.pixels, kRgbaBytes);
      let data;
      if (into) {
        into.data.set(pixels);
        data = into.data;
      } else {
        data = new Uint8ClampedArray(kRgbaBytes);
        data.set(pixels);
      }
      return {
        width: WIDTH,
        height: HEIGHT,
        data,
        form,
        ste: shown === Machines.ste,
        steColours: stored === Machines.ste,
        outcome,
      };
    } finally {
      this.c.spectrum512_free(picture);
    }
  }

  encode(image, settings) {
    const { width, height, data } = image;
    const pixels = width * height;
    const rgb = this.buffer('image', 'imageSize', Math.max(pixels * 3, 1));
    const out = this.bytes(rgb, pixels * 3);
    // Laid over black as the program lays a PNG's transparency:
    // round(v * alpha / 255).
    for (let i = 0, o = 0; i < pixels * 4; i += 4, o += 3) {
      const alpha = data[i + 3];
      if (alpha === 255) {
        out[o] = data[i];
        out[o + 1] = data[i + 1];
        out[o + 2] = data[i + 2];
      } else {
        out[o] = Math.floor((data[i] * alpha + 127) / 255);
        out[o + 1] = Math.floor((data[i + 1] * alpha + 127) / 255);
        out[o + 2] = Math.floor((data[i + 2] * alpha + 127) / 255);
      }
    }
    const pictureAt = this.scratch;
    const set = (option, value, words) => {
      if (this.c.spectrum512_encoder_set(this.encoder, option, value) !== Status.ok) throw new Error(words);
    };
    set(Option.reading, settings.reading, `invalid machine '${settings.machine}': use st or ste`);
    set(Option.dither, settings.dither, `invalid dither kind '${settings.ditherName}': use best, diffusion, ordered or none`);
    set(Option.form, settings.form, `invalid form '${settings.formName}': use spc or spu`);
    set(Option.fit, settings.fit, `invalid fit '${settings.fitName}': use contain or fill`);
    set(
      Option.ditherStrength,
      settings.ditherStrength,
      `invalid dither strength '${settings.ditherStrengthName}': use a whole number from 0 to 100`,
    );
    this.check(this.c.spectrum512_encoder_encode(this.encoder, rgb, width, height, width * 3, pictureAt));
    const picture = this.u32(pictureAt);
    try {
      const written = this.scratch + 4;
      this.check(this.c.spectrum512_write(picture, settings.form, this.file, kLongestFile, written));
      return this.bytes(this.file, this.u32(written)).slice();
    } finally {
      this.c.spectrum512_free(picture);
      // A photograph's pixels are not kept for the next image: only a
      // buffer the size of a few screens is.
      if (this.imageSize > kKeptImageBytes) {
        this.c.free(this.image);
        this.image = 0;
        this.imageSize = 0;
      }
    }
  }
}

let library = new Library();

// Runs `work` on the library; an instance that traps or aborts is replaced
// by a fresh one, so that the next call finds a sound heap, and the trap
// becomes an Error with words. Built without C++ exceptions, the library
// aborts where an allocation of its C++ side fails, and an abort is the
// trap "unreachable": memory ran out.
function run(work) {
  try {
    return work(library);
  } catch (error) {
    if (error instanceof InstanceEnded || error instanceof WebAssembly.RuntimeError) {
      library = null;
      library = new Library();
      const ranOut = error instanceof InstanceEnded || /unreachable/.test(error.message);
      throw new Error(ranOut ? 'out of memory' : `the library failed (${error.message}) and was started again`);
    }
    throw error;
  }
}

function asBytes(bytes, call) {
  if (bytes instanceof Uint8Array || bytes instanceof Uint8ClampedArray) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError(`${call}: the bytes must be a Uint8Array, an ArrayBuffer or a view of one`);
}

function choice(table, value, fallback, words) {
  if (value === undefined) return fallback;
  if (Object.hasOwn(table, value)) return table[value];
  throw new Error(words);
}

/**
 * What the bytes of a file, or its first bytes, are, by their content alone:
 * a file that starts with "SP" is a compressed picture; one of 51,104 bytes
 * (or up to 51,200 whose bytes past 51,104 are all 0x00 or all 0x1A) an
 * uncompressed one.
 * @param {Uint8Array|ArrayBuffer|ArrayBufferView} bytes
 * @returns {{form: 'spc'|'spu'|null, needMore: boolean, readable: number}}
 *   `form` null: not a picture; `needMore`: too few bytes to tell (for a
 *   whole file: not a picture); `readable`: the most bytes of the file that
 *   decoding reads.
 */
export function identify(bytes) {
  const view = asBytes(bytes, 'identify');
  return run((lib) => {
    const { kind, readable } = lib.identify(view);
    return {
      form: kind === Kind.compressed ? 'spc' : kind === Kind.uncompressed ? 'spu' : null,
      needMore: kind === Kind.needMore,
      readable,
    };
  });
}

/**
 * @typedef {object} DecodedPicture
 * @property {320} width
 * @property {200} height
 * @property {Uint8ClampedArray} data RGBA, 4 bytes a pixel, row by row; alpha
 *   is 255. With `into`, it is `into.data`.
 * @property {'spc'|'spu'} form compressed or uncompressed
 * @property {boolean} ste whether the pixels show the STE's reading (16
 *   levels a channel) rather than the ST's (8)
 * @property {boolean} steColours whether the picture stores STE colours, so
 *   that it is shown in the STE's reading unless asked otherwise
 * @property {'complete'|'ended early'|'bitmap mismatch'} outcome a picture
 *   that ended early or whose bitmap does not match its header is drawn as
 *   far as its data goes
 */

/**
 * Decodes a whole picture file into its 320 × 200 pixels.
 * @param {Uint8Array|ArrayBuffer|ArrayBufferView} bytes the file; any view
 *   at any offset
 * @param {{ste?: boolean, into?: {width: number, height: number, data: Uint8ClampedArray|Uint8Array}}} [options]
 *   `ste`: true for the STE's reading, false for the ST's, absent for the
 *   picture's own; `into`: an ImageData (or the like) of 320 × 200 to fill
 *   instead of a new array
 * @returns {DecodedPicture}
 * @throws {Error} "not a Spectrum picture" and the library's other words
 */
export function decode(bytes, options = {}) {
  const view = asBytes(bytes, 'decode');
  const { ste, into } = options;
  if (ste !== undefined && typeof ste !== 'boolean') throw new TypeError('decode: ste must be true or false');
  if (into !== undefined) {
    const data = into?.data;
    if (
      into?.width !== WIDTH ||
      into?.height !== HEIGHT ||
      !(data instanceof Uint8ClampedArray || data instanceof Uint8Array) ||
      data.length !== kRgbaBytes
    ) {
      throw new TypeError('decode: into must be an ImageData of 320 × 200 pixels');
    }
  }
  const reading = ste === undefined ? undefined : ste ? Machines.ste : Machines.st;
  return run((lib) => lib.decode(view, reading, into));
}

/**
 * Encodes an image into the Spectrum 512 picture that shows it best, as
 * `spcconv -o NAME.spc IMAGE` does: the same image and options give the
 * program's bytes. An image of another size than 320 × 200 is fitted
 * inside the screen (or, with fit 'fill', made to cover it); transparency
 * is laid over black.
 * @param {{width: number, height: number, data: Uint8ClampedArray|Uint8Array}} image RGBA, 4 bytes a pixel
 * @param {{form?: 'spc'|'spu', machine?: 'st'|'ste', dither?: 'best'|'diffusion'|'ordered'|'none'|boolean, ditherStrength?: number, fit?: 'contain'|'fill'}} [options]
 *   `form`: compressed (the default) or uncompressed; `machine`: the ST's
 *   colours (the default) or the STE's; `dither`: 'best' (the default, or
 *   true), 'diffusion', 'ordered' or 'none' (or false), as the program's
 *   --dither; `ditherStrength`: the percentage of the error spread, 0 to
 *   100 (the default), as --dither-strength
 * @returns {Uint8Array} the picture file
 * @throws {Error} for an image of no pixels, one too large, or an unknown option
 */
// A strength the library would refuse is passed on as it is, so that the
// library's check gives the one refusal; an absent one is the default.
const strengthOf = (value) => (value === undefined ? 100 : Number.isInteger(value) ? value : -1);

export function encode(image, options = {}) {
  const { width, height, data } = image ?? {};
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 0 || height < 0) {
    throw new TypeError('encode: the image needs whole numbers as width and height');
  }
  if (!(data instanceof Uint8ClampedArray || data instanceof Uint8Array)) {
    throw new TypeError('encode: the image data must be a Uint8ClampedArray or a Uint8Array');
  }
  if (width === 0 || height === 0) throw new Error('an image of no pixels');
  if (width * height > kLargestImage) throw new Error(run((lib) => lib.text(Status.imageTooLarge)));
  if (data.length !== width * height * 4) {
    throw new Error(`the image data holds ${data.length} bytes, not ${width} × ${height} × 4`);
  }
  const ditherName = options.dither === true ? 'best' : options.dither === false ? 'none' : options.dither;
  const settings = {
    form: choice(Forms, options.form, Forms.spc, `invalid form '${options.form}': use spc or spu`),
    formName: options.form,
    reading: choice(Machines, options.machine, Machines.st, `invalid machine '${options.machine}': use st or ste`),
    machine: options.machine,
    dither: choice(Dithers, ditherName, Dithers.best, `invalid dither kind '${ditherName}': use best, diffusion, ordered or none`),
    ditherName,
    fit: choice(Fits, options.fit, Fits.contain, `invalid fit '${options.fit}': use contain or fill`),
    fitName: options.fit,
    ditherStrength: strengthOf(options.ditherStrength),
    ditherStrengthName: options.ditherStrength,
  };
  return run((lib) => lib.encode({ width, height, data }, settings));
}

/** The library's version, as "1.3.0". */
export const version = (() => {
  const v = library.c.spectrum512_version();
  return `${Math.floor(v / 10000)}.${Math.floor(v / 100) % 100}.${v % 100}`;
})();
