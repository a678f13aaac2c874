/*
 * Decodes an in-memory PNG into 8-bit RGB rows, and checks its structure twice. walk_chunks first
 * checks the signature, every CRC, that IHDR comes first and that IEND ends the file, and takes
 * width and height from IHDR. decode sizes the pixel buffer from those and has libpng fill it. Any
 * libpng error jumps back into read_with_libpng, which frees libpng's structures and returns
 * false. decode turns that failure, and every structural fault, into decode_error, and besides the
 * pixels it records colour type, bit depth, any palette and any sBIT values.
 */
#include "tests/support/png_reader.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace png_reader {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::size_t kChunkFraming = 12;  // length, type and CRC
constexpr std::size_t kHeaderLength = 13;
constexpr std::size_t kSamplesPerPixel = 3;
// Far above any test image; a damaged header must not ask for gigabytes.
constexpr std::uint64_t kLargestPixelCount = std::uint64_t{1} << 26;
constexpr std::size_t kPaletteLimit = 256;

std::uint32_t big_endian(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

// The chunk types in order, checked independently of libpng: every CRC, IHDR
// first, nothing after IEND. Gives the size that IHDR declares.
void walk_chunks(std::string_view file, image& into) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  if (file.size() < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), bytes)) {
    throw decode_error("no PNG signature");
  }
  std::size_t at = kSignature.size();
  while (true) {
    // at never passes file.size(), so this subtraction cannot wrap; a chunk needs at least its 12
    // framing bytes.
    if (file.size() - at < kChunkFraming) throw decode_error("file ends inside a chunk");
    const std::uint32_t length = big_endian(bytes + at);
    // Comparing against the bytes that remain, instead of adding to at, keeps a length near 2^32
    // from overflowing.
    if (length > file.size() - at - kChunkFraming) throw decode_error("chunk longer than the file");
    const std::string type(file.substr(at + 4, 4));
    const std::uint8_t* body = bytes + at + 8;
    // The CRC covers the 4 type bytes and the length data bytes; the stored CRC follows the data
    // at body + length.
    const uLong crc = crc32(crc32(0, nullptr, 0), bytes + at + 4, static_cast<uInt>(length + 4));
    if (crc != big_endian(body + length)) throw decode_error("bad CRC in " + type);
    if (into.chunks.empty()) {
      // IHDR's 13 bytes begin with width and height, each 4 bytes big-endian.
      if (type != "IHDR" || length != kHeaderLength) throw decode_error("IHDR is not first");
      into.width = big_endian(body);
      into.height = big_endian(body + 4);
    }
    into.chunks.push_back(type);
    at += kChunkFraming + length;
    if (type == "IEND") break;
  }
  // The loop can only leave through IEND, so a file without IEND fails as ending inside a chunk.
  if (at != file.size()) throw decode_error("bytes after IEND");
}

struct memory_source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

struct libpng_failure {
  // The reason is a fixed array, so recording it in the error handler allocates nothing that a
  // jump past destructors could leak; set keeps at most 255 characters.
  std::array<char, 256> reason{};

  void set(const char* text) {
    const std::size_t length = std::min(std::strlen(text), reason.size() - 1);
    std::memcpy(reason.data(), text, length);
    reason[length] = '\0';
  }
};

// What libpng says about the image besides its pixels.
struct header_facts {
  png_uint_32 width;
  png_uint_32 height;
  int colour_type;
  int bit_depth;
  int palette_size;  // -1 without PLTE
  std::array<png_color, kPaletteLimit> palette;
  bool has_significant_bits;
  png_color_8 significant_bits;
};

[[noreturn]] void stop_on_png_error(png_structp png, png_const_charp message) {
  static_cast<libpng_failure*>(png_get_error_ptr(png))
      ->set(message != nullptr ? message : "libpng");
  png_longjmp(png, 1);
}

