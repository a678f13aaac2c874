// The palette section: three palettes for each of scan lines 1 to 199, each a
// 16-bit mask followed by one colour word for each of its bits 0 to 14 set.
#pragma once

#include <cstdint>

#include "portable_map/portable_map.h"

// A colour word holds red in bits 8 to 10, green in bits 4 to 6 and blue in
// bits 0 to 2; the other bits are ignored.
constexpr rgb_pixel colour_from_word(std::uint16_t word) {
  return {(word >> 8) & 7U, (word >> 4) & 7U, word & 7U};
}

// Reads the palette section into line_palettes, which start black, and leaves
// the input after the last value of scan line 199. Scan line 0 and the colours
// that a mask leaves out stay black.
void read_line_palettes(pm_input& input);
