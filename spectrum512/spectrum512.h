/* spectrum512.h: Spectrum 512 pictures of the Atari ST, read and written.
 *
 * Spectrum 512 was a paint program for the Atari ST that showed up to 512
 * colours at once by reloading the palette while the screen was drawn. Its
 * pictures come in two forms of one screen: compressed (.spc) and
 * uncompressed (.spu).
 *
 * THE SCREEN
 *   320 x 200 pixels in four bitplanes, as the ST's low resolution holds
 *   them: 32,000 bytes, 160 a scan line. A scan line is 20 groups of 16
 *   pixels; a group is one 16-bit word of each of bitplanes 0 to 3, in that
 *   order, each high byte first, and the leftmost pixel of the group is the
 *   top bit of each word. A pixel's colour number (0 to 15) takes bit p from
 *   bitplane p. Scan line 0 is never part of the picture: it shows black.
 *
 * THE COLOUR RULE
 *   Every scan line has three palettes of 16 colours, 48 entries: entry
 *   16 p + k is colour k of palette p. Colour number c at column x takes its
 *   colour from palette 0 left of column x1, from palette 1 from x1 on and
 *   from palette 2 from x1 + 160 on, where x1 = 10 c + 1 for an even c and
 *   10 c - 5 for an odd one. A scan line can so show 48 colours, though any
 *   one column can show only 16.
 *
 * COLOUR WORDS
 *   16 bits: red in bits 8 to 11, green in 4 to 7, blue in 0 to 3; bits 12
 *   to 15 mean nothing. The ST shows three bits a channel, the low three of
 *   the nibble n: level n & 7, 0 to 7. The STE, its successor, added bit 3
 *   of the nibble as a new least significant bit, so that pictures made for
 *   the ST look the same on it: level ((n & 7) << 1) | (n >> 3 & 1), 0 to 15.
 *   These are the two readings. As 8-bit samples the ST's levels are
 *   round(v * 255 / 7) (0, 36, 73, 109, 146, 182, 219, 255) and the STE's
 *   v * 17. A picture stores STE colours when a colour word it stores has a
 *   bit of 0x0888 set.
 *
 * THE COMPRESSED FORM (.spc); every value is big-endian
 *   offset  0  "SP"
 *           2  two reserved bytes, ignored
 *           4  bitmap_size, signed 32 bits: how many input bytes the bitmap
 *              section is counted over
 *           8  palette_size, signed 32 bits: ignored; the palette section is
 *              read by its structure
 *          12  the bitmap section, then the palette section from the first
 *              byte the bitmap section did not use; anything after it is
 *              never read
 *   The bitmap section holds scan lines 1 to 199 of bitplanes 0, 1, 2 and 3,
 *   one plane after another (7,960 bytes each, 20 words a line; 31,840 in
 *   all), run-length encoded as one stream of records that may cross from
 *   one plane to the next. A header byte of 0x00 to 0x7F, h, is followed by
 *   h + 1 literal bytes; one of 0x80 to 0xFF, taken as a negative h, by one
 *   byte that is repeated 2 - h times (3 to 130). Records are read while
 *   fewer than bitmap_size bytes are counted. A header byte that brings the
 *   count to bitmap_size is counted and ignored: writers pad a section of
 *   odd length with one, so that the palettes start on a word boundary. A
 *   literal is always read whole, even past bitmap_size.
 *   The palette section holds, for scan lines 1 to 199 and palettes 0 to 2
 *   in that order, a 16-bit mask followed by one colour word for each of
 *   its bits 0 to 14 that is set, for colours 0 to 14 in order. Bit 15 names
 *   nothing: colour 15 of every palette is never stored and shows black, as
 *   does every colour a mask leaves out.
 *
 * THE UNCOMPRESSED FORM (.spu): 51,104 bytes with no signature
 *   The 32,000 screen bytes (scan line 0 unused: zeros, or text such as
 *   "5BIT"), then for scan lines 1 to 199 all 48 colour words, colour 15
 *   included. File transfers of the period padded files to whole blocks of
 *   128 bytes: 1 to 96 bytes after the picture that are all 0x00 or all
 *   0x1A are that padding. An input that starts with "SP" is the compressed
 *   form; any other of another length is not a Spectrum picture.
 *
 * INPUT CUT SHORT, AND DAMAGE
 *   A compressed picture cut short reads on as if its bitmap section went on
 *   with bytes of 0xFF (a header byte there is a repeat of three 0xFF) and
 *   its palette section with masks and colour words of 0; whatever
 *   bitmap_size claims, decoding takes bounded time. A bitmap section that
 *   does not unpack to exactly 31,840 bytes, with its last record ending at
 *   bitmap_size (or one byte before an even one, the padding above), is
 *   decoded as its records say: unpacked bytes past the screen are dropped,
 *   and places no record reaches stay colour number 0. Every such picture is
 *   decoded, and its outcome says what was wrong.
 *
 * THE API
 *   Every function that can fail returns a status: SPECTRUM512_OK (0) or one
 *   of the codes below, whose text spectrum512_status_text gives. Nothing is
 *   printed, nothing ends the process, and no function keeps global state:
 *   distinct pictures may be used in distinct threads at once, and one
 *   picture may be read (rendered, written) from several threads at once.
 *   A picture is made by spectrum512_decode, spectrum512_create or
 *   spectrum512_encode and lives until spectrum512_free; every other buffer
 *   belongs to the caller, is only used during the call, and is given with
 *   its size, which the library checks. The library touches no process
 *   state: no signals, no umask, no file descriptors.
 *
 * VERSIONS AND THE ABI
 *   SPECTRUM512_VERSION_MAJOR, _MINOR and _PATCH below are the version of
 *   the whole project, the library and the spcconv program alike; the build
 *   reads them from this header and nowhere else. The shared library is
 *   libspectrum512.so.1: its SONAME's number is the ABI's and changes only
 *   when a call or a struct changes so that programs built against the old
 *   header would break. Until then, within .so.1:
 *   - every call keeps its name, arguments and meaning; new calls and new
 *     enum values are only ever added, and a number once given (a status,
 *     a form, a reading, a layout, an option) is never given another
 *     meaning;
 *   - the structs a caller fills or reads (spectrum512_decode_info,
 *     spectrum512_identity, spectrum512_encode_options) keep their layout;
 *     what encoding learns to do later comes as a new option of the
 *     encoder handle, whose layout the caller never sees, set by a new
 *     number through spectrum512_encoder_set;
 *   - values go in and out as plain ints, so that every compiler and
 *     foreign-function interface sees the same layout.
 *   A program can compare spectrum512_version() with SPECTRUM512_VERSION to
 *   learn whether the library it runs on is at least the one it was built
 *   against: a call that is newer than the running library is not there.
 */
