// What the encoder's parts share: the levels a reading shows, colours as
// level triples, and the colour rule as tables by column.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "spectrum512/picture.h"

namespace spectrum512 {

namespace encoding {

inline constexpr std::size_t kWidth = 320;
inline constexpr std::size_t kHeight = 200;
inline constexpr std::size_t kNumbers = 16;  // colour numbers
inline constexpr std::size_t kEntries = 48;  // palette entries of a line
inline constexpr std::size_t kBlackNumber = 15;
static_assert(kWidth == static_cast<std::size_t>(kColumns) &&
              kHeight == static_cast<std::size_t>(kRows) && kEntries == kPaletteEntries);

// A colour as three levels of 4 bits, red << 8 | green << 4 | blue: below
// 4,096 in either reading, the ST's levels being below 8.
using colour_key = std::uint16_t;
inline constexpr std::size_t kKeys = 4096;
inline constexpr colour_key kBlack = 0;

// The levels of a reading as 8-bit samples: the ST's round(v · 255 / 7),
// the STE's 17 · v.
struct level_grid {
  std::size_t count;
  std::array<std::int32_t, 16> value;
};

constexpr level_grid grid_of(colour_reading reading) {
  level_grid grid{};
  grid.count = reading == colour_reading::st ? 8 : 16;
  const auto top = static_cast<std::int32_t>(grid.count - 1);
  for (std::size_t v = 0; v < grid.count; ++v) {
    grid.value[v] = (static_cast<std::int32_t>(v) * 255 + top / 2) / top;
  }
  return grid;
}
static_assert(grid_of(colour_reading::st).value[3] == 109 &&
              grid_of(colour_reading::ste).value[5] == 85);

constexpr std::size_t red_level(colour_key key) {
  return key >> 8 & 0xFU;
}
constexpr std::size_t green_level(colour_key key) {
  return key >> 4 & 0xFU;
}
constexpr std::size_t blue_level(colour_key key) {
  return key & 0xFU;
}
constexpr colour_key make_key(std::size_t red, std::size_t green, std::size_t blue) {
  return static_cast<colour_key>(red << 8 | green << 4 | blue);
}

// The colour word that shows `key`: the ST's level is the nibble's low three
// bits; the STE's level keeps its top three bits there and its lowest bit in
// bit 3 of the nibble.
constexpr std::uint16_t word_of_key(colour_key key, colour_reading reading) {
  if (reading == colour_reading::st) return key;
  const auto nibble = [](std::size_t level) { return (level >> 1) | (level & 1U) << 3; };
  return static_cast<std::uint16_t>(nibble(red_level(key)) << 8 | nibble(green_level(key)) << 4 |
                                    nibble(blue_level(key)));
}
static_assert(word_of_key(make_key(15, 1, 2), colour_reading::ste) == 0x0F81);

// The palette (0, 1 or 2) that colour number c takes at column x.
constexpr std::size_t palette_at(std::size_t x, std::size_t c) {
  const auto x1 = static_cast<std::size_t>(palette_switch_column(static_cast<int>(c)));
  return x < x1 ? 0 : x < x1 + 160 ? 1 : 2;
}

// entry_at[x][c]: the palette entry (below 48) that colour number c shows at
// column x.
using entry_table = std::array<std::array<std::uint8_t, kNumbers>, kWidth>;
constexpr entry_table kEntryAt = [] {
  entry_table table{};
  for (std::size_t x = 0; x < kWidth; ++x) {
    for (std::size_t c = 0; c < kNumbers; ++c) {
      table[x][c] = static_cast<std::uint8_t>(kNumbers * palette_at(x, c) + c);
    }
  }
  return table;
}();

// Where an entry is shown: columns first to last − 1. Every entry is shown
// somewhere, the narrowest (colour 0 of palette 0) at column 0 alone.
struct column_span {
  std::size_t first;
  std::size_t last;
};
constexpr std::array<column_span, kEntries> kEntrySpan = [] {
  std::array<column_span, kEntries> spans{};
  for (std::size_t c = 0; c < kNumbers; ++c) {
    const auto x1 = static_cast<std::size_t>(palette_switch_column(static_cast<int>(c)));
    spans[c] = {0, x1};
    spans[kNumbers + c] = {x1, x1 + 160};
    spans[2 * kNumbers + c] = {x1 + 160, kWidth};
  }
  return spans;
}();
static_assert(kEntrySpan[0].last == 1 && kEntrySpan[47].first == 305 && kEntrySpan[47].last == 320);

// The colour number that moves on to its next palette at column x, or
// kNumbers for none: no column starts two palettes.
constexpr std::array<std::uint8_t, kWidth> kSwitchAt = [] {
  std::array<std::uint8_t, kWidth> table{};
  table.fill(static_cast<std::uint8_t>(kNumbers));
  for (std::size_t c = 0; c < kNumbers; ++c) {
    table[kEntrySpan[kNumbers + c].first] = static_cast<std::uint8_t>(c);
    table[kEntrySpan[2 * kNumbers + c].first] = static_cast<std::uint8_t>(c);
  }
  return table;
}();
constexpr bool every_switch_has_its_own_column() {
  std::size_t switches = 0;
  for (const std::uint8_t c : kSwitchAt) switches += c < kNumbers ? 1 : 0;
  return switches == 2 * kNumbers;
}
static_assert(every_switch_has_its_own_column());

}  // namespace encoding

}  // namespace spectrum512
