#include "converter/image_reader.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

using namespace spectrum512;

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kRgb = 3;
constexpr std::uint32_t kFullIntensity = 255;
// Ancillary chunks (text, profiles) are skipped, but libpng reads some whole
// first; none a picture needs comes near this.
constexpr png_alloc_size_t kLargestChunk = 8 * 1024 * 1024;

bool is_pnm_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

image_result failed(image_status status, std::string reason = {}) {
  image_result result;
  result.status = status;
  result.reason = std::move(reason);
  return result;
}

bool too_many_pixels(std::uint64_t width, std::uint64_t height) {
  // Sides up to kLargestImage (2^25) multiply to at most 2^50: no wrap.
  return width > kLargestImage || height > kLargestImage || width * height > kLargestImage;
}

std::string size_text(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height) + " pixels, more than the " +
         std::to_string(kLargestImage) + " an image may have";
}

// --- PNG ---------------------------------------------------------------

// What the jump out of libpng leaves behind, in plain storage.
struct png_failure {
  std::array<char, 200> reason{};
  bool out_of_memory = false;
  byte_source* input = nullptr;

  void set(const char* text) {
    const std::size_t length = std::min(std::strlen(text), reason.size() - 1);
    std::memcpy(reason.data(), text, length);
    reason[length] = '\0';
  }
};

[[noreturn]] void stop_on_png_error(png_structp png, png_const_charp message) {
  static_cast<png_failure*>(png_get_error_ptr(png))->set(message != nullptr ? message : "libpng");
  png_longjmp(png, 1);
}

// A warning (a bad ancillary chunk, say) does not stop the image.
void ignore_png_warning(png_structp, png_const_charp) {}

png_voidp allocate_for_png(png_structp png, png_alloc_size_t size) {
  void* memory = std::malloc(size);
  if (memory == nullptr) static_cast<png_failure*>(png_get_mem_ptr(png))->out_of_memory = true;
  return memory;
}

void free_for_png(png_structp, png_voidp memory) {
  std::free(memory);
}

void read_from_source(png_structp png, png_bytep into, std::size_t count) {
  auto* failure = static_cast<png_failure*>(png_get_io_ptr(png));
  if (failure->input->read(into, count) != count) png_error(png, "the file ends early");
}

// Lays one row of `channels` samples a pixel (3, or 4 with alpha) over black
// into 8-bit RGB. `from` and `to` may be the same row: each pixel is read
// before it is written, and no later than it.
void to_rgb(const std::uint8_t* from, std::uint8_t* to, std::size_t width, std::size_t channels) {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t* pixel = from + channels * x;
    std::uint8_t* out = to + kRgb * x;
    if (channels == kRgb) {
      std::memmove(out, pixel, kRgb);
      continue;
    }
    const std::uint32_t alpha = pixel[3];
    for (std::size_t k = 0; k < kRgb; ++k) {
      out[k] = static_cast<std::uint8_t>((pixel[k] * alpha + kFullIntensity / 2) / kFullIntensity);
    }
  }
}

// Whether `bytes` could be made `size` long.
bool allocated(std::vector<std::uint8_t>& bytes, std::size_t size) {
  try {
    bytes.resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The one frame that libpng may jump out of; it owns nothing with a
// destructor. `image` is made by the caller and only resized here, by
// allocate(), which reports a lack of memory instead of throwing.
bool read_png_into(png_structp png, png_infop info, rgb_image& image, png_failure& failure,
                   std::vector<std::uint8_t>& rows, image_status& status) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_read_fn(png, &failure, read_from_source);
  png_set_chunk_malloc_max(png, kLargestChunk);
  // A stored CRC that is wrong in an ancillary chunk is libpng's warning;
  // in an image chunk, an error.
  png_read_info(png, info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  int interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr, nullptr);
  if (too_many_pixels(width, height)) {
    status = image_status::too_large;
    failure.set(size_text(width, height).c_str());
    return false;
  }
  // Every kind becomes 8-bit RGB, with alpha when there is transparency.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t channels = png_get_channels(png, info);
  if (channels != kRgb && channels != kRgb + 1) png_error(png, "unexpected channels");
  image.width = width;
  image.height = height;
  const std::size_t row_bytes = image.width * channels;
  const std::size_t rgb_row = image.width * kRgb;
  // Memory grows with the rows that come, not with what the header claims.
  // An interlaced image comes in passes over every row, so all its rows are
  // kept; any other comes a row at a time.
  const bool interlaced = passes > 1;
  if (!allocated(rows, row_bytes * (interlaced ? image.height : 1))) {
    status = image_status::out_of_memory;
    return false;
  }
  if (interlaced) {
    for (int pass = 0; pass < passes; ++pass) {
      for (std::size_t y = 0; y < image.height; ++y) {
        png_read_row(png, rows.data() + y * row_bytes, nullptr);
      }
    }
  }
  for (std::size_t y = 0; y < image.height; ++y) {
    if (!interlaced) png_read_row(png, rows.data(), nullptr);
    if (!allocated(image.rgb, (y + 1) * rgb_row)) {
      status = image_status::out_of_memory;
      return false;
    }
    to_rgb(rows.data() + (interlaced ? y * row_bytes : 0), image.rgb.data() + y * rgb_row,
           image.width, channels);
  }
  png_read_end(png, nullptr);
  return true;
}

image_result read_png(byte_source& input) {
  png_failure failure{};
  failure.input = &input;
  png_structp png =
      png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &failure, stop_on_png_error,
                               ignore_png_warning, &failure, allocate_for_png, free_for_png);
  if (png == nullptr) return failed(image_status::out_of_memory);
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return failed(image_status::out_of_memory);
  }
  image_result result;
  std::vector<std::uint8_t> rows;
  image_status status = image_status::damaged;
  const bool read = read_png_into(png, info, result.image, failure, rows, status);
  png_destroy_read_struct(&png, &info, nullptr);
  if (read) return result;
  if (failure.out_of_memory || status == image_status::out_of_memory) {
    return failed(image_status::out_of_memory);
  }
  return failed(status, failure.reason.data());
}

