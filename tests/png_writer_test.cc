// PNG output, checked by decoding it again: exact 8-bit levels, the colour
// type and bit depth that the number of colours calls for, sBIT, the chunk
// sequence, and the same bytes on every encoding.
#include "png_output/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tests/support/png_reader.h"

using namespace spectrum512;

namespace {

constexpr std::size_t kColumns = 320;
constexpr std::size_t kRows = 200;
constexpr std::uint32_t kMaxval = 7;
// round(v * 255 / 7), written out rather than computed the writer's way.
constexpr std::array<std::uint8_t, 8> kWidenedLevels = {0, 36, 73, 109, 146, 182, 219, 255};
constexpr std::size_t kCubeColours = 512;
// Odd, so that k * kCubeStride modulo 512 visits the whole cube.
constexpr std::size_t kCubeStride = 167;

struct image {
  std::size_t columns;
  std::size_t rows;
  std::uint32_t maxval;
  std::vector<rgb_pixel> pixels;
};

// Colour k of the 3-bit cube, in an order that scatters neighbours over it.
rgb_pixel cube_colour(std::size_t k) {
  const auto c = static_cast<std::uint32_t>(k * kCubeStride % kCubeColours);
  return {c >> 6, c >> 3 & 7, c & 7};
}

// Exactly `count` colours of the cube, each at least once (the first `count`
// pixels take them in turn), the rest at random.
image with_colours(std::size_t count, std::size_t columns, std::size_t rows, std::uint32_t seed) {
  image result{columns, rows, kMaxval, std::vector<rgb_pixel>(columns * rows)};
  std::minstd_rand random(seed);
  for (std::size_t i = 0; i < result.pixels.size(); ++i) {
    result.pixels[i] = cube_colour(i < count ? i : random() % count);
  }
  return result;
}

// Flat 10x10 squares in all 512 colours, as a drawing in many colours has.
image blocks() {
  constexpr std::size_t kSide = 10;
  image result{kColumns, kRows, kMaxval, {}};
  for (std::size_t y = 0; y < kRows; ++y) {
    for (std::size_t x = 0; x < kColumns; ++x) {
      result.pixels.push_back(
          cube_colour((y / kSide * (kColumns / kSide) + x / kSide) % kCubeColours));
    }
  }
  return result;
}

// Three gradients in 4x4 ordered dither, as a picture made from a photograph has.
image dithered() {
  constexpr std::array<std::array<std::uint32_t, 4>, 4> kBayer = {
      {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}}};
  constexpr std::size_t kSixteenths = 112;  // 7 levels
  image result{kColumns, kRows, kMaxval, {}};
  for (std::size_t y = 0; y < kRows; ++y) {
    for (std::size_t x = 0; x < kColumns; ++x) {
      const std::uint32_t threshold = kBayer[y % 4][x % 4];
      const auto red = static_cast<std::uint32_t>(x * kSixteenths / kColumns);
      const auto green = static_cast<std::uint32_t>(y * kSixteenths / kRows);
      const auto blue = static_cast<std::uint32_t>((x + y) * kSixteenths / (kColumns + kRows));
      result.pixels.push_back(
          {(red + threshold) / 16, (green + threshold) / 16, (blue + threshold) / 16});
    }
  }
  return result;
}

// The writer's rows taken from a whole image.
png_result encode_result(const image& picture) {
  return png_encode(
      picture.columns, picture.rows, picture.maxval, [&](std::size_t r, std::span<rgb_pixel> row) {
        const auto from = picture.pixels.begin() + static_cast<std::ptrdiff_t>(r * picture.columns);
        std::copy_n(from, picture.columns, row.begin());
      });
}

std::string encode(const image& picture) {
  const png_result result = encode_result(picture);
  EXPECT_EQ(result.status, png_status::ok) << result.reason.data();
  return result.file;
}

// The source pixels as 8-bit triples, through kWidenedLevels.
std::vector<std::uint8_t> widened_rgb(const image& picture) {
  std::vector<std::uint8_t> rgb;
  for (const rgb_pixel& p : picture.pixels) {
    rgb.insert(rgb.end(),
               {kWidenedLevels.at(p.red), kWidenedLevels.at(p.green), kWidenedLevels.at(p.blue)});
  }
  return rgb;
}

