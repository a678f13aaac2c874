// Writing both forms: the shortest records, checked against a search of
// every way to cut small streams into records; files that decode to the
// picture they were written from; the padding and the palettes of the
// compressed form; and a blank picture's file typed out.
#include "spectrum512/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <span>
#include <vector>

#include "spectrum512/codec.h"
#include "tests/support/fixtures.h"

using namespace spectrum512;

namespace {

using bytes = std::vector<std::uint8_t>;

// The records expanded the plain way: what a section's records unpack to,
// or nullopt when they are not whole records.
std::optional<bytes> expand(const bytes& records) {
  bytes out;
  for (std::size_t i = 0; i < records.size();) {
    const auto h = static_cast<std::int8_t>(records[i++]);
    if (h >= 0) {
      if (i + static_cast<std::size_t>(h) + 1 > records.size()) return std::nullopt;
      out.insert(
          out.end(), records.begin() + static_cast<std::ptrdiff_t>(i),
          records.begin() + static_cast<std::ptrdiff_t>(i + static_cast<std::size_t>(h) + 1));
      i += static_cast<std::size_t>(h) + 1;
    } else {
      if (i >= records.size()) return std::nullopt;
      out.insert(out.end(), static_cast<std::size_t>(2 - h), records[i++]);
    }
  }
  return out;
}

// The fewest bytes any records take for `stream`, by trying every record at
// every place: literals of 1 to 128 bytes (one more byte for the header),
// repeats of 3 to 130 equal bytes (two bytes).
std::size_t shortest_by_search(std::span<const std::uint8_t> stream) {
  if (stream.empty()) return 0;
  std::size_t best = SIZE_MAX;
  for (std::size_t n = 1; n <= std::min<std::size_t>(128, stream.size()); ++n) {
    best = std::min(best, 1 + n + shortest_by_search(stream.subspan(n)));
  }
  for (std::size_t n = 3; n <= std::min<std::size_t>(130, stream.size()); ++n) {
    if (std::any_of(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n),
                    [&](std::uint8_t b) { return b != stream[0]; })) {
      break;
    }
    best = std::min(best, 2 + shortest_by_search(stream.subspan(n)));
  }
  return best;
}

TEST(Records, AreTheShortestOfEveryWayToCutSmallStreams) {
  std::mt19937 random(17);
  // Streams of up to 12 bytes over two or three values, so that runs of
  // every length up to the stream's come up, then fixed streams where a
  // greedy choice would lose.
  std::vector<bytes> streams;
  for (int trial = 0; trial < 400; ++trial) {
    bytes stream(1 + random() % 12);
    const unsigned values = 2 + random() % 2;
    for (auto& b : stream) b = static_cast<std::uint8_t>(random() % values);
    streams.push_back(stream);
  }
  streams.push_back({1, 1, 2, 2, 2, 3, 3});
  streams.push_back({5, 5, 5, 6, 5, 5, 5});
  streams.push_back({7, 7, 7, 7, 8, 7, 7, 7, 7});
  streams.push_back({});
  for (const bytes& stream : streams) {
    SCOPED_TRACE(::testing::PrintToString(stream));
    const bytes records = pack_records(stream);
    EXPECT_EQ(expand(records), stream);
    EXPECT_EQ(records.size(), shortest_by_search(stream));
  }
}

TEST(Records, LongRunsAndLongLiteralsTakeTheLongestRecords) {
  struct Case {
    bytes stream;
    std::size_t records;
  };
  bytes noise(300);
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<std::uint8_t>(i * 7 + i / 3);
  const Case cases[] = {
      {bytes(130, 9), 2},      // one repeat of 130
      {bytes(131, 9), 4},      // 130 and a literal of one, or 128 and 3
      {bytes(132, 9), 4},      // 129 and 3, not 130 and a literal of two
      {bytes(390, 9), 6},      // three repeats of 130
      {noise, 300 + 3},        // literals of 128, 128 and 44
      {bytes(31840, 0), 490},  // a blank screen: 244 repeats of 130 and one of 120
  };
  for (const auto& c : cases) {
    const bytes records = pack_records(c.stream);
    EXPECT_EQ(records.size(), c.records) << c.stream.size();
    EXPECT_EQ(expand(records), c.stream);
  }
}

TEST(CompressedFile, OfABlankPictureIsTypedOut) {
  bytes expected = {'S', 'P', 0, 0, 0, 0, 0x01, 0xEA, 0, 0, 0x04, 0xAA};  // 490 and 1,194
  for (int i = 0; i < 244; ++i) expected.insert(expected.end(), {0x80, 0x00});
  expected.insert(expected.end(), {0x8A, 0x00});   // 120 zeros
  expected.insert(expected.end(), 597 * 2, 0x00);  // 597 masks naming nothing
  EXPECT_EQ(write_picture(spectrum_picture{}, picture_form::compressed), expected);
}