#ifndef SPECTRUM512_H
#define SPECTRUM512_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) && defined(SPECTRUM512_BUILDING)
#define SPECTRUM512_API __attribute__((visibility("default")))
#else
#define SPECTRUM512_API
#endif

#define SPECTRUM512_VERSION_MAJOR 1
#define SPECTRUM512_VERSION_MINOR 3
#define SPECTRUM512_VERSION_PATCH 0
/* MAJOR * 10000 + MINOR * 100 + PATCH, as spectrum512_version returns. */
#define SPECTRUM512_VERSION \
  (SPECTRUM512_VERSION_MAJOR * 10000 + SPECTRUM512_VERSION_MINOR * 100 + SPECTRUM512_VERSION_PATCH)

#define SPECTRUM512_WIDTH 320
#define SPECTRUM512_HEIGHT 200
/* Bytes of one rendered row and of a whole rendered picture: 8-bit red,
   green and blue a pixel, left to right, top to bottom. */
#define SPECTRUM512_ROW_BYTES (SPECTRUM512_WIDTH * 3)
#define SPECTRUM512_RGB_BYTES (SPECTRUM512_ROW_BYTES * SPECTRUM512_HEIGHT)
/* The colour numbers of a picture, one byte a pixel; its colour words,
   48 a scan line for all 200 (scan line 0 is black whatever it holds). */
#define SPECTRUM512_PIXELS (SPECTRUM512_WIDTH * SPECTRUM512_HEIGHT)
#define SPECTRUM512_COLOUR_WORDS (48 * SPECTRUM512_HEIGHT)
#define SPECTRUM512_SCREEN_BYTES 32000
#define SPECTRUM512_UNCOMPRESSED_BYTES 51104
/* The same padded by a file transfer to a whole block of 128 bytes. */
#define SPECTRUM512_LONGEST_UNCOMPRESSED 51200
/* No file that spectrum512_write makes is longer, in either form. */
#define SPECTRUM512_LONGEST_FILE 51206
/* The most pixels an image to encode may have (8,192 x 8,192). */
#define SPECTRUM512_LARGEST_IMAGE 67108864