std::size_t distinct_colours(const image& picture) {
  std::vector<std::uint32_t> keys;
  for (const rgb_pixel& p : picture.pixels) keys.push_back(p.red << 16 | p.green << 8 | p.blue);
  std::sort(keys.begin(), keys.end());
  return static_cast<std::size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
}

struct colour_case {
  std::size_t colours;
  std::size_t columns;  // odd widths end their rows inside a packed byte
  std::size_t rows;
  int colour_type;
  int bit_depth;
};

const colour_case kColourCases[] = {
    {1, kColumns, kRows, PNG_COLOR_TYPE_PALETTE, 1},
    {2, 13, 5, PNG_COLOR_TYPE_PALETTE, 1},
    {2, kColumns, kRows, PNG_COLOR_TYPE_PALETTE, 1},
    {3, 7, 3, PNG_COLOR_TYPE_PALETTE, 2},
    {4, kColumns, kRows, PNG_COLOR_TYPE_PALETTE, 2},
    {5, 9, 9, PNG_COLOR_TYPE_PALETTE, 4},
    {16, kColumns, kRows, PNG_COLOR_TYPE_PALETTE, 4},
    {17, 31, 3, PNG_COLOR_TYPE_PALETTE, 8},
    {200, kColumns, kRows, PNG_COLOR_TYPE_PALETTE, 8},
    {256, kColumns, kRows, PNG_COLOR_TYPE_PALETTE, 8},
    {257, kColumns, kRows, PNG_COLOR_TYPE_RGB, 8},
    {kCubeColours, kColumns, kRows, PNG_COLOR_TYPE_RGB, 8},
};

TEST(PngWriter, EveryPixelDecodesToItsLevelTimes255Over7Rounded) {
  for (const auto& c : kColourCases) {
    SCOPED_TRACE(c.colours);
    const image picture = with_colours(c.colours, c.columns, c.rows, 1);
    ASSERT_EQ(distinct_colours(picture), c.colours);
    const auto decoded = png_reader::decode(encode(picture));
    EXPECT_EQ(decoded.width, c.columns);
    EXPECT_EQ(decoded.height, c.rows);
    EXPECT_TRUE(decoded.rgb == widened_rgb(picture));
    EXPECT_EQ(decoded.significant_bits, (std::array<std::uint8_t, 3>{3, 3, 3}));
  }
}

TEST(PngWriter, UpTo256ColoursArePalettedAtTheSmallestDepthAndMoreAreRgb) {
  for (const auto& c : kColourCases) {
    SCOPED_TRACE(c.colours);
    const auto decoded = png_reader::decode(encode(with_colours(c.colours, c.columns, c.rows, 2)));
    EXPECT_EQ(decoded.colour_type, c.colour_type);
    EXPECT_EQ(decoded.bit_depth, c.bit_depth);
    const bool paletted = c.colour_type == PNG_COLOR_TYPE_PALETTE;
    EXPECT_EQ(decoded.has_palette, paletted);
    EXPECT_EQ(decoded.palette.size(), paletted ? c.colours : 0);
  }
}

TEST(PngWriter, ThePaletteIsSortedWhateverThePixelOrder) {
  // The same 40 colours, met in different orders.
  const image forward = with_colours(40, kColumns, kRows, 3);
  image backward = forward;
  std::reverse(backward.pixels.begin(), backward.pixels.end());
  const auto first = png_reader::decode(encode(forward));
  const auto second = png_reader::decode(encode(backward));
  ASSERT_EQ(first.palette.size(), 40u);
  EXPECT_EQ(first.palette, second.palette);
  EXPECT_TRUE(std::is_sorted(first.palette.begin(), first.palette.end()));
  EXPECT_EQ(std::adjacent_find(first.palette.begin(), first.palette.end()), first.palette.end());
}

