// Decodes a PNG file with libpng's reading side, for tests that check what a
// writer produced: the header, the palette and sBIT chunks, the chunk
// sequence, and every pixel as 8-bit red, green and blue.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace png_reader {

struct image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colour_type = 0;  // PNG_COLOR_TYPE_*
  int bit_depth = 0;
  bool has_palette = false;
  std::vector<std::array<std::uint8_t, 3>> palette;  // in file order
  // The red, green and blue entries of the sBIT chunk, when there is one.
  std::optional<std::array<std::uint8_t, 3>> significant_bits;
  std::vector<std::string> chunks;  // the type of every chunk, in file order
  std::vector<std::uint8_t> rgb;    // width * height pixels, 3 samples each, row by row
};

struct decode_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws decode_error, with libpng's reason or the fault in the chunk
// sequence, when `file` is not a complete and valid PNG.
image decode(std::string_view file);

}  // namespace png_reader