typedef enum spectrum512_status {
  SPECTRUM512_OK = 0,
  /* The bytes are neither form: no "SP" signature, and not the length of
     the uncompressed form. */
  SPECTRUM512_NOT_A_PICTURE = 1,
  SPECTRUM512_OUT_OF_MEMORY = 2,
  /* A null pointer where one is needed, an unknown reading, form or
     option, a row past the picture, a colour number above 15, a size of 0. */
  SPECTRUM512_INVALID_ARGUMENT = 3,
  /* A caller's buffer is smaller than the call needs. */
  SPECTRUM512_BUFFER_TOO_SMALL = 4,
  /* An image to encode is larger than SPECTRUM512_LARGEST_IMAGE pixels. */
  SPECTRUM512_IMAGE_TOO_LARGE = 5
} spectrum512_status;

typedef enum spectrum512_form {
  SPECTRUM512_COMPRESSED = 0,
  SPECTRUM512_UNCOMPRESSED = 1
} spectrum512_form;

/* What the first bytes of a file are, as spectrum512_identify says. */
typedef enum spectrum512_kind {
  SPECTRUM512_KIND_COMPRESSED = 0,   /* equal to SPECTRUM512_COMPRESSED */
  SPECTRUM512_KIND_UNCOMPRESSED = 1, /* equal to SPECTRUM512_UNCOMPRESSED */
  SPECTRUM512_KIND_NOT_A_PICTURE = 2,
  /* Too few bytes to tell: a longer file that starts so could be a
     picture. */
  SPECTRUM512_KIND_NEED_MORE = 3
} spectrum512_kind;

/* How a decoded picture came out. */
typedef enum spectrum512_outcome {
  SPECTRUM512_COMPLETE = 0,
  /* The input ended before the picture did; what was missing reads as
     above. */
  SPECTRUM512_ENDED_EARLY = 1,
  /* A compressed picture whose bitmap section does not unpack to one
     screen exactly at bitmap_size: damaged, or of another kind that shares
     the signature. */
  SPECTRUM512_BITMAP_MISMATCH = 2
} spectrum512_outcome;

typedef enum spectrum512_reading { SPECTRUM512_ST = 0, SPECTRUM512_STE = 1 } spectrum512_reading;

typedef struct spectrum512_picture spectrum512_picture;

/* What a decode found besides the picture. Readings, forms and outcomes go
   in and out of the library as plain ints, so that every compiler and
   foreign-function interface sees the same layout. */
typedef struct spectrum512_decode_info {
  int form;    /* a spectrum512_form */
  int outcome; /* a spectrum512_outcome */
} spectrum512_decode_info;

/* What identification found. */
typedef struct spectrum512_identity {
  int kind; /* a spectrum512_kind */
  /* As spectrum512_readable_length: the most bytes of the file decoding can
     read; bytes past it need not be kept. */
  size_t readable;
} spectrum512_identity;

/* The version of the library that is running, as SPECTRUM512_VERSION. */
SPECTRUM512_API unsigned spectrum512_version(void);

/* A static text for a status, such as "not a Spectrum picture"; for an
   unknown code, "unknown status". */
SPECTRUM512_API const char* spectrum512_status_text(int status);

/* Decodes the whole file of `size` bytes at `data` into a new picture,
   stored at *picture (null on failure). `info`, when not null, receives the
   form and the outcome. SPECTRUM512_NOT_A_PICTURE when the bytes are
   neither form. `data` may be null when `size` is 0. */
SPECTRUM512_API int spectrum512_decode(const void* data, size_t size, spectrum512_picture** picture,
                                       spectrum512_decode_info* info);

/* For a caller handed a file in pieces: the most bytes of it that
   spectrum512_decode can read, as far as its first `length` bytes at
   `start` tell. Until they hold the compressed form's "SP" and bitmap_size
   (8 bytes), more may be needed, and the figure may grow as they come. No
   uncompressed picture is longer; of a compressed one, no byte past it is
   read, so decoding that many bytes gives what decoding the whole file
   gives, and the rest need not be kept. `start` may be null when `length`
   is 0. */
SPECTRUM512_API size_t spectrum512_readable_length(const void* start, size_t length);

/* Tells what the `size` bytes at `data`, the start of a file or all of
   it, are, by their content alone (a file's name says nothing): a file
   that starts with "SP" is the compressed form; one of 51,104 bytes, or of
   51,105 to 51,200 whose bytes past 51,104 are all 0x00 or all 0x1A, the
   uncompressed form; a shorter one needs more bytes to tell; anything else
   is not a picture. For a whole file, spectrum512_decode succeeds exactly
   when the kind is one of the two forms (NEED_MORE then means: not a
   picture). A caller reading a file in pieces keeps reading until it has
   identity->readable bytes or the file ends, and asks again, as the figure
   grows once bitmap_size has arrived. SPECTRUM512_INVALID_ARGUMENT for a
   null `identity`, or a null `data` with `size` above 0. */
