// The colour rule: which palette entry a pixel takes, from which bits.
#include "converter/screen_model.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace {

// Palette 1 starts at column kSwitch[c] for colour number c, palette 2 160
// columns later: the rule written out here, apart from the code.
constexpr std::array<int, 16> kSwitch = {1,  5,  21,  25,  41,  45,  61,  65,
                                         81, 85, 101, 105, 121, 125, 141, 145};

// Pixel x of scan line r by the rule: the colour number from bit 15 − x mod 16
// of the four bitplane words of its group, the palette from its column.
rgb_pixel expected_pixel(std::size_t r, int x) {
  const auto column = static_cast<std::size_t>(x);
  const unsigned bit = 15 - static_cast<unsigned>(column % 16);
  std::size_t c = 0;
  for (std::size_t plane = 0; plane < 4; ++plane) {
    c |= static_cast<std::size_t>((screen_words[80 * r + 4 * (column / 16) + plane] >> bit) & 1U)
         << plane;
  }
  const std::size_t palette = x < kSwitch[c] ? 0 : x < kSwitch[c] + 160 ? 1 : 2;
  return line_palettes[r][16 * palette + c];
}

// Gives every entry of scan line r its own colour, so that a rendered pixel
// tells which entry it came from: entry e is (e mod 8, e div 8, 0).
void number_entries(std::size_t r) {
  for (std::size_t e = 0; e < kPaletteEntries; ++e) {
    line_palettes[r][e] =
        rgb_pixel{static_cast<std::uint32_t>(e % 8), static_cast<std::uint32_t>(e / 8), 0};
  }
}

std::size_t entry_of(const rgb_pixel& pixel) {
  return pixel.green * 8 + pixel.red;
}

// Sets the colour number of the pixel at (x, r) through the four bitplane words.
void set_colour(std::size_t r, std::size_t x, unsigned colour) {
  for (std::size_t plane = 0; plane < kPlanes; ++plane) {
    auto& word = screen_words[80 * r + 4 * (x / 16) + plane];
    const auto bit = static_cast<std::uint16_t>(0x8000U >> (x % 16));
    word = static_cast<std::uint16_t>(((colour >> plane) & 1U) != 0 ? word | bit : word & ~bit);
  }
}

std::array<rgb_pixel, kColumns> render(std::size_t r) {
  std::array<rgb_pixel, kColumns> row{};
  render_row(r, row);
  return row;
}

class ColourRule : public ::testing::Test {
 protected:
  void SetUp() override { reset_picture_tables(); }
};

TEST_F(ColourRule, SwitchColumnsOfEveryColourNumber) {
  constexpr std::size_t kLine = 7;
  number_entries(kLine);
  for (unsigned c = 0; c < 16; ++c) {
    SCOPED_TRACE(c);
    for (std::size_t x = 0; x < kColumns; ++x) set_colour(kLine, x, c);
    const auto row = render(kLine);
    const int x1 = kSwitch[c];
    for (int x = 0; x < kColumns; ++x) {
      const std::size_t palette = x < x1 ? 0 : x < x1 + 160 ? 1 : 2;
      ASSERT_EQ(entry_of(row[static_cast<std::size_t>(x)]), 16 * palette + c) << "column " << x;
    }
  }
}

TEST_F(ColourRule, EmptyScreenUsesColourZeroOfEachPalette) {
  number_entries(3);
  const auto row = render(3);
  EXPECT_EQ(entry_of(row[0]), 0U);
  EXPECT_EQ(entry_of(row[1]), 16U);
  EXPECT_EQ(entry_of(row[160]), 16U);
  EXPECT_EQ(entry_of(row[161]), 32U);
  EXPECT_EQ(entry_of(row[319]), 32U);
}

