// Types of spectrum512.mjs: Spectrum 512 pictures of the Atari ST, read and
// written through the spectrum512 library in WebAssembly.

/** Pixels of a picture. */
export declare const WIDTH: 320;
/** Scan lines of a picture. */
export declare const HEIGHT: 200;
/** The library's version, as "1.3.0". */
export declare const version: string;

/** Bytes of a file: any view, at any offset. */
export type Bytes = Uint8Array | Uint8ClampedArray | ArrayBuffer | ArrayBufferView;

/** An ImageData, or anything shaped like one. */
export interface ImageLike {
  width: number;
  height: number;
  /** RGBA, 4 bytes a pixel, row by row. */
  data: Uint8ClampedArray | Uint8Array;
}

export interface Identity {
  /** The form: compressed (.spc) or uncompressed (.spu); null when not a picture. */
  form: 'spc' | 'spu' | null;
  /** Too few bytes to tell; for a whole file, it is not a picture. */
  needMore: boolean;
  /** The most bytes of the file that decoding reads. */
  readable: number;
}

export interface DecodeOptions {
  /** true: the STE's reading (16 levels a channel); false: the ST's (8); absent: the picture's own. */
  ste?: boolean;
  /** An ImageData of 320 × 200 to fill instead of a new array. */
  into?: ImageLike;
}

export interface DecodedPicture {
  width: 320;
  height: 200;
  /** RGBA with alpha 255; `into.data` when `into` was given. */
  data: Uint8ClampedArray | Uint8Array;
  form: 'spc' | 'spu';
  /** Whether the pixels show the STE's reading. */
  ste: boolean;
  /** Whether the picture stores STE colours (and so shows them unless asked otherwise). */
  steColours: boolean;
  /** A picture that ended early, or whose bitmap does not match its header, is drawn as far as its data goes. */
  outcome: 'complete' | 'ended early' | 'bitmap mismatch';
}

export interface EncodeOptions {
  /** Compressed (the default) or uncompressed. */
  form?: 'spc' | 'spu';
  /** The ST's colours (the default) or the STE's. */
  machine?: 'st' | 'ste';
  /** 'best' (the default, or true), 'diffusion', 'ordered' or 'none' (or false), as the program's --dither. */
  dither?: 'best' | 'diffusion' | 'ordered' | 'none' | boolean;
  /** The percentage of the dithering's error that is spread, 0 to 100 (the default), as --dither-strength. */
  ditherStrength?: number;
  /** How an image of another size fits the screen: all of it inside (the default), or covering it. */
  fit?: 'contain' | 'fill';
}

/** What the bytes of a file (or its first bytes) are, by their content alone. */
export declare function identify(bytes: Bytes): Identity;

/** Decodes a whole picture file into its 320 × 200 pixels; throws an Error with the library's words for bad input. */
export declare function decode(bytes: Bytes, options?: DecodeOptions): DecodedPicture;

/** Encodes an RGBA image into a picture file, the bytes `spcconv` writes for the same image and options. */
export declare function encode(image: ImageLike, options?: EncodeOptions): Uint8Array;