SPECTRUM512_API int spectrum512_identify(const void* data, size_t size,
                                         spectrum512_identity* identity);

/* A new picture with every colour number 0 and every colour word 0: black
   in either reading. */
SPECTRUM512_API int spectrum512_create(spectrum512_picture** picture);

/* Gives a picture back; null is allowed. */
SPECTRUM512_API void spectrum512_free(spectrum512_picture* picture);

/* The reading (a spectrum512_reading) a picture is shown in unless the user
   asks for another: the STE's when it stores STE colours, so that it looks
   as it was made to look, the ST's otherwise. */
SPECTRUM512_API int spectrum512_default_reading(const spectrum512_picture* picture);

/* The whole picture as 8-bit RGB in `reading`, a spectrum512_reading:
   SPECTRUM512_RGB_BYTES bytes at `rgb`, whose size is `size`. */
SPECTRUM512_API int spectrum512_render(const spectrum512_picture* picture, int reading,
                                       uint8_t* rgb, size_t size);

/* Scan line `row` (0 to 199) alone: SPECTRUM512_ROW_BYTES bytes. */
SPECTRUM512_API int spectrum512_render_row(const spectrum512_picture* picture, int reading,
                                           unsigned row, uint8_t* rgb, size_t size);

/* How spectrum512_render_into lays out a pixel. */
typedef enum spectrum512_layout {
  SPECTRUM512_LAYOUT_RGB = 0, /* 3 bytes a pixel: red, green, blue */
  /* 4 bytes a pixel: red, green, blue, 255 (a canvas's ImageData, a
     GdkPixbuf with alpha, QImage::Format_RGBA8888) */
  SPECTRUM512_LAYOUT_RGBA = 1
} spectrum512_layout;

/* Renders the whole picture in `reading` (SPECTRUM512_ST or
   SPECTRUM512_STE) into `pixels`, laid out as `layout` (a
   spectrum512_layout), row r at pixels + r * stride; `size` is the
   buffer's length in bytes. SPECTRUM512_INVALID_ARGUMENT when `stride` is
   less than a row's bytes (320 x 3 or 320 x 4) or an argument is unknown
   or null; SPECTRUM512_BUFFER_TOO_SMALL when `size` is less than
   199 * stride + a row's bytes. Bytes between rows are left as they are. */
SPECTRUM512_API int spectrum512_render_into(const spectrum512_picture* picture, int reading,
                                            int layout, uint8_t* pixels, size_t stride,
                                            size_t size);

/* The colour number of every pixel, SPECTRUM512_PIXELS bytes row by row,
   and the colour words of every scan line, SPECTRUM512_COLOUR_WORDS
   entries (scan line r's 48 words at 48 r). Setting colour numbers above
   15 is SPECTRUM512_INVALID_ARGUMENT and changes nothing. Scan line 0
   holds no picture: what is set there is dropped, and it reads back as 0. */
SPECTRUM512_API int spectrum512_get_colour_numbers(const spectrum512_picture* picture,
                                                   uint8_t* numbers, size_t size);
SPECTRUM512_API int spectrum512_set_colour_numbers(spectrum512_picture* picture,
                                                   const uint8_t* numbers, size_t size);
SPECTRUM512_API int spectrum512_get_colour_words(const spectrum512_picture* picture,
                                                 uint16_t* words, size_t count);
SPECTRUM512_API int spectrum512_set_colour_words(spectrum512_picture* picture,
                                                 const uint16_t* words, size_t count);

/* Writes the picture as a file of `form`, a spectrum512_form, into `file`,
   `capacity` bytes;
   *written receives its length. SPECTRUM512_LONGEST_FILE bytes are always
   enough. The compressed form's bitmap section is the shortest its records
   allow; that form cannot store colour 15 of a palette, which reads back
   as 0, black. */
SPECTRUM512_API int spectrum512_write(const spectrum512_picture* picture, int form, uint8_t* file,
                                      size_t capacity, size_t* written);