void ignore_png_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep into, std::size_t length) {
  auto* source = static_cast<memory_source*>(png_get_io_ptr(png));
  // A short read is refused through png_error, which jumps out like any other libpng error.
  if (length > source->size - source->at) png_error(png, "read past the end of the file");
  std::memcpy(into, source->data + source->at, length);
  source->at += length;
}

// The one frame libpng may jump out of; it owns nothing with a destructor.
// `rows` must point at room for the size that walk_chunks() found.
bool read_with_libpng(memory_source& source, png_uint_32 width, png_uint_32 height, png_bytep* rows,
                      header_facts& facts, libpng_failure& failure) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, stop_on_png_error,
                                           ignore_png_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    failure.set("out of memory");
    return false;
  }
  // This is reached again, with a non-zero value, when stop_on_png_error jumps back.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, read_from_memory);
  png_read_info(png, info);
  facts.width = png_get_image_width(png, info);
  facts.height = png_get_image_height(png, info);
  facts.colour_type = png_get_color_type(png, info);
  facts.bit_depth = png_get_bit_depth(png, info);
  // The rows were sized from walk_chunks' width and height, so libpng must agree with them before
  // it writes any row.
  if (facts.width != width || facts.height != height) png_error(png, "size differs from IHDR");
  png_colorp palette = nullptr;
  int palette_size = 0;
  facts.palette_size = -1;
  if (png_get_PLTE(png, info, &palette, &palette_size) != 0) {
    facts.palette_size = std::clamp(palette_size, 0, static_cast<int>(kPaletteLimit));
    std::copy_n(palette, facts.palette_size, facts.palette.begin());
  }
  png_color_8p significant_bits = nullptr;
  facts.has_significant_bits = png_get_sBIT(png, info, &significant_bits) != 0;
  if (facts.has_significant_bits) facts.significant_bits = *significant_bits;

  // Whatever the stored form, the rows come out as 8-bit red, green, blue.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Each row pointer has exactly width × 3 bytes of room, so any other expanded row width would
  // overrun it.
  if (png_get_rowbytes(png, info) != std::size_t{width} * kSamplesPerPixel) {
    png_error(png, "rows do not expand to 8-bit RGB");
  }
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

image decode(std::string_view file) {
  image result;
  walk_chunks(file, result);
  const std::uint64_t pixel_count = std::uint64_t{result.width} * result.height;
  // Empty or oversized images are refused before allocating: 2^26 pixels at 3 bytes is about 201
  // MB, while 8,192 × 4,096 = 2^25 passes.
  if (pixel_count == 0 || pixel_count > kLargestPixelCount) throw decode_error("unlikely size");
  result.rgb.assign(pixel_count * kSamplesPerPixel, 0);
  const std::size_t row_bytes = std::size_t{result.width} * kSamplesPerPixel;
  std::vector<png_bytep> rows(result.height);
  // Row r points at byte r × width × 3 of the single contiguous buffer.
  for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = result.rgb.data() + r * row_bytes;

  memory_source source{reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), 0};
  header_facts facts{};
  libpng_failure failure{};
  // The reason is set in advance, so a run that fails before libpng's handler can record anything
  // still reports something.
  failure.set("libpng could not start");
  if (!read_with_libpng(source, result.width, result.height, rows.data(), facts, failure)) {
    throw decode_error(std::string("libpng: ") + failure.reason.data());
  }
  result.colour_type = facts.colour_type;
  result.bit_depth = facts.bit_depth;
  result.has_palette = facts.palette_size >= 0;
  for (int i = 0; i < facts.palette_size; ++i) {
    const png_color& entry = facts.palette[static_cast<std::size_t>(i)];
    result.palette.push_back({entry.red, entry.green, entry.blue});
  }
  if (facts.has_significant_bits) {
    const png_color_8& bits = facts.significant_bits;
    result.significant_bits = std::array<std::uint8_t, 3>{bits.red, bits.green, bits.blue};
  }
  return result;
}

}  // namespace png_reader