// The field at `offset`, big-endian.
std::uint32_t big32(const bytes& file, std::size_t offset) {
  return std::uint32_t{file[offset]} << 24 | std::uint32_t{file[offset + 1]} << 16 |
         std::uint32_t{file[offset + 2]} << 8 | file[offset + 3];
}

TEST(CompressedFile, DecodesToItsPictureWithItsSectionsAtTheirStatedLengths) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    auto picture = fixtures::random_picture(seed);
    // Runs on some lines, and black entries, so that repeats and sparse masks
    // come up; odd seeds leave the screen noise, whose section is long.
    if (seed % 2 == 0) {
      for (std::size_t y = 1; y < kRows; y += 2) {
        for (std::size_t x = 0; x < kColumns; ++x) picture.set_colour_number(x, y, 3);
      }
    }
    for (std::size_t y = 0; y < kRows; y += 3) picture.line_palettes[y].fill(0);
    const bytes file = write_picture(picture, picture_form::compressed);
    ASSERT_LE(file.size(), kLongestFile);
    const std::uint32_t bitmap_size = big32(file, 4);
    const std::uint32_t palette_size = big32(file, 8);
    EXPECT_EQ(bitmap_size % 2, 0U) << "the palettes start on a word boundary";
    EXPECT_EQ(12 + bitmap_size + palette_size, file.size());
    const decoded_picture decoded = decode(file);
    ASSERT_EQ(decoded.status, decode_status::ok);
    EXPECT_EQ(decoded.outcome, decode_outcome::complete);
    EXPECT_EQ(decoded.picture->screen_bytes(), picture.screen_bytes());
    EXPECT_EQ(decoded.picture->screen_words(), picture.screen_words());
    // Everything but scan line 0 and colour 15 of each palette comes back.
    for (std::size_t y = 1; y < kRows; ++y) {
      for (std::size_t e = 0; e < kPaletteEntries; ++e) {
        const std::uint16_t stored = e % 16 == 15 ? 0 : picture.line_palettes[y][e];
        ASSERT_EQ(decoded.picture->line_palettes[y][e], stored) << y << " " << e;
      }
    }
    EXPECT_TRUE(fixtures::decodes_as_reference(fixtures::as_string(file)));
  }
}

TEST(CompressedFile, StoresOnlyTheColoursThatAreNotBlack) {
  spectrum_picture picture;
  picture.line_palettes[1][0] = 0x0700;
  picture.line_palettes[1][2] = 0x0070;
  picture.line_palettes[1][15] = 0x0777;        // colour 15: never stored
  picture.line_palettes[199][47 - 1] = 0x1000;  // bits that mean nothing still count
  const bytes file = write_picture(picture, picture_form::compressed);
  const std::size_t palettes = 12 + big32(file, 4);
  ASSERT_EQ(file.size() - palettes, 597 * 2 + 3 * 2);
  EXPECT_EQ(bytes(file.begin() + static_cast<std::ptrdiff_t>(palettes),
                  file.begin() + static_cast<std::ptrdiff_t>(palettes) + 6),
            (bytes{0x00, 0x05, 0x07, 0x00, 0x00, 0x70}));
  EXPECT_EQ(bytes(file.end() - 4, file.end()), (bytes{0x40, 0x00, 0x10, 0x00}));
}

TEST(UncompressedFile, IsTheScreenAndEveryWordAsTheyAre) {
  const auto picture = fixtures::random_picture(9);
  const bytes file = write_picture(picture, picture_form::uncompressed);
  ASSERT_EQ(file.size(), 51104U);
  EXPECT_EQ(bytes(file.begin(), file.begin() + 32000),
            bytes(picture.screen_bytes().begin(), picture.screen_bytes().end()));
  EXPECT_EQ(file[32000], picture.line_palettes[1][0] >> 8);
  EXPECT_EQ(file[51103], picture.line_palettes[199][47] & 0xFF);
  const decoded_picture decoded = decode(file);
  ASSERT_EQ(decoded.status, decode_status::ok);
  EXPECT_EQ(decoded.form, picture_form::uncompressed);
  auto expected = picture;
  expected.line_palettes[0].fill(0);  // scan line 0 holds no picture
  EXPECT_EQ(decoded.picture->line_palettes, expected.line_palettes);
  EXPECT_EQ(decoded.picture->screen_bytes(), picture.screen_bytes());
}

}  // namespace