/* How an encoder dithers; 0 is the default. */
typedef enum spectrum512_dither {
  /* Error diffusion refined by a search that lowers the error as the eye
     sees it. */
  SPECTRUM512_DITHER_BEST = 0,
  SPECTRUM512_DITHER = SPECTRUM512_DITHER_BEST,
  /* Every pixel the nearest colour its column allows. */
  SPECTRUM512_DITHER_NONE = 1,
  SPECTRUM512_NO_DITHER = SPECTRUM512_DITHER_NONE,
  /* Error diffusion alone, and an ordered dither: named here so that their
     numbers are fixed; this version refuses them with
     SPECTRUM512_INVALID_ARGUMENT. */
  SPECTRUM512_DITHER_DIFFUSION = 2,
  SPECTRUM512_DITHER_ORDERED = 3
} spectrum512_dither;

typedef enum spectrum512_fit {
  /* All of the image inside the screen, with black bars where the shapes
     differ. */
  SPECTRUM512_FIT_CONTAIN = 0,
  /* The whole screen covered, with what lies outside cut off evenly. */
  SPECTRUM512_FIT_FILL = 1
} spectrum512_fit;

/* spectrum512_encode's settings; all zero is every default. Its layout is
   fixed: newer settings are the encoder handle's options alone. */
typedef struct spectrum512_encode_options {
  int reading; /* SPECTRUM512_ST (3 bits a channel) or SPECTRUM512_STE (4) */
  int dither;  /* a spectrum512_dither */
  /* The form the picture will be written in: SPECTRUM512_COMPRESSED keeps
     to 15 colours a palette and colour 15 black, SPECTRUM512_UNCOMPRESSED
     uses all 48 entries of a scan line. */
  int form;
  int fit; /* a spectrum512_fit, for an image of another size than 320 x 200 */
} spectrum512_encode_options;

/* Encodes `width` x `height` pixels of 8-bit red, green and blue at `rgb`,
   `stride` bytes from the start of one row to the next, into a new picture
   stored at *picture (null on failure); `options` may be null for the
   defaults. SPECTRUM512_IMAGE_TOO_LARGE past SPECTRUM512_LARGEST_IMAGE
   pixels; SPECTRUM512_INVALID_ARGUMENT for a side of 0 or a stride shorter
   than a row. Takes up to a second for a dithered picture. */
SPECTRUM512_API int spectrum512_encode(const uint8_t* rgb, unsigned width, unsigned height,
                                       size_t stride, const spectrum512_encode_options* options,
                                       spectrum512_picture** picture);

/* An encoder's settings, behind a handle whose layout callers never see,
   so that settings can be added without changing the ABI: each is an int
   set by its number, and a new one only ever gets a new number. One
   encoder may encode many images, from several threads at once as long as
   none sets an option meanwhile. */
typedef struct spectrum512_encoder spectrum512_encoder;

typedef enum spectrum512_encode_option {
  /* SPECTRUM512_ST (the default) or SPECTRUM512_STE */
  SPECTRUM512_OPTION_READING = 1,
  /* a spectrum512_dither (the default SPECTRUM512_DITHER_BEST) */
  SPECTRUM512_OPTION_DITHER = 2,
  /* SPECTRUM512_COMPRESSED (the default) or SPECTRUM512_UNCOMPRESSED, as
     in spectrum512_encode_options */
  SPECTRUM512_OPTION_FORM = 3,
  /* a spectrum512_fit (the default SPECTRUM512_FIT_CONTAIN) */
  SPECTRUM512_OPTION_FIT = 4,
  /* 0 to 100 percent of the error that dithering spreads (the default
     100); this version accepts 100 alone */
  SPECTRUM512_OPTION_DITHER_STRENGTH = 5
} spectrum512_encode_option;

/* A new encoder with every default, stored at *encoder (null on
   failure). */
SPECTRUM512_API int spectrum512_encoder_create(spectrum512_encoder** encoder);

/* Gives an encoder back; null is allowed. */
SPECTRUM512_API void spectrum512_encoder_free(spectrum512_encoder* encoder);

/* Sets `option`, a spectrum512_encode_option, to `value`.
   SPECTRUM512_INVALID_ARGUMENT for a null encoder, an unknown option or a
   value the option does not take; nothing changes then. */
SPECTRUM512_API int spectrum512_encoder_set(spectrum512_encoder* encoder, int option, int value);

/* As spectrum512_encode, with the encoder's settings. */
SPECTRUM512_API int spectrum512_encoder_encode(const spectrum512_encoder* encoder,
                                               const uint8_t* rgb, unsigned width, unsigned height,
                                               size_t stride, spectrum512_picture** picture);

#ifdef __cplusplus
}
#endif

#endif
