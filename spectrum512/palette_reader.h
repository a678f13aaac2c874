// The palette section of the compressed form: three palettes for each of
// scan lines 1 to 199, each a 16-bit mask followed by one colour word for
// each of its bits 0 to 14 set.
#pragma once

#include <cstddef>

#include "spectrum512/memory_reader.h"
#include "spectrum512/picture.h"

namespace spectrum512 {

// Colour 15 of a palette is never stored: bit 15 of the mask is ignored.
inline constexpr std::size_t kStoredColours = kColoursPerPalette - 1;
// Every mask with all 15 bits set: the longest section there can be.
inline constexpr std::size_t kLongestPaletteSection =
    (kRows - 1) * kPalettesPerRow * (1 + kStoredColours) * 2;
static_assert(kLongestPaletteSection == 19104);

// Reads the palette section into the picture's line_palettes, which start
// zero, and leaves the input after the last value of scan line 199. Scan line
// 0, the colours that a mask leaves out and colour 15 of every palette (bit
// 15 of a mask names no stored word) stay 0, which is black.
void read_line_palettes(memory_reader& input, spectrum_picture& picture);

}  // namespace spectrum512