// --- PPM and PGM -----------------------------------------------------------

// The next header number, after spaces and comments; nullopt at anything
// else. Numbers stop growing at a bound past any a header may hold, so that
// no count of digits can wrap them.
std::optional<std::uint64_t> pnm_number(byte_source& input) {
  constexpr std::uint64_t kHeld = std::uint64_t{1} << 40;
  int c = input.getc();
  for (;;) {
    if (c == '#') {
      while (c != '\n' && c != '\r' && c != byte_source::kEnd) c = input.getc();
    } else if (is_pnm_space(c)) {
      c = input.getc();
    } else {
      break;
    }
  }
  if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  while (c >= '0' && c <= '9') {
    value = std::min(value * 10 + static_cast<std::uint64_t>(c - '0'), kHeld);
    c = input.getc();
  }
  // The number ends at a space, or at a comment; after the maximum value
  // exactly one space comes before the samples.
  if (!is_pnm_space(c) && c != '#') return std::nullopt;
  if (c == '#') {
    while (c != '\n' && c != '\r' && c != byte_source::kEnd) c = input.getc();
    if (c == byte_source::kEnd) return std::nullopt;
  }
  return value;
}

image_result read_pnm(byte_source& input) {
  constexpr std::uint64_t kLargestMaxval = 65535;
  const int p = input.getc();
  const int kind = input.getc();
  if (p != 'P' || (kind != '5' && kind != '6'))
    return failed(image_status::damaged, "no PPM or PGM header");
  const std::size_t channels = kind == '6' ? kRgb : 1;
  const auto width = pnm_number(input);
  const auto height = pnm_number(input);
  const auto maxval = pnm_number(input);
  if (!width || !height || !maxval)
    return failed(image_status::damaged, "a header that is not whole");
  if (*width == 0 || *height == 0) return failed(image_status::damaged, "an image of no pixels");
  if (*maxval == 0 || *maxval > kLargestMaxval) {
    return failed(image_status::damaged, "a maximum value of " + std::to_string(*maxval));
  }
  if (too_many_pixels(*width, *height)) {
    return failed(image_status::too_large, size_text(*width, *height));
  }
  image_result result;
  result.image.width = static_cast<std::size_t>(*width);
  result.image.height = static_cast<std::size_t>(*height);
  const std::size_t sample_bytes = *maxval > kFullIntensity ? 2 : 1;
  const std::size_t row_bytes = result.image.width * channels * sample_bytes;
  const std::size_t rgb_row = result.image.width * kRgb;
  std::vector<std::uint8_t> row;
  if (!allocated(row, row_bytes)) return failed(image_status::out_of_memory);
  // round(v · 255 / maxval), so that 0 and maxval stay black and full.
  const std::uint64_t top = *maxval;
  const auto eight_bit = [top](std::uint64_t v) {
    return static_cast<std::uint8_t>((std::min(v, top) * kFullIntensity + top / 2) / top);
  };
  for (std::size_t y = 0; y < result.image.height; ++y) {
    if (input.read(row.data(), row.size()) != row.size()) {
      return failed(image_status::damaged, "the file ends early");
    }
    // Memory grows with the rows that come, not with what the header claims.
    if (!allocated(result.image.rgb, (y + 1) * rgb_row)) return failed(image_status::out_of_memory);
    std::uint8_t* out = result.image.rgb.data() + y * rgb_row;
    for (std::size_t x = 0; x < result.image.width; ++x) {
      for (std::size_t k = 0; k < kRgb; ++k) {
        const std::size_t sample = x * channels + (channels == kRgb ? k : 0);
        const std::uint64_t v = sample_bytes == 2
                                    ? std::uint64_t{row[2 * sample]} << 8 | row[2 * sample + 1]
                                    : row[sample];
        out[kRgb * x + k] = eight_bit(v);
      }
    }
  }
  return result;
}

}  // namespace

image_kind sniff_image(byte_source& input) {
  std::array<std::uint8_t, kPngSignature.size()> start{};
  const std::size_t got = input.read(start.data(), start.size());
  input.unread(std::span(start).first(got));
  if (got == kPngSignature.size() && start == kPngSignature) return image_kind::png;
  if (got >= 3 && start[0] == 'P' && (start[1] == '5' || start[1] == '6') &&
      is_pnm_space(start[2])) {
    return image_kind::pnm;
  }
  return image_kind::none;
}

image_result read_image(byte_source& input, image_kind kind) {
  switch (kind) {
    case image_kind::png:
      return read_png(input);
    case image_kind::pnm:
      return read_pnm(input);
    case image_kind::none:
      break;
  }
  return failed(image_status::damaged, "not an image");
}
