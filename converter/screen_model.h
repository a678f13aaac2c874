// The picture as the Atari ST low-resolution screen holds it, the palettes of
// every scan line, and the colour rule that turns the two into RGB pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "portable_map/portable_map.h"

inline constexpr int kColumns = 320;
inline constexpr int kRows = 200;
inline constexpr std::uint32_t kMaxSample = 7;  // three bits per colour channel

inline constexpr std::size_t kPlanes = 4;
inline constexpr std::size_t kPixelsPerGroup = 16;  // one word of each bitplane
inline constexpr std::size_t kGroupsPerRow = kColumns / kPixelsPerGroup;
inline constexpr std::size_t kBytesPerRow = kGroupsPerRow * kPlanes * 2;
inline constexpr std::size_t kWordsPerRow = kBytesPerRow / 2;
inline constexpr std::size_t kScreenBytes = kBytesPerRow * kRows;
inline constexpr std::size_t kScreenWords = kScreenBytes / 2;
static_assert(kBytesPerRow == 160 && kScreenBytes == 32000);

inline constexpr std::size_t kColoursPerPalette = 16;
inline constexpr std::size_t kPalettesPerRow = 3;
inline constexpr std::size_t kPaletteEntries = kColoursPerPalette * kPalettesPerRow;

// Scan line r occupies bytes 160·r to 160·r + 159; group g of a line is the
// four bitplane words at byte 8·g of it, each high byte first.
extern std::array<std::uint8_t, kScreenBytes> screen_bytes;
// Word i is screen_bytes[2i] · 256 + screen_bytes[2i + 1].
extern std::array<std::uint16_t, kScreenWords> screen_words;
// Entry 16·p + k of row r is colour k of palette p of scan line r.
extern std::array<std::array<rgb_pixel, kPaletteEntries>, kRows> line_palettes;

// Zeroes the three tables, as they are when the program starts; every run
// begins with this, so the decoders write only what the input holds.
void reset_picture_tables();

// The column from which colour number c is taken from palette 1; palette 2
// begins 160 columns further on.
constexpr int palette_switch_column(int c) {
  return c % 2 == 0 ? 10 * c + 1 : 10 * c - 5;
}

// Assembles every word of screen_words from screen_bytes.
void fill_screen_words();

// Fills `row` with the colours of scan line r (0 to 199).
void render_row(std::size_t r, std::span<rgb_pixel, kColumns> row);
