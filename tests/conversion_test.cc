// Whole conversions in-process: pictures written by our writer come back
// pixel for pixel, whatever the fields that do not matter hold.
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <string_view>

#include "tests/support/fixtures.h"

namespace {

constexpr std::string_view kMismatch =
    "spcconv: warning: standard input: its bitmap does not match its header; the picture may be "
    "damaged or of another kind\n";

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
    // No bitmap is no screen: the picture is converted with a warning.
    EXPECT_EQ(result.err, std::string(kMismatch));
  }
}

// A bitmap section that does not unpack to exactly one screen, or whose last
// record does not end exactly at bitmap_size, is converted as the records
// say, with one warning; --strict makes that a failure.
TEST(BitmapCheck, WarnsOnceWhenTheBitmapDisagreesWithItsHeader) {
  const auto picture = random_picture(21);
  const auto planes = spc_writer::bitplanes(picture);
  const auto palettes = spc_writer::palette_section(picture);
  const auto with_bitmap = [&](spc_writer::bytes section, std::int32_t size) {
    auto file = spc_writer::header(size, static_cast<std::int32_t>(palettes.size()));
    file.insert(file.end(), section.begin(), section.end());
    file.insert(file.end(), palettes.begin(), palettes.end());
    return as_string(file);
  };
  const auto exact = spc_writer::compress(planes);
  const auto one_short =
      spc_writer::compress(std::span(planes).first(planes.size() - 1));  // 31,839 bytes
  auto one_over_planes = planes;
  one_over_planes.push_back(0x42);
  const auto one_over = spc_writer::compress(one_over_planes);  // 31,841 bytes
  // A last literal of two bytes whose header is the last counted byte but one:
  // it is read whole, one byte past bitmap_size.
  auto past = spc_writer::compress(std::span(planes).first(planes.size() - 2));
  past.insert(past.end(), {0x01, planes[planes.size() - 2], planes.back()});
  const auto size_of = [](const spc_writer::bytes& b) {
    return static_cast<std::int32_t>(b.size());
  };
  auto lone_header = exact;
  lone_header.push_back(0x00);
  struct Case {
    const char* name;
    std::string file;
    bool warns;
  };
  const Case cases[] = {
      {"exact", with_bitmap(exact, size_of(exact)), false},
      {"a byte short", with_bitmap(one_short, size_of(one_short)), true},
      {"a byte over", with_bitmap(one_over, size_of(one_over)), true},
      {"last record past the size", with_bitmap(past, size_of(past) - 1), true},
      // A last header byte that is only counted ends no record.
      {"a lone header byte counted", with_bitmap(lone_header, size_of(lone_header)), true},
      {"uncompressed", as_string(spc_writer::write_uncompressed(picture)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = convert_in_process(c.file);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.warns ? std::string(kMismatch) : "");
    EXPECT_TRUE(fixtures::same_bytes(
        result.out, fixtures::expected_image(spc_writer::bytes(c.file.begin(), c.file.end()))));
    const auto strict = convert_in_process(c.file, {"--strict"});
    EXPECT_EQ(strict.status, c.warns ? 1 : 0);
    if (c.warns) {
      EXPECT_EQ(strict.out, "");
      EXPECT_EQ(strict.err,
                "spcconv: standard input: its bitmap does not match its header; the "
                "picture may be damaged or of another kind\n");
    } else {
      EXPECT_EQ(strict.out, result.out);
    }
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
  // Cut anywhere, the input is reported as cut short alone, never also as a
  // bitmap that disagrees with its header.
  const std::string warning =
      "spcconv: warning: standard input ends early; the picture is incomplete\n";
  for (const std::size_t length :
       {std::size_t{2}, std::size_t{7}, std::size_t{12}, std::size_t{5000}, whole.size() - 1}) {
    SCOPED_TRACE(length);
    const auto result = convert_in_process(whole.substr(0, length));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.size(), fixtures::kImageBytes);
    EXPECT_EQ(result.err, warning);
    const auto strict = convert_in_process(whole.substr(0, length), {"--strict"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.out, "");
    EXPECT_EQ(strict.err, "spcconv: standard input ends early; the picture is incomplete\n");
  }
  // A text that starts as a compressed picture does: its "length" runs past
  // the end.
  const auto text = convert_in_process("SPAM and eggs\n");
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, warning);
  // A picture whose last palette is cut off keeps everything else.
  const auto result = convert_in_process(whole.substr(0, whole.size() - 2));
  const std::string expected = expected_image(picture);
  EXPECT_EQ(result.out.substr(0, expected.size() - 960), expected.substr(0, expected.size() - 960));
}

}  // namespace
