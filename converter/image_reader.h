// The images the command line encodes into Spectrum pictures: PNG of any bit
// depth and colour type, through libpng, and binary PPM and PGM of any
// maximum value. Each becomes 8-bit red, green and blue, row by row, with
// transparency laid over black. Errors come back as values with a few words
// of reason; the caller names the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "spectrum512/byte_source.h"

enum class image_kind { none, png, pnm };

// What a file's first bytes say it is: PNG's signature, or "P5" or "P6"
// (binary PGM and PPM) and a space. The bytes looked at are put back.
image_kind sniff_image(spectrum512::byte_source& input);

// The largest image read, in pixels: 2^25 (8,192 × 4,096, or a
// 33-megapixel photograph). A header that claims more is refused before
// anything is allocated, so that memory stays bounded whatever a file
// claims: at most 4 bytes a pixel while a PNG with transparency is read,
// about 130 MB for the largest image, and what fitting it needs.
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

// Reads the whole image of `kind` (png or pnm) from `input`.
image_result read_image(spectrum512::byte_source& input, image_kind kind);
