// Approximating the scan lines that no exact fit shows: each line's
// palettes and its pixels' colour numbers, chosen together.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "spectrum512/encode_exact.h"
#include "spectrum512/encode_grid.h"

namespace spectrum512 {

namespace encoding {

// The picture as the encoder builds it: the colour of every entry and the
// colour number of every pixel. A line marked settled (line 0, and every
// line shown exactly) is left as it is.
struct screen_fit {
  std::array<bool, kHeight> settled{};
  std::array<line_entries, kHeight> entries{};
  std::array<std::array<std::uint8_t, kWidth>, kHeight> numbers{};
};

inline constexpr std::size_t kSamples = kWidth * kHeight * 3;

struct approximation {
  level_grid grid;
  // Colour 15 of every palette is black and stays so (the compressed form).
  bool black_fixed;
  // Dithered: the error is weighed as the eye sees it, through a Gaussian
  // of one pixel; undithered, pixel by pixel.
  bool dither;
};

// Fills every line that is not settled. Every entry of those lines ends up
// with a colour (none is kUnused), and every pixel's number is one whose
// entry at its column holds the colour chosen for it.
void approximate(std::span<const std::uint8_t, kSamples> rgb, const approximation& how,
                 screen_fit& fit);

}  // namespace encoding

}  // namespace spectrum512
