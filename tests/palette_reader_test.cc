// The palette section: masks, colour words, and where reading stops.
#include "spectrum512/palette_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "spectrum512/picture.h"

using namespace spectrum512;

namespace {

using bytes = std::vector<std::uint8_t>;

// High byte first: 0x0123 gives 0x01, then 0x23.
void put16(bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

using palettes = std::array<std::array<std::uint16_t, kPaletteEntries>, kRows>;

// Reads `section` into `into`; returns how many of its bytes were consumed.
std::size_t read_palettes(const bytes& section, palettes& into) {
  auto picture = std::make_unique<spectrum_picture>();
  memory_reader input(section);
  read_line_palettes(input, *picture);
  into = picture->line_palettes;
  // Drains whatever the reader left, 4096 bytes at a time until read returns 0; the consumed count
  // is the section size less that total.
  std::array<std::uint8_t, 4096> rest;
  std::size_t left = 0;
  while (const std::size_t got = input.read(rest.data(), rest.size())) left += got;
  return section.size() - left;
}

TEST(Masks, NameTheColoursThatFollow) {
  // Scan line 1, palette 0 has the mask; every other palette is empty.
  struct Case {
    std::uint16_t mask;
    std::vector<std::size_t> entries;  // the entries that get a colour word, in order
  };
  // Bit n of a mask gives entry n a word, lowest bit first; bit 15 never gives one, as 0x8000 and
  // 0xFFFF show.
  const Case cases[] = {
      {0x0000, {}},
      {0x8000, {}},
      {0x0005, {0, 2}},
      {0x4001, {0, 14}},
      {0x7FFF, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {0xFFFF, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    bytes section;
    put16(section, c.mask);
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      // The i-th word written is 0x0100 * (i % 8) + 0x0011: i=1 gives 0x0111, and i=8 wraps back
      // to 0x0011.
      put16(section, static_cast<std::uint16_t>(0x0100 * (i % 8) + 0x0011));
    }
    for (int i = 1; i < 3 * 199; ++i) put16(section, 0);
    section.insert(section.end(), {0xAB, 0xCD});  // trailing bytes, never read
    palettes line_palettes{};
    EXPECT_EQ(read_palettes(section, line_palettes), section.size() - 2);
    for (std::size_t e = 0; e < kPaletteEntries; ++e) {
      const auto at = std::find(c.entries.begin(), c.entries.end(), e);
      // An entry found at position k of the case expects the k-th word written; every other entry
      // stays 0.
      const std::uint16_t expected =
          at == c.entries.end()
              ? 0
              : static_cast<std::uint16_t>(
                    0x0100 * (static_cast<std::size_t>(at - c.entries.begin()) % 8) + 0x0011);
      ASSERT_EQ(line_palettes[1][e], expected) << "entry " << e;
    }
  }
}

TEST(Masks, EachOfTheThreePalettesFillsItsOwnSixteenEntries) {
  bytes section;
  for (std::size_t r = 1; r < kRows; ++r) {
    for (std::uint16_t p = 0; p < 3; ++p) {
      put16(section, 0x0002);  // colour 1 only
      // For r=1, p=0 this is 0x011F: the scan line in the high byte, the palette plus one in the
      // next nibble.
      put16(section, static_cast<std::uint16_t>(r << 8 | (p + 1U) << 4 | 0xFU));
    }
  }
  palettes line_palettes{};
  EXPECT_EQ(read_palettes(section, line_palettes), section.size());
  for (std::size_t r = 1; r < kRows; ++r) {
    for (std::size_t p = 0; p < 3; ++p) {
      // Stored as they stand, all 16 bits.
      ASSERT_EQ(line_palettes[r][16 * p + 1], r << 8 | (p + 1) << 4 | 0xF);
      // Mask 0x0002 skips entry 0 of each palette, so it stays 0.
      ASSERT_EQ(line_palettes[r][16 * p], 0);
    }
  }
  for (const auto& entry : line_palettes[0]) ASSERT_EQ(entry, 0);
}

TEST(Masks, SectionCutShortLeavesTheRestBlack) {
  bytes section;
  put16(section, 0x0003);
  put16(section, 0x0777);
  section.push_back(0x07);  // half a colour word, then the input ends
  palettes line_palettes{};
  // The odd byte counts as consumed even though it completes no word.
  EXPECT_EQ(read_palettes(section, line_palettes), section.size());
  EXPECT_EQ(line_palettes[1][0], 0x0777);
  // Mask bit 1 named entry 1, but its word was cut short, so the entry stays 0.
  EXPECT_EQ(line_palettes[1][1], 0);
  for (std::size_t r = 2; r < kRows; ++r) {
    for (const auto& entry : line_palettes[r]) ASSERT_EQ(entry, 0);
  }
}

}  // namespace
