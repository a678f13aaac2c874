// Whole conversions in-process: pictures written by our writer come back
// pixel for pixel, whatever the fields that do not matter hold.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/fixtures.h"

namespace {

using fixtures::as_string;
using fixtures::convert_in_process;
using fixtures::expected_image;
using fixtures::random_picture;

TEST(Header, FieldsThatAreNotUsedChangeNothing) {
  const auto picture = random_picture(11);
  const auto planes = spc_writer::compress(spc_writer::bitplanes(picture));
  const auto palettes = spc_writer::palette_section(picture);
  const std::string expected = expected_image(picture);
  struct Case {
    std::uint16_t reserved;
    std::int32_t palette_size;
    std::size_t trailing;
  };
  const Case cases[] = {{0, 0, 0},         {0xFFFF, -1, 0}, {0x1234, INT32_MAX, 0},
                        {0, INT32_MIN, 0}, {0, 5, 1},       {0x0001, 77, 5000}};
  for (const auto& c : cases) {
    auto file =
        spc_writer::header(static_cast<std::int32_t>(planes.size()), c.palette_size, c.reserved);
    file.insert(file.end(), planes.begin(), planes.end());
    file.insert(file.end(), palettes.begin(), palettes.end());
    file.insert(file.end(), c.trailing, 0x5A);
    const auto result = convert_in_process(as_string(file));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fixtures::same_bytes(result.out, expected));
  }
}

TEST(Header, WithoutABitmapThePaletteSectionStartsAtOffsetTwelve) {
  spc_writer::picture picture;
  for (auto& line : picture.palettes) line[16] = 0x0642;  // colour 0 of palette 1
  const auto palettes = spc_writer::palette_section(picture);
  for (const std::int32_t size : {0, -1, INT32_MIN}) {
    auto file = spc_writer::header(size, 0);
    file.insert(file.end(), palettes.begin(), palettes.end());
    const auto result = convert_in_process(as_string(file));
    EXPECT_EQ(result.out, expected_image(picture)) << size;
    EXPECT_EQ(result.err, "");
  }
}

TEST(ScanLineZero, IsBlackInBothFormsWhateverTheyHold) {
  const auto picture = random_picture(5);  // colour numbers and words on scan line 0 too
  std::string uncompressed = as_string(spc_writer::write_uncompressed(picture));
  for (std::size_t i = 0; i < 160; ++i) uncompressed[i] = static_cast<char>(0xA5 ^ i);
  for (const std::string& file : {as_string(spc_writer::write(picture)), uncompressed}) {
    const auto result = convert_in_process(file);
    ASSERT_EQ(result.status, 0);
    ASSERT_EQ(result.out.size(), fixtures::kImageBytes);
    const std::size_t start = fixtures::kPpmHeader.size();
    EXPECT_EQ(result.out.substr(start, 960), std::string(960, '\0'));
    EXPECT_NE(result.out.substr(start + 960, 960), std::string(960, '\0'));
  }
}

TEST(CutShort, ConvertsWhatThereIsAndWarnsOnce) {
  const auto picture = random_picture(3);
  const std::string whole = as_string(spc_writer::write(picture));
  const std::string warning = "spcconv: warning: input ends early; the picture is incomplete\n";
  for (const std::size_t length :
       {std::size_t{2}, std::size_t{7}, std::size_t{12}, std::size_t{5000}, whole.size() - 1}) {
    SCOPED_TRACE(length);
    const auto result = convert_in_process(whole.substr(0, length));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.size(), fixtures::kImageBytes);
    EXPECT_EQ(result.err, warning);
  }
  // A picture whose last palette is cut off keeps everything else.
  const auto result = convert_in_process(whole.substr(0, whole.size() - 2));
  const std::string expected = expected_image(picture);
  EXPECT_EQ(result.out.substr(0, expected.size() - 960), expected.substr(0, expected.size() - 960));
}

}  // namespace
