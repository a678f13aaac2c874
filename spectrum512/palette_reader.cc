#include "spectrum512/palette_reader.h"

namespace spectrum512 {

void read_line_palettes(memory_reader& input, spectrum_picture& picture) {
  for (std::size_t r = 1; r < kRows; ++r) {
    for (std::size_t p = 0; p < kPalettesPerRow; ++p) {
      // A value cut short by the end of input reads as 0.
      std::uint16_t mask = 0;
      read_big16(input, &mask);
      for (std::size_t k = 0; k < kStoredColours; ++k) {
        if (((mask >> k) & 1U) == 0) continue;
        std::uint16_t word = 0;
        read_big16(input, &word);
        picture.line_palettes[r][p * kColoursPerPalette + k] = word;
      }
    }
  }
}

}  // namespace spectrum512
