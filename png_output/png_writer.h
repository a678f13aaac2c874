// PNG output through libpng, for any image of rgb_pixel samples up to 255.
//
// Samples are widened to 8 bits by rounding v * 255 / maxval, so that every
// level keeps its exact place between black and full intensity; when maxval is
// 2^k - 1 with k below 8, an sBIT chunk records the k bits the image really
// has. An image of at most 256 colours is written with a palette, sorted by
// colour, at the smallest bit depth that holds it; any other as 8-bit RGB.
// Nothing depends on the time, the machine or the run: the same pixels always
// give the same bytes (for a given zlib, which a static build fixes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "portable_map/portable_map.h"

// Why no file could be made, in the words a user is shown: "error writing
// output: REASON" when libpng or zlib fails, "out of memory", or a plain
// description when the arguments do not describe an image. The text is kept
// in the object itself, so that reporting a lack of memory needs none.
class png_write_error : public std::exception {
 public:
  // Longer texts are cut; libpng's reasons are a line or two.
  static constexpr std::size_t kLongestText = 511;

  explicit png_write_error(std::string_view text) noexcept;
  const char* what() const noexcept override { return text_.data(); }

 private:
  std::array<char, kLongestText + 1> text_{};
};

// Fills row r (0 to rows − 1) of the image, `columns` pixels.
using png_row_filler = std::function<void(std::size_t r, std::span<rgb_pixel> row)>;

// The whole PNG file of an image of columns x rows pixels, samples 0 to
// maxval (1 to 255), made one row at a time by `fill_row`. Only the 8-bit
// samples are kept, not the rows, which keeps the memory a run touches small.
// Throws png_write_error, "out of memory" also when `fill_row` runs out;
// anything else `fill_row` throws passes through.
std::string png_encode(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                       const png_row_filler& fill_row);
