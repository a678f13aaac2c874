// The --size option on whole conversions: the values it takes, the image
// sizes it gives, that 320 and more change nothing, and what the scaled
// image holds as PPM and as PNG.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/png_reader.h"

namespace {

using fixtures::as_string;
using fixtures::convert_in_process;
using namespace std::string_literals;

// Every usage error ends with this hint after its own message line, so expected errors append it
// to the message.
constexpr std::string_view kUsage =
    "\nusage: spcconv [OPTION]... [spcfile]...\nTry 'spcconv --help' for more.\n";
// round(v * 255 / 7), written out.
constexpr std::array<std::uint32_t, 8> kWidened = {0, 36, 73, 109, 146, 182, 219, 255};

// Each test gets a fresh random picture (seed 5), written once into file_, so
// expected_image(picture_) describes what converting file_ gives.
class SizeOption : public ::testing::Test {
 protected:
  void SetUp() override {
    picture_ = fixtures::random_picture(5);
    file_ = as_string(spc_writer::write(picture_));
  }

  spc_writer::picture picture_;
  std::string file_;
};

TEST_F(SizeOption, AnythingButAWholeNumberFrom16UpIsAUsageError) {
  // Refused: values below 16, empty, signed, fractional, with a unit, with leading space, or in
  // exponent or hex form. Only plain digits from 16 up pass.
  for (const std::string value :
       {"abc", "15", "0", "", "-20", "+128", "12.5", "128px", " 128", "1e3", "0x80"}) {
    // Each value is tried in three spellings: a separate short option value, the long option with
    // '=', and the long option with a separate value after --png. The rejection then holds
    // whatever the output format or spelling, always with status 2, no output and the value quoted
    // as given.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-s", value}, {"--size=" + value}, {"--png", "--size", value}}) {
      SCOPED_TRACE(args.back());
      const auto result = convert_in_process(file_, args);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "spcconv: invalid size '" + value + "': use a whole number from 16 up" +
                                std::string(kUsage));
    }
  }
  // A trailing --size with no value is reported as missing, not as invalid.
  const auto missing = convert_in_process(file_, {"--size"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "spcconv: option '--size' needs a number" + std::string(kUsage));
}

TEST_F(SizeOption, FitsTheBoxKeepingTheShape) {
  struct Case {
    std::vector<std::string> args;
    std::size_t columns;
    std::size_t rows;
  };
  // Rows are 200 scaled by box/320 and rounded: 100 gives 62.5, so 63. "0319" shows that leading
  // zeros are accepted: 199.375 gives 199.
  const Case cases[] = {
      {{"-s", "16"}, 16, 10},     {{"-s100"}, 100, 63},       {{"--size", "128"}, 128, 80},
      {{"--size=256"}, 256, 160}, {{"-s", "0319"}, 319, 199},
  };
  for (const Case& c : cases) {
    // Random colours average between the 3-bit levels, so maxval is 255.
    const std::string header =
        "P6\n" + std::to_string(c.columns) + " " + std::to_string(c.rows) + "\n255\n";
    SCOPED_TRACE(header);
    const auto result = convert_in_process(file_, c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(result.out.substr(0, header.size()), header);
    // After the header, the body is exactly three bytes per pixel.
    EXPECT_EQ(result.out.size() - header.size(), 3 * c.columns * c.rows);
  }
}

TEST_F(SizeOption, ABoxOf320OrMoreChangesNothing) {
  const std::string ppm = convert_in_process(file_).out;
  const std::string png = convert_in_process(file_, {"--png"}).out;
  // 2^64 + 16 and 2^64 + 100 would read as 16 and 100 if the value wrapped.
  for (const std::string value : {"320", "321", "4096", "100000000000000000000000000000",
                                  "18446744073709551632", "18446744073709551716"}) {
    SCOPED_TRACE(value);
    EXPECT_TRUE(fixtures::same_bytes(convert_in_process(file_, {"-s", value}).out, ppm));
    EXPECT_TRUE(fixtures::same_bytes(convert_in_process(file_, {"--png", "-s", value}).out, png));
  }
}

TEST_F(SizeOption, HalfSizeAveragesEach2x2BlockOf8BitLevels) {
  // The full-size body holds 3-bit levels, 0 to 7, so level() widens each one through kWidened.
  // .at throws on a sample above 7 instead of reading past the table.
  const std::string full = fixtures::expected_image(picture_).substr(fixtures::kPpmHeader.size());
  const auto result = convert_in_process(file_, {"-s", "160"});
  ASSERT_EQ(result.status, 0);
  const std::string header = "P6\n160 100\n255\n";
  ASSERT_EQ(result.out.substr(0, header.size()), header);
  const std::string half = result.out.substr(header.size());
  ASSERT_EQ(half.size(), 160U * 100 * 3);
  const auto level = [&](std::size_t x, std::size_t y, std::size_t k) {
    return kWidened.at(static_cast<unsigned char>(full[(y * 320 + x) * 3 + k]));
  };
  for (std::size_t y = 0; y < 100; ++y) {
    for (std::size_t x = 0; x < 160; ++x) {
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t sum = level(2 * x, 2 * y, k) + level(2 * x + 1, 2 * y, k) +
                                  level(2 * x, 2 * y + 1, k) + level(2 * x + 1, 2 * y + 1, k);
        // Each output sample averages the four widened levels, rounding halves up. Levels 1, 1, 2
        // and 3 give 36 + 36 + 73 + 109 = 254, and (254 + 2) / 4 = 63.
        ASSERT_EQ(static_cast<unsigned char>(half[(y * 160 + x) * 3 + k]), (sum + 2) / 4)
            << x << "," << y << " channel " << k;
      }
    }
  }
  // The PNG holds the same pixels.
  // In the reading the PPM uses: the picture stores STE colours.
  const auto png = convert_in_process(file_, {"--png", "--st", "-s", "160"});
  ASSERT_EQ(png.status, 0);
  const png_reader::image decoded = png_reader::decode(png.out);
  EXPECT_EQ(decoded.width, 160U);
  EXPECT_EQ(decoded.height, 100U);
  // No significant-bits value is expected, since averages between levels need all 8 bits.
  EXPECT_FALSE(decoded.significant_bits.has_value());
  EXPECT_EQ(std::string(decoded.rgb.begin(), decoded.rgb.end()), half);
}

