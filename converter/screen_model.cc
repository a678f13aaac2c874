#include "converter/screen_model.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

bool stores_ste_colours(const spectrum_picture& picture) {
  for (const auto& words : picture.line_palettes) {
    for (const std::uint16_t word : words) {
      if ((word & kSteBits) != 0) return true;
    }
  }
  return false;
}

void fill_screen_words(spectrum_picture& picture) {
  const auto& bytes = picture.screen_bytes;
  for (std::size_t i = 0; i < kScreenWords; ++i) {
    picture.screen_words[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
}

namespace {

// Where each colour number moves on to the next palette: palette 1 from its
// switch column, palette 2 from 160 columns later, in column order.
struct palette_switch {
  int column;
  std::size_t colour;
  std::size_t entry;
};

constexpr auto kPaletteSwitches = [] {
  std::array<palette_switch, 2 * kColoursPerPalette> switches{};
  for (std::size_t c = 0; c < kColoursPerPalette; ++c) {
    const int column = palette_switch_column(static_cast<int>(c));
    switches[2 * c] = {column, c, kColoursPerPalette + c};
    switches[2 * c + 1] = {column + 160, c, 2 * kColoursPerPalette + c};
  }
  std::sort(switches.begin(), switches.end(),
            [](const palette_switch& a, const palette_switch& b) { return a.column < b.column; });
  return switches;
}();
// Every switch lies inside the row and after column 0, so all are applied.
static_assert(kPaletteSwitches.front().column > 0 && kPaletteSwitches.back().column < kColumns);

}  // namespace

// The colour numbers of eight pixels at once: kSpread[p][b] places bit
// 7 − k of byte b (pixel k, leftmost first) at bit p of byte k of the result,
// so that OR-ing the spreads of the four bitplanes' bytes gives the eight
// colour numbers as bytes, in the order of the pixels in memory.
constexpr auto kSpread = [] {
  std::array<std::array<std::uint64_t, 256>, kPlanes> table{};
  for (std::size_t plane = 0; plane < kPlanes; ++plane) {
    for (std::uint64_t byte = 0; byte < 256; ++byte) {
      for (unsigned pixel = 0; pixel < 8; ++pixel) {
        const unsigned lane = std::endian::native == std::endian::little ? pixel : 7 - pixel;
        table[plane][byte] |= ((byte >> (7 - pixel)) & 1U) << (8 * lane + plane);
      }
    }
  }
  return table;
}();

// Each column applies at most one switch, so a single test per pixel finds them all.
constexpr bool at_most_one_switch_a_column() {
  for (std::size_t i = 1; i < kPaletteSwitches.size(); ++i) {
    if (kPaletteSwitches[i].column == kPaletteSwitches[i - 1].column) return false;
  }
  return true;
}
static_assert(at_most_one_switch_a_column());

void render_row(const spectrum_picture& picture, colour_reading reading, std::size_t r,
                std::span<rgb_pixel, kColumns> row) {
  assert(r < kRows);
  std::array<rgb_pixel, kPaletteEntries> palettes;
  std::transform(picture.line_palettes[r].begin(), picture.line_palettes[r].end(), palettes.begin(),
                 [reading](std::uint16_t word) { return colour_from_word(word, reading); });
  // The colour that each colour number takes at the current column.
  std::array<rgb_pixel, kColoursPerPalette> colour_of{};
  std::copy_n(palettes.begin(), kColoursPerPalette, colour_of.begin());
  std::size_t next_switch = 0;
  for (std::size_t group = 0; group < kGroupsPerRow; ++group) {
    const std::uint16_t* words = &picture.screen_words[r * kWordsPerRow + kPlanes * group];
    // The colour numbers of the group's 16 pixels, each below 16: the high
    // byte of a word holds the left eight.
    std::uint64_t left = 0;
    std::uint64_t right = 0;
    for (std::size_t plane = 0; plane < kPlanes; ++plane) {
      left |= kSpread[plane][words[plane] >> 8];
      right |= kSpread[plane][words[plane] & 0xFFU];
    }
    std::array<std::uint8_t, kPixelsPerGroup> numbers;
    std::memcpy(numbers.data(), &left, sizeof left);
    std::memcpy(numbers.data() + sizeof left, &right, sizeof right);
    for (std::size_t k = 0; k < kPixelsPerGroup; ++k) {
      const std::size_t x = kPixelsPerGroup * group + k;
      if (next_switch < kPaletteSwitches.size() &&
          static_cast<std::size_t>(kPaletteSwitches[next_switch].column) == x) {
        const palette_switch& change = kPaletteSwitches[next_switch++];
        colour_of[change.colour] = palettes[change.entry];
      }
      row[x] = colour_of[numbers[k]];
    }
  }
}
