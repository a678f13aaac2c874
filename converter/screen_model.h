// The picture as the Atari ST low-resolution screen holds it, the colour
// words of every scan line's three palettes as they were stored, the two ways
// of reading a colour word, and the colour rule that turns them into pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "portable_map/portable_map.h"

inline constexpr int kColumns = 320;
inline constexpr int kRows = 200;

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

// One decoded picture. It starts all zero: a screen of colour number 0 and
// colour words of 0, which are black in either reading, so whatever a
// reader does not store shows black. Scan line 0 is never stored.
struct spectrum_picture {
  // Scan line r occupies bytes 160·r to 160·r + 159; group g of a line is
  // the four bitplane words at byte 8·g of it, each high byte first.
  std::array<std::uint8_t, kScreenBytes> screen_bytes{};
  // Word i is screen_bytes[2i] · 256 + screen_bytes[2i + 1].
  std::array<std::uint16_t, kScreenWords> screen_words{};
  // Entry 16·p + k of row r is the colour word of colour k of palette p of
  // scan line r, as the file stored it.
  std::array<std::array<std::uint16_t, kPaletteEntries>, kRows> line_palettes{};
};

// How a colour word's three nibbles (red in bits 8 to 11, green 4 to 7, blue
// 0 to 3) become levels. The ST has three bits a channel, the nibble's low
// three. The STE added a fourth, bit 3 of the nibble, as its least
// significant bit, so that pictures for the ST look the same on it.
enum class colour_reading { st, ste };

inline constexpr std::uint32_t kStMaxSample = 7;
inline constexpr std::uint32_t kSteMaxSample = 15;

constexpr std::uint32_t max_sample(colour_reading reading) {
  return reading == colour_reading::st ? kStMaxSample : kSteMaxSample;
}

// The bits that only the STE shows: bit 3 of each nibble.
inline constexpr std::uint16_t kSteBits = 0x0888;

constexpr std::uint32_t level_of_nibble(std::uint32_t nibble, colour_reading reading) {
  const std::uint32_t st = nibble & 7U;
  return reading == colour_reading::st ? st : st << 1 | (nibble >> 3 & 1U);
}

constexpr rgb_pixel colour_from_word(std::uint16_t word, colour_reading reading) {
  return {level_of_nibble(word >> 8 & 0xFU, reading), level_of_nibble(word >> 4 & 0xFU, reading),
          level_of_nibble(word & 0xFU, reading)};
}

// Whether a colour word the picture stores sets a bit that only the STE
// shows. Words that were not stored are 0 and set none.
bool stores_ste_colours(const spectrum_picture& picture);

// The column from which colour number c is taken from palette 1; palette 2
// begins 160 columns further on.
constexpr int palette_switch_column(int c) {
  return c % 2 == 0 ? 10 * c + 1 : 10 * c - 5;
}

// Assembles every word of screen_words from screen_bytes.
void fill_screen_words(spectrum_picture& picture);

// Fills `row` with the colours of scan line r (0 to 199) in the given reading.
void render_row(const spectrum_picture& picture, colour_reading reading, std::size_t r,
                std::span<rgb_pixel, kColumns> row);
