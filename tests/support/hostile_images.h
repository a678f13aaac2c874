// Small files whose headers claim far more than their bytes hold, or whose
// chunks would cost far more memory than their size, for the image reader's
// bounds: built byte by byte from the formats' descriptions (PNG's chunks
// with zlib's deflate and CRC), so that no writer's limits shape them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

using bytes = std::vector<std::uint8_t>;

struct image_file {
  std::string name;  // a file name for it, with its suffix
  bytes file;
};

// A binary PPM header claiming one row of 2^25 16-bit pixels (about 200 MB
// of samples), followed by a kilobyte of them.
bytes wide_ppm();
// The same for PGM.
bytes wide_pgm();
// An interlaced 8-bit RGBA PNG claiming 8,192 × 4,096 pixels, whose image
// data stops after a few rows of its first pass: under a hundred bytes.
bytes interlaced_png_claim();
// A 1 × 1 RGB PNG (the pixel 10, 20, 30) with `chunks` zTXt chunks before
// its image data, each of which inflates to `text_bytes` bytes.
bytes png_with_text(std::size_t chunks, std::size_t text_bytes);

// Each of the above, named, as bench/make_hostile_images writes them.
std::vector<image_file> every_image();

}  // namespace hostile
