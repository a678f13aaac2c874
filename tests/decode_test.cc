// Decoding through the library: both forms told apart by their content, the
// fields that do not matter, bitmaps that do not match their header and the
// padding that real files carry, input cut short, scan line 0, colour 15 and
// both readings. Expected images come from the reference converter or are
// typed out.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "spectrum512/codec.h"
#include "spectrum512/uncompressed_reader.h"
#include "tests/support/fixtures.h"

using namespace spectrum512;

namespace {

using fixtures::as_string;
using fixtures::decode_file;
using fixtures::decodes_as_reference;
using fixtures::random_picture;
using spc_writer::bytes;

constexpr std::size_t kHeaderBytes = 13;  // "P6\n320 200\n7\n"

bytes with_bitmap(const bytes& section, std::int32_t bitmap_size, const bytes& palettes) {
  auto file = spc_writer::header(bitmap_size, static_cast<std::int32_t>(palettes.size()));
  file.insert(file.end(), section.begin(), section.end());
  file.insert(file.end(), palettes.begin(), palettes.end());
  return file;
}

std::int32_t size_of(const bytes& b) {
  return static_cast<std::int32_t>(b.size());
}

TEST(Header, FieldsThatAreNotUsedChangeNothing) {
  const auto picture = random_picture(11);
  const auto planes = spc_writer::compress(spc_writer::bitplanes(picture));
  const auto palettes = spc_writer::palette_section(picture);
  const std::string expected = decode_file(as_string(spc_writer::write(picture))).image;
  struct Case {
    std::uint16_t reserved;
    std::int32_t palette_size;
    std::size_t trailing;
  };
  const Case cases[] = {{0, 0, 0},         {0xFFFF, -1, 0}, {0x1234, INT32_MAX, 0},
                        {0, INT32_MIN, 0}, {0, 5, 1},       {0x0001, 77, 5000}};
  for (const auto& c : cases) {
    auto file = spc_writer::header(size_of(planes), c.palette_size, c.reserved);
    file.insert(file.end(), planes.begin(), planes.end());
    file.insert(file.end(), palettes.begin(), palettes.end());
    file.insert(file.end(), c.trailing, 0x5A);
    const auto decoded = decode_file(as_string(file));
    EXPECT_EQ(decoded.status, decode_status::ok);
    EXPECT_EQ(decoded.outcome, decode_outcome::complete);
    EXPECT_TRUE(fixtures::same_bytes(decoded.image, expected));
    EXPECT_TRUE(decodes_as_reference(as_string(file)));
  }
}

TEST(Header, WithoutABitmapThePaletteSectionStartsAtOffsetTwelve) {
  spc_writer::picture picture;
  for (auto& line : picture.line_palettes) line[16] = 0x0642;  // colour 0 of palette 1
  const auto palettes = spc_writer::palette_section(picture);
  for (const std::int32_t size : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(size);
    const std::string file = as_string(with_bitmap({}, size, palettes));
    const auto decoded = decode_file(file);
    // No bitmap is no screen: the picture is decoded, and said to disagree.
    EXPECT_EQ(decoded.outcome, decode_outcome::bitmap_mismatch);
    // Columns 1 to 160 of every scan line but 0 take colour 0 of palette 1.
    EXPECT_EQ(decoded.image.substr(kHeaderBytes + 960 + 3, 3), std::string({6, 4, 2}));
    EXPECT_TRUE(decodes_as_reference(file));
  }
}

// Sections of zeros typed out, of either parity: 244 repeats of 130 zeros
// are 31,720 bytes, and 120 more make one screen.
bytes zero_bitmap(bool odd) {
  bytes section;
  for (int i = 0; i < 244; ++i) section.insert(section.end(), {0x80, 0x00});
  if (odd) {
    section.insert(section.end(), {0x8C, 0x00, 0x01, 0x00, 0x00});  // 118 repeated, 2 literal
  } else {
    section.insert(section.end(), {0x8A, 0x00});  // 120 repeated
  }
  return section;
}

// A bitmap section that does not unpack to exactly one screen, or whose last
// record does not end exactly at bitmap_size, is decoded as its records say
// and said to disagree, but for one real case: a section of odd length that
// one more byte pads to an even bitmap_size, so that the palettes start on a
// word boundary.
TEST(BitmapCheck, OnlyAnExactOrPaddedSectionMatchesItsHeader) {
  const auto picture = random_picture(21);
  const auto planes = spc_writer::bitplanes(picture);
  const auto palettes = spc_writer::palette_section(picture);
  const auto exact = spc_writer::compress(planes);
  const auto one_short = spc_writer::compress(std::span(planes).first(planes.size() - 1));
  auto one_over_planes = planes;
  one_over_planes.push_back(0x42);
  const auto one_over = spc_writer::compress(one_over_planes);
  // A last literal of two bytes whose header is the last counted byte but one:
  // it is read whole, one byte past bitmap_size.
  auto past = spc_writer::compress(std::span(planes).first(planes.size() - 2));
  past.insert(past.end(), {0x01, planes[planes.size() - 2], planes.back()});
  const bytes odd = zero_bitmap(true);
  const bytes even = zero_bitmap(false);
  ASSERT_EQ(odd.size() % 2, 1U);
  ASSERT_EQ(even.size() % 2, 0U);
  const auto plus = [](bytes section, std::initializer_list<std::uint8_t> more) {
    section.insert(section.end(), more);
    return section;
  };
  struct Case {
    const char* name;
    bytes section;
    std::int32_t bitmap_size;
    bool matches;
  };
  const Case cases[] = {
      {"exact", exact, size_of(exact), true},
      {"exact, even", even, size_of(even), true},
      {"exact, odd", odd, size_of(odd), true},
      {"odd, padded to even", plus(odd, {0x00}), size_of(odd) + 1, true},
      {"odd, padded with any byte", plus(odd, {0x7F}), size_of(odd) + 1, true},
      {"even, a lone byte after it", plus(even, {0x00}), size_of(even) + 1, false},
      {"odd, two bytes after it", plus(odd, {0x00, 0x00}), size_of(odd) + 2, false},
      {"odd, ending two bytes before its size", odd, size_of(odd) + 3, false},
      {"a byte short", one_short, size_of(one_short), false},
      {"a byte over", one_over, size_of(one_over), false},
      {"last record past the size", past, size_of(past) - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = as_string(with_bitmap(c.section, c.bitmap_size, palettes));
    const auto decoded = decode_file(file);
    EXPECT_EQ(decoded.status, decode_status::ok);
    EXPECT_EQ(decoded.outcome,
              c.matches ? decode_outcome::complete : decode_outcome::bitmap_mismatch);
    EXPECT_TRUE(decodes_as_reference(file));
  }
}

TEST(ScanLineZero, IsBlackInBothFormsWhateverTheyHold) {
  const auto picture = random_picture(5);  // colour words on scan line 0 too
  std::string uncompressed = as_string(spc_writer::write_uncompressed(picture));
  for (std::size_t i = 0; i < 160; ++i) uncompressed[i] = static_cast<char>(0xA5 ^ i);
  for (const std::string& file : {as_string(spc_writer::write(picture)), uncompressed}) {
    for (const auto reading : {colour_reading::st, colour_reading::ste}) {
      const auto decoded = decode_file(file, reading);
      ASSERT_EQ(decoded.status, decode_status::ok);
      const std::size_t start = decoded.image.size() - 200 * 960;
      EXPECT_EQ(decoded.image.substr(start, 960), std::string(960, '\0'));
      EXPECT_NE(decoded.image.substr(start + 960, 960), std::string(960, '\0'));
    }
  }
}

TEST(CutShort, DecodesWhatThereIsAndSaysOnlyThatItEndedEarly) {
  const auto picture = random_picture(3);
  const std::string whole = as_string(spc_writer::write(picture));
  // Cut anywhere, the input is said to end early, never also to disagree
  // with its header.
  for (const std::size_t length :
       {std::size_t{2}, std::size_t{7}, std::size_t{12}, std::size_t{5000}, whole.size() - 1}) {
    SCOPED_TRACE(length);
    const auto decoded = decode_file(whole.substr(0, length));
    EXPECT_EQ(decoded.status, decode_status::ok);
    EXPECT_EQ(decoded.form, picture_form::compressed);
    EXPECT_EQ(decoded.outcome, decode_outcome::ended_early);
    EXPECT_TRUE(decodes_as_reference(whole.substr(0, length)));
  }
  // A text that starts as a compressed picture does: its "length" runs past
  // the end.
  EXPECT_EQ(decode_file("SPAM and eggs\n").outcome, decode_outcome::ended_early);
  // A picture whose last palette is cut off keeps everything else.
  const std::string expected = decode_file(whole).image;
  const std::string cut = decode_file(whole.substr(0, whole.size() - 2)).image;
  EXPECT_EQ(cut.substr(0, expected.size() - 960), expected.substr(0, expected.size() - 960));
}

TEST(Forms, AreToldApartByTheirContent) {
  const std::string file = as_string(spc_writer::write_uncompressed(random_picture(5)));
  std::string signed_file = file;
  signed_file[0] = 'S';
  signed_file[1] = 'P';
  const auto padded = [&](std::size_t count, char pad) { return file + std::string(count, pad); };
  struct Case {
    const char* name;
    std::string input;
    bool recognised;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"one byte", "S", false},
      {"the signature the wrong way round", "PS" + file.substr(2, 5000), false},
      {"one byte short", file.substr(0, kUncompressedBytes - 1), false},
      {"exact length", file, true},
      {"exact length starting with SP reads as compressed", signed_file, true},
      // Transfers in blocks of 128 bytes padded 51,104 bytes to 51,200.
      {"padded with one zero", padded(1, '\0'), true},
      {"padded to a whole block with zeros", padded(96, '\0'), true},
      {"padded to a whole block with 0x1A", padded(96, '\x1a'), true},
      {"padded with 0x1A, part of a block", padded(40, '\x1a'), true},
      {"one padding byte past a block", padded(97, '\0'), false},
      {"padding of another byte", padded(96, ' '), false},
      {"padding of two kinds", padded(10, '\0') + std::string(10, '\x1a'), false},
      {"a stray byte in the padding", padded(50, '\0') + "x" + std::string(45, '\0'), false},
      {"far over", file + file, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_file(c.input);
    EXPECT_EQ(decoded.status, c.recognised ? decode_status::ok : decode_status::not_a_picture);
    EXPECT_TRUE(decodes_as_reference(c.input));
  }
  // Padding changes nothing of the picture, and a padded file is complete.
  const auto plain = decode_file(file);
  const auto with_padding = decode_file(padded(96, '\x1a'));
  EXPECT_EQ(with_padding.form, picture_form::uncompressed);
  EXPECT_EQ(with_padding.outcome, decode_outcome::complete);
  EXPECT_EQ(with_padding.image, plain.image);
}

// A compressed picture typed out byte by byte: its bitmap sets bitplane 0 of
// the leftmost pixel of scan line 1 (colour number 1) and nothing else, and
// colour 1 of palette 0 of scan line 1 is 0x0F08.
bytes hand_typed_picture() {
  bytes file = {'S',  'P',  0x00, 0x00,   // signature, reserved
                0x00, 0x00, 0x01, 0xEC,   // bitmap_size 492
                0x00, 0x00, 0x04, 0xAC};  // palette_size 1196
  // Bitmap: a literal of one byte 0x80, then 31,839 zeros as 244 repeats of
  // 130 and one of 119: exactly 31,840 bytes in 492.
  file.insert(file.end(), {0x00, 0x80});
  for (int i = 0; i < 244; ++i) file.insert(file.end(), {0x80, 0x00});
  file.insert(file.end(), {0x8B, 0x00});
  // Palettes: scan line 1, palette 0 names colour 1 only; the 596 other
  // masks name nothing.
  file.insert(file.end(), {0x00, 0x02, 0x0F, 0x08});
  file.insert(file.end(), 596 * 2, 0x00);
  return file;
}

TEST(Readings, OneHandTypedPixelInTheStAndTheSte) {
  const bytes file = hand_typed_picture();
  ASSERT_EQ(file.size(), 12U + 492U + 1196U);
  const decoded_picture decoded = decode(file);
  ASSERT_EQ(decoded.status, decode_status::ok);
  EXPECT_EQ(decoded.outcome, decode_outcome::complete);
  EXPECT_EQ(default_reading(*decoded.picture), colour_reading::ste);  // 0x0F08 sets 0x0808
  struct Case {
    colour_reading reading;
    rgb_pixel levels;
    std::array<std::uint8_t, 3> eight_bit;
  };
  const Case cases[] = {{colour_reading::st, {7, 0, 0}, {255, 0, 0}},
                        {colour_reading::ste, {15, 0, 1}, {255, 0, 17}}};
  for (const auto& c : cases) {
    std::array<rgb_pixel, kColumns> row{};
    std::array<std::uint8_t, kRowSamples> rgb8{};
    for (std::size_t r = 0; r < kRows; ++r) {
      render_row(*decoded.picture, c.reading, r, row);
      render_row_rgb8(*decoded.picture, c.reading, r, rgb8);
      for (std::size_t x = 0; x < kColumns; ++x) {
        const bool lit = r == 1 && x == 0;
        // Column 1 has colour number 0, which palette 1 gives, black; so
        // is everything else.
        ASSERT_EQ(row[x], lit ? c.levels : rgb_pixel{}) << r << " " << x;
        const std::array<std::uint8_t, 3> sample = {rgb8[3 * x], rgb8[3 * x + 1], rgb8[3 * x + 2]};
        const std::array<std::uint8_t, 3> black{};
        ASSERT_EQ(sample, lit ? c.eight_bit : black) << r << " " << x;
      }
    }
  }
}

// A picture whose every pixel has colour number 15 from scan line 1 on, and
// whose palettes hold `word` everywhere, colour 15 included.
spc_writer::picture painted_with_15(std::uint16_t word) {
  spc_writer::picture p;
  for (std::size_t y = 1; y < spc_writer::kHeight; ++y) {
    for (std::size_t x = 0; x < spc_writer::kWidth; ++x) p.set_colour_number(x, y, 15);
    p.line_palettes[y].fill(word);
  }
  return p;
}

TEST(ColourFifteen, ShowsAsStoredInUncompressedPicturesAndBlackInCompressedOnes) {
  const auto picture = painted_with_15(0x0777);
  const auto uncompressed = decode_file(as_string(spc_writer::write_uncompressed(picture)));
  const auto compressed = decode_file(as_string(spc_writer::write(picture)));
  ASSERT_EQ(uncompressed.status, decode_status::ok);
  ASSERT_EQ(compressed.status, decode_status::ok);
  // Scan line 0 is black in both.
  EXPECT_EQ(uncompressed.image.substr(kHeaderBytes, 960), std::string(960, '\0'));
  EXPECT_EQ(uncompressed.image.substr(kHeaderBytes + 960), std::string(199 * 960, '\7'));
  EXPECT_EQ(compressed.image.substr(kHeaderBytes), std::string(200 * 960, '\0'));
}

// Round trips against the reference in both readings: random colour words
// with all 16 bits set at random, in both forms.
TEST(RoundTrip, EveryPixelInEitherReadingAndForm) {
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    const auto picture = random_picture(seed);
    const struct {
      const char* form;
      bytes file;
    } forms[] = {
        {"compressed", spc_writer::write(picture)},
        {"uncompressed", spc_writer::write_uncompressed(picture, seed == 2 ? "5BIT" : "")}};
    for (const auto& form : forms) {
      for (const auto how : {reference::reading::st, reference::reading::ste}) {
        SCOPED_TRACE(std::string(form.form) + " seed " + std::to_string(seed));
        EXPECT_TRUE(decodes_as_reference(as_string(form.file), how));
      }
    }
  }
}

TEST(DefaultReading, IsTheSteOnlyForAPictureThatStoresSteColours) {
  struct Case {
    std::size_t row;
    std::size_t entry;
    std::uint16_t word;
    colour_reading expected;
  };
  const Case cases[] = {
      {1, 0, 0x0777, colour_reading::st},    {1, 0, 0xF777, colour_reading::st},
      {1, 0, 0x0800, colour_reading::ste},   {199, 47, 0x0080, colour_reading::ste},
      {50, 15, 0x0008, colour_reading::ste},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    spc_writer::picture p;
    p.line_palettes[c.row][c.entry] = c.word;
    EXPECT_EQ(default_reading(p), c.expected);
  }
}

}  // namespace
