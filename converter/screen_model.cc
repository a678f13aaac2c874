#include "converter/screen_model.h"

#include <cassert>

std::array<std::uint8_t, kScreenBytes> screen_bytes;
std::array<std::uint16_t, kScreenWords> screen_words;
std::array<std::array<rgb_pixel, kPaletteEntries>, kRows> line_palettes;

void reset_picture_tables() {
  screen_bytes.fill(0);
  screen_words.fill(0);
  for (auto& palettes : line_palettes) palettes.fill(rgb_pixel{});
}

namespace {

// Each byte of a bitplane word spread into eight 4-bit lanes, the byte's most
// significant bit (the leftmost pixel) in the lowest lane. Shifting plane p's
// spread left by p and OR-ing the four gives eight colour numbers at once.
constexpr std::array<std::uint32_t, 256> kSpreadBits = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    for (std::uint32_t pixel = 0; pixel < 8; ++pixel) {
      table[byte] |= ((byte >> (7 - pixel)) & 1U) << (4 * pixel);
    }
  }
  return table;
}();

// The colour rule for every column and colour number, so that rendering a
// pixel is two table reads.
constexpr auto kEntryByColumn = [] {
  std::array<std::array<std::uint8_t, kColoursPerPalette>, kColumns> table{};
  for (int x = 0; x < kColumns; ++x) {
    for (int c = 0; c < static_cast<int>(kColoursPerPalette); ++c) {
      table[static_cast<std::size_t>(x)][static_cast<std::size_t>(c)] =
          static_cast<std::uint8_t>(palette_entry(x, c));
    }
  }
  return table;
}();
static_assert(kEntryByColumn[0][0] == 0 && kEntryByColumn[1][0] == 16 &&
              kEntryByColumn[161][0] == 32 && kEntryByColumn[305][15] == 47);

}  // namespace

void render_row(std::size_t r, std::span<rgb_pixel, kColumns> row) {
  assert(r < kRows);
  const auto& palettes = line_palettes[r];
  const std::uint16_t* words = &screen_words[r * kWordsPerRow];
  std::size_t x = 0;
  for (std::size_t group = 0; group < kGroupsPerRow; ++group, words += kPlanes) {
    // High byte first: it holds the left half of the group.
    for (const unsigned shift : {8U, 0U}) {
      std::uint32_t colours = 0;
      for (std::size_t plane = 0; plane < kPlanes; ++plane) {
        colours |= kSpreadBits[(words[plane] >> shift) & 0xFFU] << plane;
      }
      for (std::size_t pixel = 0; pixel < 8; ++pixel, ++x, colours >>= 4) {
        // Entries are below 48 by construction of kEntryByColumn.
        row[x] = palettes[kEntryByColumn[x][colours & 0xFU]];
      }
    }
  }
}
