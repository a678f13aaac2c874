// The colour rule: which palette entry a pixel takes, from which bits.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>

#include "spectrum512/picture.h"

using namespace spectrum512;

namespace {

// Palette 1 starts at column kSwitch[c] for colour number c, palette 2 160
// columns later: the rule written out here, apart from the code.
constexpr std::array<int, 16> kSwitch = {1,  5,  21,  25,  41,  45,  61,  65,
                                         81, 85, 101, 105, 121, 125, 141, 145};

// The colour number of pixel x of scan line r: bit 15 − x mod 16 of the
// four bitplane words of its group, bitplane 0 the least significant.
std::size_t colour_number(const spectrum_picture& picture, std::size_t r, std::size_t x) {
  const unsigned bit = 15 - static_cast<unsigned>(x % 16);
  std::size_t c = 0;
  for (std::size_t plane = 0; plane < 4; ++plane) {
    c |= static_cast<std::size_t>((picture.screen_words()[80 * r + 4 * (x / 16) + plane] >> bit) &
                                  1U)
         << plane;
  }
  return c;
}

// The entry that pixel x of scan line r takes by the rule.
std::size_t expected_entry(const spectrum_picture& picture, std::size_t r, int x) {
  const std::size_t c = colour_number(picture, r, static_cast<std::size_t>(x));
  const std::size_t palette = x < kSwitch[c] ? 0 : x < kSwitch[c] + 160 ? 1 : 2;
  return 16 * palette + c;
}

// Gives every entry of scan line r its own colour word, so that a rendered
// pixel tells which entry it came from: entry e is red e mod 8, green e div 8
// (at most 5), blue 0, in either reading.
void number_entries(spectrum_picture& picture, std::size_t r) {
  for (std::size_t e = 0; e < kPaletteEntries; ++e) {
    picture.line_palettes[r][e] = static_cast<std::uint16_t>((e % 8) << 8 | (e / 8) << 4);
  }
}

std::size_t entry_of(const rgb_pixel& pixel) {
  return pixel.green * 8 + pixel.red;
}

// Screen word i, through its two bytes, high byte first.
void set_word(spectrum_picture& picture, std::size_t i, std::uint16_t word) {
  picture.set_screen_byte(2 * i, static_cast<std::uint8_t>(word >> 8));
  picture.set_screen_byte(2 * i + 1, static_cast<std::uint8_t>(word));
}

// Sets the colour number of the pixel at (x, r) through the four bitplane words.
void set_colour(spectrum_picture& picture, std::size_t r, std::size_t x, unsigned colour) {
  for (std::size_t plane = 0; plane < kPlanes; ++plane) {
    const std::size_t i = 80 * r + 4 * (x / 16) + plane;
    const std::uint16_t word = picture.screen_words()[i];
    const auto bit = static_cast<std::uint16_t>(0x8000U >> (x % 16));
    set_word(picture, i,
             static_cast<std::uint16_t>(((colour >> plane) & 1U) != 0 ? word | bit : word & ~bit));
  }
}

class ColourRule : public ::testing::Test {
 protected:
  std::array<rgb_pixel, kColumns> render(std::size_t r,
                                         colour_reading reading = colour_reading::st) {
    std::array<rgb_pixel, kColumns> row{};
    render_row(*picture_, reading, r, row);
    return row;
  }

  std::unique_ptr<spectrum_picture> picture_ = std::make_unique<spectrum_picture>();
};

TEST_F(ColourRule, SwitchColumnsOfEveryColourNumber) {
  constexpr std::size_t kLine = 7;
  number_entries(*picture_, kLine);
  for (unsigned c = 0; c < 16; ++c) {
    SCOPED_TRACE(c);
    for (std::size_t x = 0; x < kColumns; ++x) set_colour(*picture_, kLine, x, c);
    const auto row = render(kLine);
    const int x1 = kSwitch[c];
    for (int x = 0; x < kColumns; ++x) {
      const std::size_t palette = x < x1 ? 0 : x < x1 + 160 ? 1 : 2;
      ASSERT_EQ(entry_of(row[static_cast<std::size_t>(x)]), 16 * palette + c) << "column " << x;
    }
  }
}

TEST_F(ColourRule, EmptyScreenUsesColourZeroOfEachPalette) {
  number_entries(*picture_, 3);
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
    *picture_ = spectrum_picture{};
    number_entries(*picture_, kLine);
    set_word(*picture_, 80 * kLine + 4 * (c.x / 16) + c.plane, c.word);
    const auto row = render(kLine);
    const auto colour = 1U << c.plane;
    for (std::size_t x = 0; x < kColumns; ++x) {
      const unsigned expected = x == c.x ? colour : 0;
      ASSERT_EQ(entry_of(row[x]) % 16, expected) << "column " << x;
    }
  }
}

TEST_F(ColourRule, RenderingReadsOnlyItsOwnScanLine) {
  for (std::size_t i = 0; i < kScreenWords; ++i) set_word(*picture_, i, 0xFFFF);  // colour 15
  for (auto& palettes : picture_->line_palettes) palettes.fill(0x0777);
  picture_->line_palettes[42].fill(0x0123);
  for (const auto& pixel : render(42)) ASSERT_EQ(pixel, (rgb_pixel{1, 2, 3}));
  for (std::size_t i = 80 * 42; i < 80 * 43; ++i) set_word(*picture_, i, 0x0000);
  picture_->line_palettes[42][1] = 0x0456;
  set_word(*picture_, 80 * 42 + 0, 0x8000);  // column 0 of line 42 has colour 1
  const auto row = render(42);
  EXPECT_EQ(row[0], (rgb_pixel{4, 5, 6}));
  EXPECT_EQ(row[1], (rgb_pixel{1, 2, 3}));
}

