// images.mjs: PNG, PPM and PGM images read into RGBA exactly as the spcconv
// program reads them, so that an image encoded here gives the program's
// bytes. A browser's own decoder may apply a PNG's gamma or colour profile,
// or turn 16-bit samples into 8 bits another way, so these are read here;
// other formats (JPEG, WebP, GIF) are left to the browser's decoder.
//
// Every reader returns { width, height, data } with straight (not
// premultiplied) RGBA, or throws an ImageError with the program's reason.

/** The most pixels an image may have, as the program allows (2^25). */
export const LARGEST_IMAGE = 33554432;

const kPngSignature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

/** A damaged image, or one too large; `kind` says which words the report takes. */
export class ImageError extends Error {
  /** @param {'damaged'|'too large'} kind @param {string} reason */
  constructor(kind, reason) {
    super(reason);
    this.kind = kind;
  }
}

function damaged(reason) {
  return new ImageError('damaged', reason);
}

function checkSize(width, height) {
  if (width * height > LARGEST_IMAGE) {
    throw new ImageError(
      'too large',
      `${width}x${height} pixels, more than the ${LARGEST_IMAGE} an image may have`,
    );
  }
}

function isPnmSpace(c) {
  return c === 0x20 || (c >= 0x09 && c <= 0x0d);
}

/**
 * What kind of image the bytes start as: 'png', 'pnm', 'browser' (JPEG,
 * WebP or GIF, for the browser's decoder) or null.
 * @param {Uint8Array} bytes
 */
export function imageKind(bytes) {
  if (bytes.length >= 8 && kPngSignature.every((b, i) => bytes[i] === b)) return 'png';
  if (bytes.length >= 3 && bytes[0] === 0x50 && (bytes[1] === 0x35 || bytes[1] === 0x36) && isPnmSpace(bytes[2])) {
    return 'pnm';
  }
  const ascii = (at, text) => [...text].every((ch, i) => bytes[at + i] === ch.charCodeAt(0));
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'browser';
  if (bytes.length >= 12 && ascii(0, 'RIFF') && ascii(8, 'WEBP')) return 'browser';
  if (bytes.length >= 6 && (ascii(0, 'GIF87a') || ascii(0, 'GIF89a'))) return 'browser';
  return null;
}

// --- PPM and PGM -------------------------------------------------------------

/**
 * A binary PPM (P6) or PGM (P5) of any maximum value, as the program reads
 * it: samples become round(v × 255 / maxval).
 * @param {Uint8Array} bytes
 */
export function readPnm(bytes) {
  let at = 2;
  const end = -1;
  const next = () => (at < bytes.length ? bytes[at++] : end);
  // The next header number, after spaces and comments; null at anything
  // else. After the number exactly one space (or a comment to its line's
  // end) is taken.
  const number = () => {
    let c = next();
    for (;;) {
      if (c === 0x23) {
        while (c !== 0x0a && c !== 0x0d && c !== end) c = next();
      } else if (isPnmSpace(c)) {
        c = next();
      } else {
        break;
      }
    }
    if (c < 0x30 || c > 0x39) return null;
    let value = 0;
    while (c >= 0x30 && c <= 0x39) {
      value = Math.min(value * 10 + (c - 0x30), 2 ** 40);
      c = next();
    }
    if (!isPnmSpace(c) && c !== 0x23) return null;
    if (c === 0x23) {
      while (c !== 0x0a && c !== 0x0d && c !== end) c = next();
      if (c === end) return null;
    }
    return value;
  };
  const channels = bytes[1] === 0x36 ? 3 : 1;
  const width = number();
  const height = number();
  const maxval = number();
  if (width === null || height === null || maxval === null) throw damaged('a header that is not whole');
  if (width === 0 || height === 0) throw damaged('an image of no pixels');
  if (maxval === 0 || maxval > 65535) throw damaged(`a maximum value of ${maxval}`);
  checkSize(width, height);
  const wide = maxval > 255;
  const sampleBytes = wide ? 2 : 1;
  const needed = width * height * channels * sampleBytes;
  if (bytes.length - at < needed) throw damaged('the file ends early');
  const level = new Uint8Array(maxval + 1);
  for (let v = 0; v <= maxval; ++v) level[v] = Math.floor((v * 255 + Math.floor(maxval / 2)) / maxval);
  const data = new Uint8ClampedArray(width * height * 4);
  for (let p = 0, o = 0; p < width * height; ++p, o += 4) {
    for (let k = 0; k < 3; ++k) {
      const s = at + (p * channels + (channels === 3 ? k : 0)) * sampleBytes;
      const v = wide ? (bytes[s] << 8) | bytes[s + 1] : bytes[s];
      data[o + k] = level[Math.min(v, maxval)];
    }
    data[o + 3] = 255;
  }
  return { width, height, data };
}

