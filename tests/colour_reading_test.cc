// Colour words as the ST and the STE show them, which reading each output
// uses, and colour 15 of uncompressed pictures as it was stored.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "spectrum512/picture.h"
#include "tests/support/fixtures.h"
#include "tests/support/png_reader.h"

using namespace spectrum512;

namespace {

using fixtures::as_string;
using fixtures::convert_in_process;
using spc_writer::bytes;

TEST(ColourWord, ReadsAsTheStAndTheSteShowIt) {
  struct Case {
    std::uint16_t word;
    rgb_pixel st;
    rgb_pixel ste;
  };
  // Bit 3 of each nibble is the STE's least significant bit; bits 12 to 15
  // are nothing.
  const Case cases[] = {
      {0x0000, {0, 0, 0}, {0, 0, 0}},    {0x0777, {7, 7, 7}, {14, 14, 14}},
      {0x0FFF, {7, 7, 7}, {15, 15, 15}}, {0x0888, {0, 0, 0}, {1, 1, 1}},
      {0x0123, {1, 2, 3}, {2, 4, 6}},    {0x0F00, {7, 0, 0}, {15, 0, 0}},
      {0x0800, {0, 0, 0}, {1, 0, 0}},    {0x0A5C, {2, 5, 4}, {5, 10, 9}},
      {0xF0F0, {0, 7, 0}, {0, 15, 0}},   {0x0506, {5, 0, 6}, {10, 0, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(colour_from_word(c.word, colour_reading::st), c.st);
    EXPECT_EQ(colour_from_word(c.word, colour_reading::ste), c.ste);
  }
}

// What a PNG's samples and sBIT say of the reading it was made with.
struct png_levels {
  std::array<std::uint8_t, 3> significant_bits;
  std::array<std::uint8_t, 3> pixel;  // scan line 1, column 0
};

png_levels png_of(const bytes& file, std::vector<std::string> args) {
  args.insert(args.begin(), "--png");
  const auto result = convert_in_process(as_string(file), args);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const auto image = png_reader::decode(result.out);
  EXPECT_TRUE(image.significant_bits.has_value());
  const std::size_t at = 3 * 320;
  return {image.significant_bits.value_or(std::array<std::uint8_t, 3>{}),
          {image.rgb[at], image.rgb[at + 1], image.rgb[at + 2]}};
}

TEST(Defaults, PngShowsSteColoursWhenThePictureStoresThemPpmNever) {
  // Colour 1 everywhere from scan line 1 on; its word and the word of colour
  // 15 (which the compressed form never stores) vary.
  const auto picture_with = [](std::uint16_t colour_one, std::uint16_t colour_fifteen) {
    spc_writer::picture p;
    for (std::size_t y = 1; y < spc_writer::kHeight; ++y) {
      for (std::size_t x = 0; x < spc_writer::kWidth; ++x) p.set_colour_number(x, y, 1);
      p.line_palettes[y][1] = colour_one;
      p.line_palettes[y][15] = colour_fifteen;
    }
    return p;
  };
  struct Case {
    const char* name;
    bytes file;
    std::vector<std::string> args;
    png_levels expected;
  };
  const auto classic = picture_with(0x0724, 0x0777);
  // The STE's bit in one channel each: red, then green.
  const auto ste = picture_with(0x0F24, 0x0777);
  const auto ste_green = picture_with(0x07A4, 0x0777);
  const auto stray_in_fifteen = picture_with(0x0724, 0x0008);
  const Case cases[] = {
      {"classic", spc_writer::write(classic), {}, {{3, 3, 3}, {255, 73, 146}}},
      {"classic --ste", spc_writer::write(classic), {"--ste"}, {{4, 4, 4}, {238, 68, 136}}},
      {"STE bit in red", spc_writer::write(ste), {}, {{4, 4, 4}, {255, 68, 136}}},
      {"STE bit in red --st", spc_writer::write(ste), {"--st"}, {{3, 3, 3}, {255, 73, 146}}},
      {"STE bit in green, uncompressed",
       spc_writer::write_uncompressed(ste_green),
       {},
       {{4, 4, 4}, {238, 85, 136}}},
      // Colour 15 is stored only in the uncompressed form, so only there does
      // its bit count.
      {"STE bit in colour 15, compressed",
       spc_writer::write(stray_in_fifteen),
       {},
       {{3, 3, 3}, {255, 73, 146}}},
      {"STE bit in colour 15, uncompressed",
       spc_writer::write_uncompressed(stray_in_fifteen),
       {},
       {{4, 4, 4}, {238, 68, 136}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const png_levels got = png_of(c.file, c.args);
    EXPECT_EQ(got.significant_bits, c.expected.significant_bits);
    EXPECT_EQ(got.pixel, c.expected.pixel);
  }

  // PPM reads as the ST unless told: 192,013 bytes with maxval 7.
  const auto ppm = convert_in_process(as_string(spc_writer::write(ste)));
  EXPECT_EQ(ppm.out.substr(0, fixtures::kPpmHeader.size()), fixtures::kPpmHeader);
  EXPECT_EQ(ppm.out.substr(fixtures::kPpmHeader.size() + 960, 3), std::string({7, 2, 4}));
}

TEST(Options, StAndSteTogetherAreAUsageError) {
  const auto result =
      convert_in_process(as_string(spc_writer::write(spc_writer::picture{})), {"--st", "--ste"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("usage: "), std::string::npos) << result.err;
}

}  // namespace
