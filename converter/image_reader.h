// The images the command line encodes into Spectrum pictures: PNG of any bit
// depth and colour type, through libpng, and binary PPM and PGM of any
// maximum value. Each becomes 8-bit red, green and blue, row by row, with
// transparency laid over black. Errors come back as values with a few words
// of reason; the caller names the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "portable_map/byte_source.h"
#include "spectrum512/resample.h"

enum class image_kind { none, png, pnm };

// What a file's first bytes say it is: PNG's signature, or "P5" or "P6"
// (binary PGM and PPM) and a space. The bytes looked at are put back.
image_kind sniff_image(byte_source& input);

// The largest image read, in pixels: 2^25 (8,192 × 4,096, or a
// 33-megapixel photograph). A header that claims more is refused at once,
// and nothing is allocated for what a header claims before the data comes:
// every buffer grows with the bytes read (a PPM row too), so a short file
// costs little whatever its header says. Rows go to the caller as they
// come; only an interlaced PNG is kept whole until its last pass, as RGB
// (about 100 MB for the largest image). libpng keeps no text or other
// ancillary chunk (only a palette's transparency), and what it holds
// besides is bounded: its two working rows of at most a million pixels, in
// a budget of 24 MB, and one row of this reader's. (The same 1,000,000
// pixels a side that libpng takes by default.)
inline constexpr std::uint64_t kLargestImage = std::uint64_t{1} << 25;

struct rgb_image {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> rgb;  // width × height × 3, row by row
};

enum class image_status {
  ok,
  too_large,  // more than kLargestImage pixels, or a side PNG does not allow
  damaged,    // not a whole, valid image: `reason` says what is wrong
  out_of_memory,
};

struct image_result {
  image_status status = image_status::ok;
  rgb_image image;
  std::string reason;  // for damaged and too_large: a few words, no file name
};

// Takes an image's rows as they are read, in order from the top.
class image_rows {
 public:
  virtual ~image_rows() = default;
  // The image's size, once its header is read and accepted.
  virtual bool begin(std::size_t width, std::size_t height) noexcept = 0;
  // The next row: width × 3 samples, red, green and blue.
  virtual bool row(std::span<const std::uint8_t> rgb) noexcept = 0;
  // Either returns false when it has no memory for what it was given, which
  // stops the read with out_of_memory.
};

// Reads the image of `kind` (png or pnm) from `input`, handing each row to
// `rows` as it comes; the result's image stays empty.
image_result read_image_rows(byte_source& input, image_kind kind, image_rows& rows);

// Reads the whole image of `kind` (png or pnm) from `input`.
image_result read_image(byte_source& input, image_kind kind);

// Reads the image of `kind` from `input` fitted to the screen as the
// encoder fits it (fit_image), row by row as they come, so that no whole
// image is kept: the screen's 320 × 200 pixels go to `screen`.
image_result read_image_fitted(byte_source& input, image_kind kind, spectrum512::fit_mode mode,
                               std::span<std::uint8_t, spectrum512::kEncodeSamples> screen);