// Whole screens of random words and screens of one colour number each, in
// both readings.
TEST_F(ColourRule, EveryPixelOfRandomScreensFollowsTheRule) {
  std::mt19937 bits(7);
  for (std::size_t r = 0; r < kRows; ++r) number_entries(*picture_, r);
  const int single_colours[] = {-1, -1, 0, 1, 6, 9, 14, 15};  // -1: random words
  for (const int colour : single_colours) {
    for (std::size_t i = 0; i < kScreenWords; ++i) {
      const auto plane_bit = static_cast<unsigned>(colour) >> (i % 4) & 1U;
      set_word(*picture_, i,
               colour < 0       ? static_cast<std::uint16_t>(bits())
               : plane_bit != 0 ? std::uint16_t{0xFFFF}
                                : std::uint16_t{0});
    }
    for (const auto reading : {colour_reading::st, colour_reading::ste}) {
      // The STE reading doubles the levels of these words.
      const std::uint32_t scale = reading == colour_reading::st ? 1 : 2;
      // Scan line 0 holds no picture, whatever its palettes say.
      for (const auto& pixel : render(0, reading)) ASSERT_EQ(pixel, (rgb_pixel{0, 0, 0}));
      for (std::size_t r = 1; r < kRows; ++r) {
        const auto row = render(r, reading);
        for (int x = 0; x < kColumns; ++x) {
          const std::size_t e = expected_entry(*picture_, r, x);
          const rgb_pixel expected{static_cast<std::uint32_t>(e % 8) * scale,
                                   static_cast<std::uint32_t>(e / 8) * scale, 0};
          ASSERT_EQ(row[static_cast<std::size_t>(x)], expected)
              << "colour " << colour << ", row " << r << ", column " << x;
        }
      }
    }
  }
}

TEST_F(ColourRule, EntriesAndTheirColoursGiveWhatTheRowRenders) {
  std::mt19937 bits(11);
  for (std::size_t i = 0; i < kScreenWords; ++i)
    set_word(*picture_, i, static_cast<std::uint16_t>(bits()));
  for (auto& line : picture_->line_palettes) {
    for (auto& word : line) word = static_cast<std::uint16_t>(bits());
  }
  for (const auto reading : {colour_reading::st, colour_reading::ste}) {
    for (std::size_t r = 0; r < kRows; ++r) {
      std::array<std::uint8_t, kColumns> entries{};
      std::array<rgb_pixel, kPaletteEntries> colours{};
      render_row_entries(*picture_, reading, r, entries, colours);
      const auto row = render(r, reading);
      for (std::size_t x = 0; x < kColumns; ++x) {
        ASSERT_EQ(colours[entries[x]], row[x]) << r << " " << x;
        if (r > 0) {
          ASSERT_EQ(entries[x], expected_entry(*picture_, r, static_cast<int>(x))) << r << " " << x;
        }
      }
    }
  }
}

TEST(ScreenWords, FollowTheBytesHighByteFirst) {
  auto picture = std::make_unique<spectrum_picture>();
  picture->set_screen_byte(160, 0xAB);
  picture->set_screen_byte(161, 0xCD);
  picture->set_screen_byte(kScreenBytes - 1, 0x34);
  picture->set_screen_byte(kScreenBytes - 2, 0x12);
  EXPECT_EQ(picture->screen_words()[80], 0xABCD);
  EXPECT_EQ(picture->screen_words()[kScreenWords - 1], 0x1234);
  EXPECT_EQ(picture->screen_words()[81], 0);
  picture->set_screen_byte(161, 0x00);
  EXPECT_EQ(picture->screen_words()[80], 0xAB00);
  // Scan line 0 holds no picture: bytes there, and past the screen, are dropped.
  picture->set_screen_byte(0, 0xFF);
  picture->set_screen_byte(159, 0xFF);
  picture->set_screen_byte(kScreenBytes, 0xFF);
  EXPECT_EQ(picture->screen_bytes()[0], 0);
  EXPECT_EQ(picture->screen_words()[0], 0);
  EXPECT_EQ(picture->screen_words()[79], 0);
}

TEST(ColourNumbers, GoToTheirFourBitplanes) {
  auto picture = std::make_unique<spectrum_picture>();
  // Pixel 17 of scan line 3: the second group's words at byte 160·3 + 8,
  // bit 14 of each (byte 1 of the high byte... the high byte's bit 6).
  picture->set_colour_number(17, 3, 0b1011);
  EXPECT_EQ(picture->screen_words()[80 * 3 + 4], 0x4000);      // plane 0
  EXPECT_EQ(picture->screen_words()[80 * 3 + 4 + 1], 0x4000);  // plane 1
  EXPECT_EQ(picture->screen_words()[80 * 3 + 4 + 2], 0);       // plane 2
  EXPECT_EQ(picture->screen_words()[80 * 3 + 4 + 3], 0x4000);  // plane 3
  EXPECT_EQ(picture->colour_number(17, 3), 0b1011);
  EXPECT_EQ(picture->colour_number(16, 3), 0);
  picture->set_colour_number(17, 3, 0b0100);
  EXPECT_EQ(picture->screen_words()[80 * 3 + 4], 0);
  EXPECT_EQ(picture->screen_words()[80 * 3 + 4 + 2], 0x4000);
  picture->set_colour_number(5, 0, 15);
  EXPECT_EQ(picture->colour_number(5, 0), 0);
}

}  // namespace