TEST(PngWriter, OtherMaxvalsRoundToTheNearest8BitLevelAndGetSbitWhenAllBitsAreUsed) {
  struct Case {
    std::uint32_t maxval;
    std::optional<std::uint8_t> significant_bits;
  };
  const Case cases[] = {{1, 1},  {2, {}},   {3, 2},   {5, {}},   {15, 4},   {31, 5},
                        {63, 6}, {100, {}}, {127, 7}, {128, {}}, {254, {}}, {255, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxval);
    // Every level on each channel, the channels out of step.
    image picture{kColumns, kRows, c.maxval, {}};
    std::vector<std::uint8_t> expected;
    const std::uint32_t levels = c.maxval + 1;
    for (std::uint32_t i = 0; i < kColumns * kRows; ++i) {
      const rgb_pixel p{i % levels, i / 3 % levels, (i * 7 + 5) % levels};
      picture.pixels.push_back(p);
      for (const std::uint32_t v : {p.red, p.green, p.blue}) {
        expected.push_back(static_cast<std::uint8_t>(std::lround(v * 255.0 / c.maxval)));
      }
    }
    const auto decoded = png_reader::decode(encode(picture));
    EXPECT_TRUE(decoded.rgb == expected);
    if (c.significant_bits) {
      const std::uint8_t bits = *c.significant_bits;
      EXPECT_EQ(decoded.significant_bits, (std::array<std::uint8_t, 3>{bits, bits, bits}));
    } else {
      EXPECT_FALSE(decoded.significant_bits.has_value());
    }
  }
}

