// The images that are encoded: PNG of every bit depth and colour type,
// interlaced or not, with transparency over black, written here by libpng's
// own writer; binary PPM and PGM of small, large and 16-bit maximum values;
// files that are cut, damaged or claim more pixels than are read; and the
// look at a file's start, which gives its bytes back.
#include "converter/image_reader.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "spectrum512/codec.h"
#include "tests/support/fixtures.h"

using namespace spectrum512;

namespace {

using bytes = std::vector<std::uint8_t>;

// Sniffs the kind and reads the image from one byte_source, so whatever sniff_image looks at must
// still be there for read_image; the kind found is passed on as it is, none included.
image_result read(const bytes& file) {
  byte_source input(file);
  const image_kind kind = sniff_image(input);
  return read_image(input, kind);
}

// libpng's write callback: each block libpng emits is appended to the vector that png_set_write_fn
// registered as the I/O pointer, so the file grows in memory in libpng's order.
void append(png_structp png, png_bytep data, std::size_t length) {
  auto* out = static_cast<bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A PNG of `width` × `height` whose rows are `samples` as libpng takes them
// for the colour type and depth (16-bit samples big-endian, packed depths
// packed); a palette and its transparency for palette images.
bytes png_file(png_uint_32 width, png_uint_32 height, int colour_type, int depth,
               const bytes& samples, bool interlaced = false,
               const std::vector<png_color>& palette = {}, const bytes& transparency = {}) {
  bytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here; the structs are destroyed and an empty file is
  // returned, so the calling test fails on an empty read instead of crashing.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test image";
    return {};
  }
  // No flush function is given, since the bytes only go into a vector.
  png_set_write_fn(png, &file, append, nullptr);
  png_set_IHDR(png, info, width, height, depth, colour_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  if (!palette.empty()) {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  if (!transparency.empty()) {
    png_set_tRNS(png, info, transparency.data(), static_cast<int>(transparency.size()), nullptr);
  }
  png_write_info(png, info);
  // Samples must hold exactly `height` whole rows; a 256 × 256 grey image at 16 bits gives 131072
  // / 256 = 512 bytes a row.
  const std::size_t row_bytes = samples.size() / height;
  std::vector<png_bytep> rows;
  for (png_uint_32 y = 0; y < height; ++y) {
    // libpng takes non-const row pointers, hence the cast; each points into `samples` at y ×
    // row_bytes.
    rows.push_back(const_cast<png_bytep>(samples.data() + y * row_bytes));
  }
  // Whole rows are handed over; when Adam7 was chosen in the header, libpng writes the passes
  // itself from them.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return file;
}

TEST(Png, SixteenBitSamplesBecomeTheNearestEightBitLevel) {
  // Every 16-bit value once: 256 × 256 grey pixels, big-endian.
  bytes samples;
  // Each value v becomes two big-endian bytes, so row y holds the values 256y to 256y + 255.
  for (std::uint32_t v = 0; v < 65536; ++v) {
    samples.push_back(static_cast<std::uint8_t>(v >> 8));
    samples.push_back(static_cast<std::uint8_t>(v));
  }
  // Both layouts, since an interlaced file delivers the same pixels in seven passes and the reader
  // must put them back in place.
  for (const bool interlaced : {false, true}) {
    const auto result = read(png_file(256, 256, PNG_COLOR_TYPE_GRAY, 16, samples, interlaced));
    ASSERT_EQ(result.status, image_status::ok) << result.reason;
    ASSERT_EQ(result.image.width, 256U);
    for (std::uint32_t v = 0; v < 65536; ++v) {
      // Rounds to nearest: v = 128 gives (32640 + 32767) / 65535 = 0, while v = 129 gives (32895 +
      // 32767) / 65535 = 1.
      const auto expected = static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
      // Three RGB bytes a pixel, row-major; with a width of 256, pixel v is the one whose sample
      // was v.
      const std::uint8_t* pixel = &result.image.rgb[3 * v];
      ASSERT_EQ(pixel[0], expected) << v;
      ASSERT_EQ(pixel[1], expected) << v;
      ASSERT_EQ(pixel[2], expected) << v;
    }
  }
}

TEST(Png, EveryColourTypeAndDepthGivesTheSamePixels) {
  // Two pixels: full red, and a dark grey; as each kind of PNG stores them.
  struct Case {
    const char* name;
    int colour_type;
    int depth;
    // One row of two pixels, packed as libpng takes it for this type and depth.
    bytes row;
    std::vector<png_color> palette;
    bytes transparency;
    std::array<std::uint8_t, 6> expected;
  };
  // Packed cases by their bits: 0x80 at depth 1 is index 1 then 0; 0xF3 at depth 4 is 15 and 3,
  // and 3/15 of 255 is 51; 0xD0 at depth 2 is 3 and 1, and 1/3 of 255 is 85. In the last case the
  // tRNS entries make index 0 opaque and index 1, the red, fully transparent, so it shows as
  // black.
  const Case cases[] = {
      {"RGB 8", PNG_COLOR_TYPE_RGB, 8, {255, 0, 0, 51, 51, 51}, {}, {}, {255, 0, 0, 51, 51, 51}},
      {"RGB 16",
       PNG_COLOR_TYPE_RGB,
       16,
       {255, 255, 0, 0, 0, 0, 51, 51, 51, 51, 51, 51},
       {},
       {},
       {255, 0, 0, 51, 51, 51}},
      {"palette 8",
       PNG_COLOR_TYPE_PALETTE,
       8,
       {1, 0},
       {{51, 51, 51}, {255, 0, 0}},
       {},
       {255, 0, 0, 51, 51, 51}},
      {"palette 1",
       PNG_COLOR_TYPE_PALETTE,
       1,
       {0x80},
       {{51, 51, 51}, {255, 0, 0}},
       {},
       {255, 0, 0, 51, 51, 51}},
      {"grey 4: 15 and 3 of 15",
       PNG_COLOR_TYPE_GRAY,
       4,
       {0xF3},
       {},
       {},
       {255, 255, 255, 51, 51, 51}},
      {"grey 2: 3 and 1 of 3", PNG_COLOR_TYPE_GRAY, 2, {0xD0}, {}, {}, {255, 255, 255, 85, 85, 85}},
      // Transparency lies over black: half of 255 is 128, a quarter of 204 is 51.
      {"RGBA 8",
       PNG_COLOR_TYPE_RGB_ALPHA,
       8,
       {255, 0, 0, 128, 204, 204, 204, 64},
       {},
       {},
       {128, 0, 0, 51, 51, 51}},
      {"grey and alpha 16",
       PNG_COLOR_TYPE_GRAY_ALPHA,
       16,
       {255, 255, 0, 0, 204, 204, 64, 64},
       {},
       {},
       {0, 0, 0, 51, 51, 51}},
      {"palette with transparency",
       PNG_COLOR_TYPE_PALETTE,
       8,
       {1, 0},
       {{51, 51, 51}, {255, 0, 0}},
       {255, 0},
       {0, 0, 0, 51, 51, 51}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool interlaced : {false, true}) {
      // Every case is a 2 × 1 image, interlaced or not.
      const auto result = read(
          png_file(2, 1, c.colour_type, c.depth, c.row, interlaced, c.palette, c.transparency));
      ASSERT_EQ(result.status, image_status::ok) << result.reason;
      EXPECT_EQ(result.image.width, 2U);
      EXPECT_EQ(result.image.height, 1U);
      EXPECT_EQ(result.image.rgb, bytes(c.expected.begin(), c.expected.end()));
    }
  }
}

TEST(Png, ACutOrDamagedFileIsRefusedWithLibpngsReason) {
  bytes samples(40 * 30 * 3);
  // Bytes i × 7, wrapping modulo 256, so the rows differ from one another.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7);
  const bytes whole = png_file(40, 30, PNG_COLOR_TYPE_RGB, 8, samples);
  ASSERT_EQ(read(whole).status, image_status::ok);
  // Cuts start after the 8-byte signature, step by 13, and stop before the last 12 bytes, the IEND
  // chunk, so every cut loses at least IEND and one byte more, and none is whole.
  for (std::size_t length = 8; length < whole.size() - 12; length += 13) {
    SCOPED_TRACE(length);
    const auto result =
        read(bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    EXPECT_EQ(result.status, image_status::damaged);
    EXPECT_NE(result.reason, "");
  }
  // Thirty bytes end inside IHDR, whose CRC runs to byte 33 (signature 8, then length, type, 13
  // data bytes and CRC); this cut must give this exact reason.
  EXPECT_EQ(read(bytes(whole.begin(), whole.begin() + 30)).reason, "the file ends early");
  bytes flipped = whole;
  flipped[flipped.size() / 2] ^= 0x55;  // inside the image data: a CRC error
  EXPECT_EQ(read(flipped).status, image_status::damaged);
}

// A header alone, whose sides claim far more pixels than an image may have:
// refused from the header, before anything is allocated for the pixels.
TEST(Png, AHeaderClaimingHugeSidesIsRefusedAtOnce) {
  bytes samples(3);
  bytes file = png_file(1, 1, PNG_COLOR_TYPE_RGB, 8, samples);
  // IHDR's width and height at bytes 16 to 23; its CRC at 29 to 32.
  const std::array<std::uint8_t, 8> sides = {0, 1, 0, 0, 0, 1, 0, 0};  // 65,536 × 65,536
  // Overwrites only the width and height; the CRC is then recomputed so that the header passes
  // libpng's check and is refused for its size alone.
  std::copy(sides.begin(), sides.end(), file.begin() + 16);
  const std::uint32_t crc =
      static_cast<std::uint32_t>(::crc32(0, file.data() + 12, 17));  // "IHDR" and its 13 bytes
  // Stores the CRC big-endian: i = 0 takes the top byte, shifted by 24.
  for (std::size_t i = 0; i < 4; ++i) file[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  const auto result = read(file);
  EXPECT_EQ(result.status, image_status::too_large);
  // 65536 × 65536 = 4,294,967,296 pixels, over the limit the message names.
  EXPECT_EQ(result.reason, "65536x65536 pixels, more than the 33554432 an image may have");
}

// The header text is followed directly by the raw raster bytes, with nothing between them.
bytes pnm(const std::string& header, const bytes& raster) {
  bytes file(header.begin(), header.end());
  file.insert(file.end(), raster.begin(), raster.end());
  return file;
}

TEST(Pnm, BinaryPpmAndPgmOfAnyMaximumValue) {
  struct Case {
    const char* name;
    bytes file;
    std::size_t width;
    bytes expected;
  };
  // Samples scale to 0–255 rounding to nearest: at maxval 7, 3 gives 109.3 → 109 and 2 gives 72.9
  // → 73; at 65535, 0x8000 gives 127.5 → 128. Grey fills all three channels.
  const Case cases[] = {
      {"PPM, maxval 255",
       pnm("P6\n2 1\n255\n", {255, 0, 0, 51, 51, 51}),
       2,
       {255, 0, 0, 51, 51, 51}},
      {"PPM, maxval 7, the ST's levels",
       pnm("P6 2 1 7 ", {7, 0, 3, 1, 2, 6}),
       2,
       {255, 0, 109, 36, 73, 219}},
      {"PGM, maxval 15", pnm("P5\n1 1\n15\n", {3}), 1, {51, 51, 51}},
      {"PPM, 16 bits",
       pnm("P6\n1 1\n65535\n", {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x01}),
       1,
       {255, 128, 0}},
      {"comments and spaces in the header",
       pnm("P5 # a grey image\n# 2 wide\n 2\t1\r\n255\n", {0, 255}),
       2,
       {0, 0, 0, 255, 255, 255}},
      {"a sample above maxval counts as maxval", pnm("P5\n1 1\n10\n", {200}), 1, {255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read(c.file);
    ASSERT_EQ(result.status, image_status::ok) << result.reason;
    EXPECT_EQ(result.image.width, c.width);
    EXPECT_EQ(result.image.rgb, c.expected);
  }
}

TEST(Pnm, BrokenHeadersAndCutRastersAreRefused) {
  struct Case {
    const char* name;
    bytes file;
    image_status status;
    std::string reason;
  };
  // A 2 × 2 PPM needs 12 raster bytes; 11 are given.
  const Case cases[] = {
      {"cut raster", pnm("P6\n2 2\n255\n", bytes(11, 9)), image_status::damaged,
       "the file ends early"},
      {"no maximum value", pnm("P6\n2 2\n", {}), image_status::damaged,
       "a header that is not whole"},
      {"letters for a width", pnm("P6\nx 2\n255\n", {}), image_status::damaged,
       "a header that is not whole"},
      {"no pixels", pnm("P5\n0 5\n255\n", {}), image_status::damaged, "an image of no pixels"},
      {"maxval 0", pnm("P5\n1 1\n0\n", {0}), image_status::damaged, "a maximum value of 0"},
      {"maxval past 16 bits", pnm("P5\n1 1\n65536\n", {0, 0}), image_status::damaged,
       "a maximum value of 65536"},
      {"huge sides", pnm("P6\n100000 100000\n255\n", {}), image_status::too_large,
       "100000x100000 pixels, more than the 33554432 an image may have"},
      {"digits without end", pnm("P6\n99999999999999999999999999 1\n255\n", {}),
       image_status::too_large, "1099511627776x1 pixels, more than the 33554432 an image may have"},
      // Sides whose product would wrap 64 bits.
      {"two huge sides", pnm("P5 4777777777777777 4777777777777777 255\n", {}),
       image_status::too_large,
       "1099511627776x1099511627776 pixels, more than the 33554432 an image may have"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read(c.file);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.reason, c.reason);
  }
}

TEST(Sniffing, TellsImagesByTheirStartAndGivesTheBytesBack) {
  // An SPC file of random content, used to check that sniffing a non-image leaves all of its bytes
  // to be read.
  const std::vector<std::uint8_t> picture = spc_writer::write(fixtures::random_picture(4));
  struct Case {
    bytes start;
    image_kind kind;
  };
  // Recognition needs the whole 8-byte PNG signature, and for PNM "P5" or "P6" followed by
  // whitespace; shorter starts, other letters and no bytes at all give none.
  const Case cases[] = {
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, image_kind::png},
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}, image_kind::none},
      {{'P', '6', '\n'}, image_kind::pnm},
      {{'P', '5', ' '}, image_kind::pnm},
      {{'P', '3', '\n'}, image_kind::none},  // plain PPM is not read
      {{'P', '6', 'x'}, image_kind::none},
      {{'S', 'P'}, image_kind::none},
      {{}, image_kind::none},
  };
  for (const auto& c : cases) {
    byte_source input(c.start);
    EXPECT_EQ(sniff_image(input), c.kind);
  }
  // A picture looked at is decoded as if it had not been.
  byte_source input(picture);
  EXPECT_EQ(sniff_image(input), image_kind::none);
  // One byte more than the picture, so a read that returned extra bytes would show in the size.
  std::vector<std::uint8_t> after(picture.size() + 1);
  // The vector is cut back to the count read actually returned.
  after.resize(input.read(after.data(), after.size()));
  EXPECT_EQ(after.size(), picture.size());
  // Both copies are decoded; equal screens and line palettes show that the bytes sniff_image
  // looked at came back unchanged and in order.
  const decoded_picture looked_at = decode(after);
  const decoded_picture plain = decode(picture);
  ASSERT_EQ(looked_at.status, decode_status::ok);
  EXPECT_EQ(looked_at.outcome, decode_outcome::complete);
  EXPECT_EQ(looked_at.picture->screen_bytes(), plain.picture->screen_bytes());
  EXPECT_EQ(looked_at.picture->line_palettes, plain.picture->line_palettes);
}

}  // namespace