// --- PNG ---------------------------------------------------------------------

const kCrcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes, start, end) {
  let c = 0xffffffff;
  for (let i = start; i < end; ++i) c = kCrcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// Inflates a zlib stream until `wanted` bytes have come; what follows them
// (more data than the image needs) does not matter, as for the program.
async function inflate(compressed, wanted) {
  const stream = new Blob([compressed]).stream().pipeThrough(new DecompressionStream('deflate'));
  const reader = stream.getReader();
  const out = new Uint8Array(wanted);
  let have = 0;
  try {
    while (have < wanted) {
      const { value, done } = await reader.read();
      if (done) break;
      const take = Math.min(value.length, wanted - have);
      out.set(value.subarray(0, take), have);
      have += take;
    }
  } catch {
    if (have < wanted) throw damaged('its image data do not inflate');
  }
  reader.cancel().catch(() => {});
  if (have < wanted) throw damaged('not enough image data');
  return out;
}

// Interlaced images come in seven passes: each its first column and row,
// and its steps across and down.
const kAdam7 = [
  [0, 0, 8, 8],
  [4, 0, 8, 8],
  [0, 4, 4, 8],
  [2, 0, 4, 4],
  [0, 2, 2, 4],
  [1, 0, 2, 2],
  [0, 1, 1, 2],
];

const kChannels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };
const kDepths = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] };