TEST(PngWriter, WritesOnlyTheChunksOfTheImageNoTimeOrText) {
  struct Case {
    std::size_t colours;
    std::uint32_t maxval;
    std::vector<std::string> chunks;
  };
  const Case cases[] = {
      {16, kMaxval, {"IHDR", "sBIT", "PLTE", "IDAT", "IEND"}},
      {kCubeColours, kMaxval, {"IHDR", "sBIT", "IDAT", "IEND"}},
      {16, 255, {"IHDR", "PLTE", "IDAT", "IEND"}},
      {kCubeColours, 255, {"IHDR", "IDAT", "IEND"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colours);
    image picture = with_colours(c.colours, kColumns, kRows, 4);
    picture.maxval = c.maxval;
    auto chunks = png_reader::decode(encode(picture)).chunks;
    // However the image data is split, it is one run of IDAT chunks.
    chunks.erase(std::unique(chunks.begin(), chunks.end(),
                             [](const auto& a, const auto& b) { return a == "IDAT" && b == a; }),
                 chunks.end());
    EXPECT_EQ(chunks, c.chunks);
  }
}

TEST(PngWriter, TheSamePixelsGiveTheSameBytes) {
  for (const std::size_t colours : {std::size_t{3}, std::size_t{100}, kCubeColours}) {
    SCOPED_TRACE(colours);
    const image picture = with_colours(colours, kColumns, kRows, 5);
    const std::string first = encode(picture);
    // Another image in between, and the pixels at another address.
    encode(with_colours(kCubeColours + 1 - colours, kColumns, kRows, 6));
    const image copy = picture;
    EXPECT_TRUE(encode(copy) == first);
  }
}

TEST(PngWriter, NoLargerThanImageMagicksPngOfTheSamePixels) {
  // What `convert in.ppm out.png` (ImageMagick 6.9.11, its defaults) wrote
  // for these very pixels. Each kind of picture needs a different deflate
  // setting to stay below it.
  struct Case {
    const char* name;
    image picture;
    std::size_t imagemagick_bytes;
  };
  const Case cases[] = {
      {"noise in 512 colours", with_colours(kCubeColours, kColumns, kRows, 7), 76900},
      {"noise in 200 colours", with_colours(200, kColumns, kRows, 7), 62745},
      {"noise in 16 colours", with_colours(16, kColumns, kRows, 7), 37515},
      {"flat squares in 512 colours", blocks(), 1716},
      {"dithered gradients", dithered(), 8331},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LE(encode(c.picture).size(), c.imagemagick_bytes);
  }
}

TEST(PngWriter, MaxvalsOf15And255GiveTheirLiteralLevels) {
  // 4-bit levels times 17; 8-bit levels as they are.
  constexpr std::array<std::uint8_t, 16> kLevelsOf15 = {0,   17,  34,  51,  68,  85,  102, 119,
                                                        136, 153, 170, 187, 204, 221, 238, 255};
  struct Case {
    std::uint32_t maxval;
    std::size_t columns;  // 16 colours make a palette, 4096 RGB
    std::optional<std::array<std::uint8_t, 3>> significant_bits;
    int colour_type;
  };
  const Case cases[] = {
      {15, 16, std::array<std::uint8_t, 3>{4, 4, 4}, PNG_COLOR_TYPE_PALETTE},
      {15, 4096, std::array<std::uint8_t, 3>{4, 4, 4}, PNG_COLOR_TYPE_RGB},
      {255, 16, std::nullopt, PNG_COLOR_TYPE_PALETTE},
      {255, 4096, std::nullopt, PNG_COLOR_TYPE_RGB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxval << " " << c.columns);
    // One row: a grey ramp of the 16 levels, or every colour of the 4-bit cube.
    image picture{c.columns, 1, c.maxval, {}};
    std::vector<std::uint8_t> expected;
    for (std::uint32_t i = 0; i < c.columns; ++i) {
      const std::array<std::uint32_t, 3> levels =
          c.columns == 16 ? std::array<std::uint32_t, 3>{i, i, i}
                          : std::array<std::uint32_t, 3>{i >> 8, i >> 4 & 15, i & 15};
      // For 255, levels 0 to 15 stand for themselves, and 240 to 255 too.
      const std::uint32_t offset = c.maxval == 255 && i % 2 == 1 ? 240 : 0;
      rgb_pixel p{levels[0] + offset, levels[1] + offset, levels[2] + offset};
      picture.pixels.push_back(p);
      for (const std::uint32_t v : levels) {
        expected.push_back(c.maxval == 15 ? kLevelsOf15[v] : static_cast<std::uint8_t>(v + offset));
      }
    }
    const auto decoded = png_reader::decode(encode(picture));
    EXPECT_EQ(decoded.colour_type, c.colour_type);
    EXPECT_TRUE(decoded.rgb == expected);
    EXPECT_EQ(decoded.significant_bits, c.significant_bits);
  }
}

// The status and reason of writing `picture`; the reason is "" when the
// file is made.
std::pair<png_status, std::string> failure_of(const image& picture) {
  const png_result result = encode_result(picture);
  EXPECT_EQ(result.file.empty(), result.status != png_status::ok);
  return {result.status, result.reason.data()};
}

TEST(PngWriter, GivesItsReasonForWhatIsNotAnImage) {
  image too_bright{3, 2, 7, std::vector<rgb_pixel>(6, rgb_pixel{1, 2, 3})};
  too_bright.pixels[4].green = 8;
  constexpr std::size_t kHugeSide = std::size_t{1} << 31;  // PNG's sides stop one short
  struct Case {
    image picture;
    std::string reason;
  };
  // Sides are checked before any row is asked for, so these pixels are never read.
  const Case cases[] = {
      {{3, 2, 0, {}}, "cannot write a PNG of maximum value 0: it must be 1 to 255"},
      {{3, 2, 256, {}}, "cannot write a PNG of maximum value 256: it must be 1 to 255"},
      {{0, 2, 7, {}}, "cannot write a PNG of 0x2 pixels"},
      {{6, 0, 7, {}}, "cannot write a PNG of 6x0 pixels"},
      {{kHugeSide, 1, 7, {}}, "cannot write a PNG of 2147483648x1 pixels"},
      {{1, kHugeSide, 7, {}}, "cannot write a PNG of 1x2147483648 pixels"},
      {too_bright, "cannot write a PNG sample above its maximum value 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(failure_of(c.picture), std::pair(png_status::not_an_image, c.reason));
  }
  // The same pixels as a proper image go through.
  image fine = too_bright;
  fine.pixels[4].green = 7;
  EXPECT_EQ(failure_of(fine), std::pair(png_status::ok, std::string()));
}

TEST(PngWriter, ALibpngFailureComesBackWithLibpngsReason) {
  // Wider than libpng's limit of a million columns: libpng refuses the
  // header, and its jump must come back as an ordinary result.
  constexpr std::size_t kTooWide = 1'000'001;
  const auto [status, reason] =
      failure_of(image{kTooWide, 1, kMaxval, std::vector<rgb_pixel>(kTooWide, rgb_pixel{})});
  EXPECT_EQ(status, png_status::libpng_failed);
  EXPECT_NE(reason.find("IHDR"), std::string::npos) << reason;
}

TEST(PngWriter, RunningOutOfMemoryIsAStatusAndOtherFailuresPassThrough) {
  struct rendering_failed {};
  std::size_t asked = 0;
  const auto failing_at_row_3 = [&](bool memory) {
    return [&asked, memory](std::size_t r, std::span<rgb_pixel>) {
      asked = r;
      if (r < 3) return;
      if (memory) throw std::bad_alloc();
      throw rendering_failed();
    };
  };
  const png_result result = png_encode(kColumns, kRows, kMaxval, failing_at_row_3(true));
  EXPECT_EQ(result.status, png_status::out_of_memory);
  EXPECT_EQ(result.file, "");
  EXPECT_EQ(asked, 3u);
  EXPECT_THROW(png_encode(kColumns, kRows, kMaxval, failing_at_row_3(false)), rendering_failed);
}

// Rows given as indices into a few colours a row, as a picture's scan lines
// are, make the same file as the same pixels given whole, both with every
// trial and quickly: with a palette, and past 256 colours as RGB, where the
// row that brings one colour too many is the turning point.
TEST(PngWriter, IndexedRowsMakeTheSameFileAsTheirPixels) {
  struct Case {
    const char* name;
    unsigned colours_a_row;  // how many of the row's 48 colours its pixels take
    std::uint32_t spread;    // how far colours differ from row to row
  };
  const Case cases[] = {
      {"a few colours", 4, 0}, {"a palette's worth", 40, 1}, {"more than a palette holds", 48, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(5);
    std::vector<std::array<rgb_pixel, kIndexedRowColours>> colours(kRows);
    std::vector<std::vector<std::uint8_t>> indices(kRows, std::vector<std::uint8_t>(kColumns));
    for (std::size_t r = 0; r < kRows; ++r) {
      for (std::size_t e = 0; e < kIndexedRowColours; ++e) {
        colours[r][e] = {static_cast<std::uint32_t>(e % 8),
                         static_cast<std::uint32_t>((e / 8 + r * c.spread) % 8),
                         static_cast<std::uint32_t>((r * c.spread / 8) % 8)};
      }
      for (auto& index : indices[r]) index = static_cast<std::uint8_t>(random() % c.colours_a_row);
    }
    const png_row_filler whole = [&](std::size_t r, std::span<rgb_pixel> row) {
      for (std::size_t x = 0; x < kColumns; ++x) row[x] = colours[r][indices[r][x]];
    };
    const png_indexed_row_filler indexed = [&](std::size_t r, std::span<std::uint8_t> row,
                                               std::span<rgb_pixel, kIndexedRowColours> own) {
      std::copy(indices[r].begin(), indices[r].end(), row.begin());
      std::copy(colours[r].begin(), colours[r].end(), own.begin());
    };
    const png_result trials = png_encode(kColumns, kRows, kMaxval, whole);
    const png_result quick = png_encode_quick(kColumns, kRows, kMaxval, whole);
    ASSERT_EQ(trials.status, png_status::ok);
    EXPECT_EQ(png_encode_indexed(kColumns, kRows, kMaxval, indexed, false).file, trials.file);
    EXPECT_EQ(png_encode_indexed(kColumns, kRows, kMaxval, indexed, true).file, quick.file);
    EXPECT_EQ(png_reader::decode(quick.file).rgb, png_reader::decode(trials.file).rgb);
  }
  // An index past the row's colours describes no image.
  const png_result wrong = png_encode_indexed(
      4, 1, kMaxval,
      [](std::size_t, std::span<std::uint8_t> row, std::span<rgb_pixel, kIndexedRowColours>) {
        row[2] = static_cast<std::uint8_t>(kIndexedRowColours);
      },
      true);
  EXPECT_EQ(wrong.status, png_status::not_an_image);
  EXPECT_STREQ(wrong.reason.data(), "cannot write a PNG of a colour index past 47");
}

// A workspace kept from file to file, as a batch's worker keeps it, makes
// each file as a fresh one does: whatever an earlier, larger or more
// colourful image left in its buffers is no part of the next.
TEST(PngWriter, AKeptWorkspaceMakesTheFilesAFreshOneMakes) {
  struct kept_case {
    std::size_t columns, rows;
    unsigned colours_a_row;
    std::uint32_t spread;
  };
  const kept_case images[] = {{kColumns, kRows, 48, 7}, {kColumns, kRows, 4, 0},  {7, 3, 48, 5},
                              {kColumns, kRows, 40, 1}, {kColumns, kRows, 48, 3}, {1, 1, 1, 0}};
  png_workspace kept;
  for (const kept_case& i : images) {
    SCOPED_TRACE(std::to_string(i.columns) + "x" + std::to_string(i.rows) + ", " +
                 std::to_string(i.colours_a_row) + " colours a row");
    std::mt19937 random(static_cast<unsigned>(i.columns + i.colours_a_row));
    std::vector<std::array<rgb_pixel, kIndexedRowColours>> colours(i.rows);
    std::vector<std::vector<std::uint8_t>> indices(i.rows, std::vector<std::uint8_t>(i.columns));
    for (std::size_t r = 0; r < i.rows; ++r) {
      for (std::size_t e = 0; e < kIndexedRowColours; ++e) {
        colours[r][e] = {static_cast<std::uint32_t>(e % 8),
                         static_cast<std::uint32_t>((e / 8 + r * i.spread) % 8),
                         static_cast<std::uint32_t>((r * i.spread / 8) % 8)};
      }
      for (auto& index : indices[r]) index = static_cast<std::uint8_t>(random() % i.colours_a_row);
    }
    const png_row_filler whole = [&](std::size_t r, std::span<rgb_pixel> row) {
      for (std::size_t x = 0; x < i.columns; ++x) row[x] = colours[r][indices[r][x]];
    };
    const png_indexed_row_filler indexed = [&](std::size_t r, std::span<std::uint8_t> row,
                                               std::span<rgb_pixel, kIndexedRowColours> own) {
      std::copy(indices[r].begin(), indices[r].end(), row.begin());
      std::copy(colours[r].begin(), colours[r].end(), own.begin());
    };
    const std::string fresh = png_encode_quick(i.columns, i.rows, kMaxval, whole).file;
    ASSERT_FALSE(fresh.empty());
    png_result quick = png_encode_quick(i.columns, i.rows, kMaxval, whole, kept);
    EXPECT_EQ(quick.file, fresh);
    kept.give_back(std::move(quick.file));
    png_result from_indices = png_encode_indexed(i.columns, i.rows, kMaxval, indexed, true, kept);
    EXPECT_EQ(from_indices.file, fresh);
    kept.give_back(std::move(from_indices.file));
    EXPECT_EQ(png_encode_indexed(i.columns, i.rows, kMaxval, indexed, false, kept).file,
              png_encode(i.columns, i.rows, kMaxval, whole).file);
  }
}

// A row's colour above the maximum value is refused when a pixel takes it,
// whether the rows are still a palette or already RGB, and is no part of the
// image when none does.
TEST(PngWriter, AnIndexedColourAboveTheMaximumIsRefusedOnlyWhereAPixelTakesIt) {
  constexpr std::size_t kTooBright = kIndexedRowColours - 1;
  const auto rows_taking = [](std::size_t bright_row) {
    return [bright_row](std::size_t r, std::span<std::uint8_t> row,
                        std::span<rgb_pixel, kIndexedRowColours> own) {
      // 47 colours of their own on every row: past 256 colours by row 6.
      for (std::size_t e = 0; e < kTooBright; ++e) {
        own[e] = {static_cast<std::uint32_t>(e % 8), static_cast<std::uint32_t>(e / 8),
                  static_cast<std::uint32_t>(r % 8)};
      }
      own[kTooBright] = {0, kMaxval + 1, 0};
      for (std::size_t x = 0; x < row.size(); ++x) {
        row[x] = static_cast<std::uint8_t>(x % kTooBright);
      }
      if (r == bright_row) row[5] = static_cast<std::uint8_t>(kTooBright);
    };
  };
  constexpr std::size_t kNoRow = kRows;
  static_assert(kRows > 10);
  for (const bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "quick" : "trials");
    EXPECT_EQ(png_encode_indexed(kColumns, kRows, kMaxval, rows_taking(kNoRow), quick).status,
              png_status::ok);
    for (const std::size_t bright_row : {std::size_t{0}, kRows - 1}) {
      SCOPED_TRACE(bright_row);
      const png_result refused =
          png_encode_indexed(kColumns, kRows, kMaxval, rows_taking(bright_row), quick);
      EXPECT_EQ(refused.status, png_status::not_an_image);
      EXPECT_STREQ(refused.reason.data(), "cannot write a PNG sample above its maximum value 7");
    }
  }
}

}  // namespace