TEST_F(SizeOption, AveragesOnTheLevelsKeepMaxval7) {
  // Columns of red 1 and red 3 in turn under the black scan line 0: each 2x2
  // block averages to (0 + 0 + 36 + 109) / 4 = 36 in the top row of blocks
  // and to (36 + 109) / 2 = 72.5, so 73, below it: levels 1 and 2.
  spc_writer::picture stripes;
  // Entries 1 and 2 are set alike in all three palettes, so each column's colour does not depend
  // on which palette the switch rule picks.
  for (std::size_t y = 0; y < spc_writer::kHeight; ++y) {
    for (std::size_t p = 0; p < 3; ++p) {
      stripes.line_palettes[y][16 * p + 1] = 0x100;
      stripes.line_palettes[y][16 * p + 2] = 0x300;
    }
    for (std::size_t x = 0; x < spc_writer::kWidth; ++x) {
      stripes.set_colour_number(x, y, static_cast<std::uint8_t>(1 + x % 2));
    }
  }
  const std::string file = as_string(spc_writer::write(stripes));
  const auto ppm = convert_in_process(file, {"-s", "160"});
  ASSERT_EQ(ppm.status, 0);
  // The average keeps maxval 7. The top row of blocks is level 1, every later row level 2, and
  // green and blue stay 0.
  std::string expected = "P6\n160 100\n7\n";
  for (std::size_t y = 0; y < 100; ++y) {
    for (std::size_t x = 0; x < 160; ++x) expected += y == 0 ? "\1\0\0"s : "\2\0\0"s;
  }
  EXPECT_TRUE(fixtures::same_bytes(ppm.out, expected));

  const auto png = convert_in_process(file, {"--png", "-s", "160"});
  ASSERT_EQ(png.status, 0);
  const png_reader::image decoded = png_reader::decode(png.out);
  EXPECT_EQ(decoded.width, 160U);
  EXPECT_EQ(decoded.height, 100U);
  // The PNG widens the same levels to 8 bits and records 3 significant bits per channel. Row 0
  // starts at 36, and row 1, at byte 3·160, starts at 73.
  EXPECT_EQ(decoded.significant_bits, (std::array<std::uint8_t, 3>{3, 3, 3}));
  EXPECT_EQ(decoded.rgb[0], kWidened[1]);
  EXPECT_EQ(decoded.rgb[3 * 160], kWidened[2]);
}

}  // namespace
