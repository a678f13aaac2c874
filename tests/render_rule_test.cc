// render_row lays out its loops when compiling, applies the palette switches
// in column order and writes each pixel as a 16-byte block that spills into
// the next one. This checks it against the colour rule taken pixel by pixel:
// the colour number from the four bitplane words, the entry from
// palette_entry.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "converter/screen_model.h"

namespace {

// The straightforward rule for pixel x of scan line r.
rgb_pixel expected_pixel(std::size_t r, int x) {
  const std::size_t group = static_cast<std::size_t>(x) / kPixelsPerGroup;
  const unsigned bit = 15 - static_cast<unsigned>(x) % kPixelsPerGroup;  // leftmost pixel in bit 15
  int c = 0;
  for (std::size_t plane = 0; plane < kPlanes; ++plane) {
    const std::uint16_t word = screen_words[r * kWordsPerRow + kPlanes * group + plane];
    c |= ((word >> bit) & 1) << plane;
  }
  return line_palettes[r][palette_entry(x, c)];
}

struct screen_case {
  const char* name;
  // Fills the screen words and palettes of the case.
  void (*fill)(std::mt19937&);
};

std::uint32_t sample(std::mt19937& bits, std::uint32_t limit) {
  return std::uniform_int_distribution<std::uint32_t>(0, limit)(bits);
}

void random_screen(std::mt19937& bits) {
  for (auto& word : screen_words) word = static_cast<std::uint16_t>(sample(bits, 0xFFFF));
  for (auto& palettes : line_palettes) {
    for (auto& entry : palettes) entry = {sample(bits, 7), sample(bits, 7), sample(bits, 7)};
  }
}

// Samples above 7 and up to the full 32 bits: the pixel copy must carry all of them.
void wide_samples(std::mt19937& bits) {
  random_screen(bits);
  for (auto& palettes : line_palettes) {
    for (auto& entry : palettes) {
      entry = {sample(bits, 0xFFFFFFFF), sample(bits, 0xFFFFFFFF), sample(bits, 0xFFFFFFFF)};
    }
  }
}

// One colour number across the whole screen, so each pixel of a row shows
// where its number switches palette.
template <int kColour>
void single_colour(std::mt19937& bits) {
  wide_samples(bits);
  for (std::size_t i = 0; i < kScreenWords; ++i) {
    const std::size_t plane = i % kPlanes;
    screen_words[i] = ((kColour >> plane) & 1) != 0 ? 0xFFFF : 0;
  }
}

const screen_case kCases[] = {
    {"random", random_screen},        {"wide samples", wide_samples},
    {"colour 0", single_colour<0>},   {"colour 1", single_colour<1>},
    {"colour 14", single_colour<14>}, {"colour 15", single_colour<15>},
};

TEST(RenderRow, EqualsThePixelByPixelRule) {
  std::mt19937 bits(7);
  for (const screen_case& test : kCases) {
    test.fill(bits);
    for (std::size_t r = 0; r < kRows; ++r) {
      std::array<rgb_pixel, kColumns> row{};
      render_row(r, row);
      for (int x = 0; x < kColumns; ++x) {
        ASSERT_EQ(row[static_cast<std::size_t>(x)], expected_pixel(r, x))
            << test.name << ", row " << r << ", column " << x;
      }
    }
  }
  reset_picture_tables();
}

// The last pixel is written as 12 bytes: nothing past the row changes.
TEST(RenderRow, LeavesWhatFollowsTheRow) {
  std::mt19937 bits(11);
  wide_samples(bits);
  constexpr rgb_pixel kGuard{0xDEADBEEF, 0xFEEDFACE, 0xCAFEF00D};
  std::array<rgb_pixel, kColumns + 1> padded;
  padded.fill(kGuard);
  render_row(kRows - 1, std::span<rgb_pixel, kColumns>(padded.data(), kColumns));
  EXPECT_EQ(padded[kColumns], kGuard);
  reset_picture_tables();
}

}  // namespace