TEST_F(ColourRule, EachBitplaneGivesOneBitOfTheColourNumber) {
  // Bitplane p adds 2^p; the most significant bit of a word is the leftmost pixel.
  struct Case {
    std::size_t x;
    std::size_t plane;
    std::uint16_t word;
  };
  const Case cases[] = {{0, 0, 0x8000}, {15, 0, 0x0001},  {16, 1, 0x8000}, {7, 2, 0x0100},
                        {8, 3, 0x0080}, {319, 3, 0x0001}, {170, 1, 0x0020}};
  constexpr std::size_t kLine = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    reset_picture_tables();
    number_entries(kLine);
    screen_words[80 * kLine + 4 * (c.x / 16) + c.plane] = c.word;
    const auto row = render(kLine);
    const auto colour = 1U << c.plane;
    for (std::size_t x = 0; x < kColumns; ++x) {
      const unsigned expected = x == c.x ? colour : 0;
      ASSERT_EQ(entry_of(row[x]) % 16, expected) << "column " << x;
    }
  }
}

TEST_F(ColourRule, RenderingReadsOnlyItsOwnScanLine) {
  for (std::size_t i = 0; i < kScreenWords; ++i) screen_words[i] = 0xFFFF;
  for (auto& palettes : line_palettes) palettes.fill(rgb_pixel{7, 7, 7});
  line_palettes[42].fill(rgb_pixel{1, 2, 3});
  line_palettes[42][15] = line_palettes[42][31] = line_palettes[42][47] = rgb_pixel{};
  for (const auto& pixel : render(42)) ASSERT_EQ(pixel, (rgb_pixel{0, 0, 0}));
  for (std::size_t i = 80 * 42; i < 80 * 43; ++i) screen_words[i] = 0x0000;
  screen_words[80 * 42 + 0] = 0x8000;  // column 0 of line 42 has colour 1
  const auto row = render(42);
  EXPECT_EQ(row[0], (rgb_pixel{1, 2, 3}));
  EXPECT_EQ(row[1], (rgb_pixel{1, 2, 3}));
}

std::uint32_t sample(std::mt19937& bits, std::uint32_t limit) {
  return std::uniform_int_distribution<std::uint32_t>(0, limit)(bits);
}

// Whole screens of random words, with palette samples up to the full 32 bits
// (the copy must carry all of them), and screens of one colour number each.
TEST_F(ColourRule, EveryPixelOfRandomScreensFollowsTheRule) {
  std::mt19937 bits(7);
  const int single_colours[] = {-1, -1, 0, 1, 6, 9, 14, 15};  // -1: random words
  for (const int colour : single_colours) {
    for (auto& palettes : line_palettes) {
      for (auto& entry : palettes) {
        entry = {sample(bits, 0xFFFFFFFF), sample(bits, 0xFFFFFFFF), sample(bits, 0xFFFFFFFF)};
      }
    }
    for (std::size_t i = 0; i < kScreenWords; ++i) {
      const auto plane_bit = static_cast<unsigned>(colour) >> (i % 4) & 1U;
      screen_words[i] = colour < 0       ? static_cast<std::uint16_t>(sample(bits, 0xFFFF))
                        : plane_bit != 0 ? std::uint16_t{0xFFFF}
                                         : std::uint16_t{0};
    }
    for (std::size_t r = 0; r < kRows; ++r) {
      std::array<rgb_pixel, kColumns> row{};
      render_row(r, row);
      for (int x = 0; x < kColumns; ++x) {
        ASSERT_EQ(row[static_cast<std::size_t>(x)], expected_pixel(r, x))
            << "colour " << colour << ", row " << r << ", column " << x;
      }
    }
  }
}

TEST(ScreenWords, AreAssembledHighByteFirst) {
  reset_picture_tables();
  screen_bytes[0] = 0xAB;
  screen_bytes[1] = 0xCD;
  screen_bytes[kScreenBytes - 2] = 0x12;
  screen_bytes[kScreenBytes - 1] = 0x34;
  fill_screen_words();
  EXPECT_EQ(screen_words[0], 0xABCD);
  EXPECT_EQ(screen_words[kScreenWords - 1], 0x1234);
  EXPECT_EQ(screen_words[1], 0);
}

}  // namespace
