#include "converter/palette_reader.h"

#include <algorithm>
#include <bit>
#include <span>

#include "converter/screen_model.h"

namespace {

// Colour 15 of a palette is never stored: bit 15 of the mask is ignored.
constexpr std::size_t kStoredColours = kColoursPerPalette - 1;
constexpr std::uint16_t kStoredMask = (1U << kStoredColours) - 1;
// The most a palette takes: its mask and fifteen colour words.
constexpr std::size_t kLongestPalette = 2 * (1 + kStoredColours);

// One palette read value by value through the stream, which handles an input
// that ends part-way: a value cut short reads as 0.
void read_palette_by_value(pm_input& input, rgb_pixel* palette) {
  std::uint16_t mask = 0;
  pm_readbigshort(input, &mask);
  for (std::size_t k = 0; k < kStoredColours; ++k) {
    if (((mask >> k) & 1U) == 0) continue;
    std::uint16_t word = 0;
    pm_readbigshort(input, &word);
    palette[k] = colour_from_word(word);
  }
}

// The same palette from bytes that are known to hold all of it, so that no
// value needs its own end-of-input check; returns how many bytes it took. The
// set bits are visited from the lowest up, the order of the colour words. A
// colour word's high byte holds red in its bits 0 to 2 and its low byte green
// and blue, so the word itself is never put together.
std::size_t read_palette_from(std::span<const std::uint8_t, kLongestPalette> bytes,
                              rgb_pixel* palette) {
  std::uint32_t mask = (std::uint32_t{bytes[0]} << 8 | bytes[1]) & kStoredMask;
  // At most kStoredColours bits are set, so `used` stays within the span.
  std::size_t used = 2;
  for (; mask != 0; mask &= mask - 1, used += 2) {
    const std::uint8_t high = bytes[used];
    const std::uint8_t low = bytes[used + 1];
    const auto k = static_cast<unsigned>(std::countr_zero(mask));  // below kStoredColours
    palette[k] = {high & 7U, (low >> 4) & 7U, low & 7U};
  }
  return used;
}

}  // namespace

void read_line_palettes(pm_input& input) {
  line_palettes[0].fill(rgb_pixel{});
  for (std::size_t r = 1; r < kRows; ++r) {
    for (std::size_t p = 0; p < kPalettesPerRow; ++p) {
      rgb_pixel* palette = &line_palettes[r][p * kColoursPerPalette];
      std::fill_n(palette, kColoursPerPalette, rgb_pixel{});
      const std::span<const std::uint8_t> ahead = input.buffered();
      if (ahead.size() >= kLongestPalette) {
        input.consume(read_palette_from(ahead.first<kLongestPalette>(), palette));
      } else {
        read_palette_by_value(input, palette);
      }
    }
  }
}