function unfilter(raw, at, rows, rowBytes, bpp) {
  const out = new Uint8Array(rows * rowBytes);
  for (let y = 0; y < rows; ++y) {
    const filter = raw[at];
    const line = raw.subarray(at + 1, at + 1 + rowBytes);
    at += rowBytes + 1;
    const o = y * rowBytes;
    const up = y > 0 ? o - rowBytes : -1;
    for (let x = 0; x < rowBytes; ++x) {
      const a = x >= bpp ? out[o + x - bpp] : 0;
      const b = up >= 0 ? out[up + x] : 0;
      const c = up >= 0 && x >= bpp ? out[up + x - bpp] : 0;
      let v = line[x];
      switch (filter) {
        case 0:
          break;
        case 1:
          v += a;
          break;
        case 2:
          v += b;
          break;
        case 3:
          v += (a + b) >> 1;
          break;
        case 4: {
          const p = a + b - c;
          const pa = Math.abs(p - a);
          const pb = Math.abs(p - b);
          const pc = Math.abs(p - c);
          v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          throw damaged('bad adaptive filter value');
      }
      out[o + x] = v;
    }
  }
  return { rows: out, next: at };
}

/**
 * A PNG of any colour type and bit depth, interlaced or not, as the program
 * reads it through libpng: 16-bit samples become the nearest 8-bit level
 * (as png_set_scale_16), a palette and grey become RGB, and transparency
 * (an alpha channel or tRNS) becomes alpha. Gamma, colour profiles and the
 * other ancillary chunks are not applied.
 * @param {Uint8Array} bytes
 * @returns {Promise<{width: number, height: number, data: Uint8ClampedArray}>}
 */
export async function readPng(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 8;
  let header = null;
  let palette = null;
  let transparency = null;
  const data = [];
  let ended = false;
  while (!ended) {
    if (bytes.length - at < 12) throw damaged('the file ends early');
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (length > 0x7fffffff || bytes.length - at - 12 < length) throw damaged('the file ends early');
    const body = bytes.subarray(at + 8, at + 8 + length);
    const critical = (bytes[at + 4] & 0x20) === 0;
    const crcRight = crc32(bytes, at + 4, at + 8 + length) === view.getUint32(at + 8 + length);
    at += 12 + length;
    if (!crcRight) {
      if (critical) throw damaged(`${type}: CRC error`);
      continue; // an ancillary chunk with a wrong CRC is dropped
    }
    if (header === null && type !== 'IHDR') throw damaged('missing IHDR before ' + type);
    switch (type) {
      case 'IHDR': {
        if (header !== null) throw damaged('IHDR: out of place');
        if (length !== 13) throw damaged('IHDR: invalid');
        const h = {
          width: view.getUint32(at - 12 - length + 8),
          height: view.getUint32(at - 12 - length + 12),
          depth: body[8],
          colour: body[9],
          interlace: body[12],
        };
        if (h.width === 0 || h.height === 0 || h.width > 0x7fffffff || h.height > 0x7fffffff) {
          throw damaged('IHDR: invalid image size');
        }
        if (!kDepths[h.colour]?.includes(h.depth)) throw damaged('IHDR: invalid colour type or bit depth');
        if (body[10] !== 0 || body[11] !== 0 || h.interlace > 1) throw damaged('IHDR: unknown method');
        checkSize(h.width, h.height);
        header = h;
        break;
      }
      case 'PLTE':
        if (length % 3 !== 0 || length === 0 || length > 768) throw damaged('PLTE: invalid');
        palette = body;
        break;
      case 'tRNS':
        transparency = body;
        break;
      case 'IDAT':
        data.push(body);
        break;
      case 'IEND':
        ended = true;
        break;
      default:
        if (critical) throw damaged(`${type}: unknown critical chunk`);
    }
  }
  if (data.length === 0) throw damaged('no image data');
  const { width, height, depth, colour, interlace } = header;
  if (colour === 3 && palette === null) throw damaged('missing PLTE');
  const channels = kChannels[colour];
  const bitsPerPixel = channels * depth;
  const bpp = Math.max(1, bitsPerPixel >> 3);
  const passes = interlace
    ? kAdam7.map(([x0, y0, dx, dy]) => ({
        x0,
        y0,
        dx,
        dy,
        w: Math.ceil((width - x0) / dx),
        h: Math.ceil((height - y0) / dy),
      }))
    : [{ x0: 0, y0: 0, dx: 1, dy: 1, w: width, h: height }];
  let wanted = 0;
  for (const p of passes) if (p.w > 0 && p.h > 0) wanted += p.h * (1 + Math.ceil((p.w * bitsPerPixel) / 8));
  const raw = await inflate(new Blob(data), wanted);

  // 8-bit levels of each sample as libpng makes them: low depths of grey
  // spread over 0-255, 16 bits scaled with png_set_scale_16's rounding.
  const scale16 = (hi, lo) => hi + (((lo - hi + 128) * 65535) >> 24);
  const out = new Uint8ClampedArray(width * height * 4);
  const transparentKey =
    transparency && (colour === 0 || colour === 2) && transparency.length >= (colour === 0 ? 2 : 6)
      ? [...Array(colour === 0 ? 1 : 3)].map((_, k) => (transparency[2 * k] << 8) | transparency[2 * k + 1])
      : null;
  let next = 0;
  for (const p of passes) {
    if (p.w === 0 || p.h === 0) continue;
    const rowBytes = Math.ceil((p.w * bitsPerPixel) / 8);
    const { rows, next: after } = unfilter(raw, next, p.h, rowBytes, bpp);
    next = after;
    const sample = (row, index) => {
      // The index-th sample of the row at its own depth.
      if (depth === 8) return rows[row + index];
      if (depth === 16) return (rows[row + 2 * index] << 8) | rows[row + 2 * index + 1];
      const bit = index * depth;
      return (rows[row + (bit >> 3)] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
    };
    const eight = (row, index) => {
      if (depth === 16) return scale16(rows[row + 2 * index], rows[row + 2 * index + 1]);
      const v = sample(row, index);
      return depth === 8 || colour === 3 ? v : Math.round((v * 255) / ((1 << depth) - 1));
    };
    for (let y = 0; y < p.h; ++y) {
      const row = y * rowBytes;
      for (let x = 0; x < p.w; ++x) {
        const o = ((p.y0 + y * p.dy) * width + p.x0 + x * p.dx) * 4;
        const s = x * channels;
        switch (colour) {
          case 0: {
            const g = eight(row, s);
            out[o] = out[o + 1] = out[o + 2] = g;
            out[o + 3] = transparentKey && sample(row, s) === transparentKey[0] ? 0 : 255;
            break;
          }
          case 2:
            out[o] = eight(row, s);
            out[o + 1] = eight(row, s + 1);
            out[o + 2] = eight(row, s + 2);
            out[o + 3] =
              transparentKey &&
              sample(row, s) === transparentKey[0] &&
              sample(row, s + 1) === transparentKey[1] &&
              sample(row, s + 2) === transparentKey[2]
                ? 0
                : 255;
            break;
          case 3: {
            // An index past the palette shows black, as libpng's zeroed
            // table of 256 entries gives it.
            const i = sample(row, s);
            const known = 3 * i < palette.length;
            out[o] = known ? palette[3 * i] : 0;
            out[o + 1] = known ? palette[3 * i + 1] : 0;
            out[o + 2] = known ? palette[3 * i + 2] : 0;
            out[o + 3] = transparency && i < transparency.length ? transparency[i] : 255;
            break;
          }
          case 4: {
            const g = eight(row, s);
            out[o] = out[o + 1] = out[o + 2] = g;
            out[o + 3] = eight(row, s + 1);
            break;
          }
          default:
            out[o] = eight(row, s);
            out[o + 1] = eight(row, s + 1);
            out[o + 2] = eight(row, s + 2);
            out[o + 3] = eight(row, s + 3);
        }
      }
    }
  }
  return { width, height, data: out };
}
