#include "converter/image_reader.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "png_output/libpng_adapter.h"

using namespace spectrum512;

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kRgb = 3;
constexpr std::uint32_t kFullIntensity = 255;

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

// What libpng may hold while it reads: its two working rows of at most
// kWidestPng pixels of 8 bytes (16-bit RGBA), its inflater and one chunk.
constexpr png_uint_32 kWidestPng = 1000000;  // libpng's own default limit, for both sides
constexpr std::size_t kLibpngBudget = 24 * 1024 * 1024;
// The ancillary chunks a picture needs are a palette's transparency; others
// (text, profiles, times) are skipped unread, so none is allocated for. The
// chunks libpng still reads whole (PLTE, tRNS) are below a kilobyte.
constexpr png_alloc_size_t kLargestChunk = 64 * 1024;
// libpng stores no more than this, less one, of the chunks it keeps whole.
constexpr png_uint_32 kKeptChunks = 1;
// Adam7's seven passes: where each starts and how far apart its pixels are.
struct adam7_pass {
  std::size_t x0, dx, y0, dy;
};
constexpr std::array<adam7_pass, 7> kAdam7 = {{{0, 8, 0, 8},
                                               {4, 8, 0, 8},
                                               {0, 4, 4, 8},
                                               {2, 4, 0, 4},
                                               {0, 2, 2, 4},
                                               {1, 2, 0, 2},
                                               {0, 1, 1, 2}}};

std::size_t pass_count(std::size_t size, std::size_t start, std::size_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

void read_from_source(png_structp png, png_bytep into, std::size_t count) {
  auto* input = static_cast<byte_source*>(libpng_state_of(png).io);
  if (input->read(into, count) != count) png_error(png, "the file ends early");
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

// Whether `bytes` could be made `size` long. A vector grows by doubling, so
// growing one row at a time costs no more than once.
bool allocated(std::vector<std::uint8_t>& bytes, std::size_t size) {
  try {
    bytes.resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// What the read keeps besides libpng's own: one row, and for an interlaced
// image each pass's rows as they come.
struct png_buffers {
  std::vector<std::uint8_t> row;
  std::array<std::vector<std::uint8_t>, kAdam7.size()> passes;
};

// The one frame that libpng may jump out of; it owns nothing with a
// destructor. The buffers are the caller's and only resized here, by
// allocated(), which reports a lack of memory instead of throwing.
bool read_png_into(png_structp png, png_infop info, image_rows& sink, png_buffers& buffers,
                   image_status& status) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_read_fn(png, nullptr, read_from_source);
  png_set_user_limits(png, kWidestPng, kWidestPng);
  png_set_chunk_malloc_max(png, kLargestChunk);
  png_set_chunk_cache_max(png, kKeptChunks);
  // A negative count: every chunk but IHDR, PLTE, tRNS, IDAT and IEND,
  // known to libpng or not, is skipped unread.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  // A stored CRC that is wrong in an ancillary chunk is libpng's warning;
  // in an image chunk, an error.
  png_read_info(png, info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  int interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr, nullptr);
  libpng_state& state = libpng_state_of(png);
  if (too_many_pixels(width, height)) {
    status = image_status::too_large;
    state.set(size_text(width, height).c_str());
    return false;
  }
  // Every kind becomes 8-bit RGB, with alpha when there is transparency.
  // An interlaced image comes as its seven passes, each a small image of
  // its own, which are laid together here: libpng would want the whole
  // image before the first pass, however few bytes follow.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_read_update_info(png, info);
  const std::size_t channels = png_get_channels(png, info);
  if (channels != kRgb && channels != kRgb + 1) png_error(png, "unexpected channels");
  if (!sink.begin(width, height)) {
    status = image_status::out_of_memory;
    return false;
  }
  // libpng writes a whole row's bytes even for a pass's fewer pixels.
  const std::size_t row_bytes = std::size_t{width} * channels;
  if (!allocated(buffers.row, row_bytes)) {
    status = image_status::out_of_memory;
    return false;
  }
  const bool interlaced = interlace != PNG_INTERLACE_NONE;
  if (!interlaced) {
    for (std::size_t y = 0; y < height; ++y) {
      png_read_row(png, buffers.row.data(), nullptr);
      to_rgb(buffers.row.data(), buffers.row.data(), width, channels);
      if (!sink.row(std::span(buffers.row).first(std::size_t{width} * kRgb))) {
        status = image_status::out_of_memory;
        return false;
      }
    }
    png_read_end(png, nullptr);
    return true;
  }
  // libpng skips the passes that hold no pixel, as here. Each pass's rows
  // are kept as RGB, laid over black already: 3 bytes a pixel, not 4.
  for (std::size_t p = 0; p < kAdam7.size(); ++p) {
    const std::size_t columns = pass_count(width, kAdam7[p].x0, kAdam7[p].dx);
    const std::size_t rows = pass_count(height, kAdam7[p].y0, kAdam7[p].dy);
    if (columns == 0 || rows == 0) continue;
    const std::size_t pass_row = columns * kRgb;
    std::vector<std::uint8_t>& pass = buffers.passes[p];
    for (std::size_t r = 0; r < rows; ++r) {
      if (!allocated(pass, (r + 1) * pass_row)) {
        status = image_status::out_of_memory;
        return false;
      }
      png_read_row(png, buffers.row.data(), nullptr);
      to_rgb(buffers.row.data(), pass.data() + r * pass_row, columns, channels);
    }
  }
  png_read_end(png, nullptr);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t p = 0; p < kAdam7.size(); ++p) {
      const adam7_pass& pass = kAdam7[p];
      if (y < pass.y0 || (y - pass.y0) % pass.dy != 0) continue;
      const std::size_t columns = pass_count(width, pass.x0, pass.dx);
      const std::uint8_t* from =
          buffers.passes[p].data() + (y - pass.y0) / pass.dy * columns * kRgb;
      for (std::size_t c = 0; c < columns; ++c) {
        std::memcpy(buffers.row.data() + (pass.x0 + c * pass.dx) * kRgb, from + c * kRgb, kRgb);
      }
    }
    if (!sink.row(std::span(buffers.row).first(std::size_t{width} * kRgb))) {
      status = image_status::out_of_memory;
      return false;
    }
  }
  return true;
}

image_result read_png(byte_source& input, image_rows& sink) {
  libpng_state state;
  state.io = &input;
  libpng_handles handles = libpng_create_read(state, kLibpngBudget);
  if (handles.png == nullptr) return failed(image_status::out_of_memory);
  png_buffers buffers;
  image_status status = image_status::damaged;
  const bool read = read_png_into(handles.png, handles.info, sink, buffers, status);
  libpng_destroy_read(handles);
  // An allocation libpng was refused, even one it went on without (a
  // chunk it then dropped), means the file wanted more than its budget.
  if (read && !state.out_of_memory) return {};
  if (state.out_of_memory || status == image_status::out_of_memory) {
    return failed(image_status::out_of_memory);
  }
  return failed(status, state.reason.data());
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

image_result read_pnm(byte_source& input, image_rows& sink) {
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
  const auto columns = static_cast<std::size_t>(*width);
  const auto rows = static_cast<std::size_t>(*height);
  if (!sink.begin(columns, rows)) return failed(image_status::out_of_memory);
  const std::size_t sample_bytes = *maxval > kFullIntensity ? 2 : 1;
  const std::size_t pixel_bytes = channels * sample_bytes;
  // A row is read a piece at a time and its RGB grows with the pieces, so
  // that a header claiming one row of millions of pixels costs nothing
  // until they come.
  constexpr std::size_t kPiecePixels = 4096;
  std::vector<std::uint8_t> piece;
  std::vector<std::uint8_t> rgb;
  if (!allocated(piece, std::min(columns, kPiecePixels) * pixel_bytes)) {
    return failed(image_status::out_of_memory);
  }
  // round(v · 255 / maxval), so that 0 and maxval stay black and full.
  const std::uint64_t top = *maxval;
  const auto eight_bit = [top](std::uint64_t v) {
    return static_cast<std::uint8_t>((std::min(v, top) * kFullIntensity + top / 2) / top);
  };
  for (std::size_t y = 0; y < rows; ++y) {
    for (std::size_t x0 = 0; x0 < columns; x0 += kPiecePixels) {
      const std::size_t count = std::min(kPiecePixels, columns - x0);
      const std::size_t bytes = count * pixel_bytes;
      if (input.read(piece.data(), bytes) != bytes) {
        return failed(image_status::damaged, "the file ends early");
      }
      if (!allocated(rgb, (x0 + count) * kRgb)) return failed(image_status::out_of_memory);
      std::uint8_t* out = rgb.data() + x0 * kRgb;
      for (std::size_t x = 0; x < count; ++x) {
        for (std::size_t k = 0; k < kRgb; ++k) {
          const std::size_t sample = x * channels + (channels == kRgb ? k : 0);
          const std::uint64_t v =
              sample_bytes == 2 ? std::uint64_t{piece[2 * sample]} << 8 | piece[2 * sample + 1]
                                : piece[sample];
          out[kRgb * x + k] = eight_bit(v);
        }
      }
    }
    if (!sink.row(rgb)) return failed(image_status::out_of_memory);
  }
  return {};
}

// Keeps every row, for read_image.
class whole_image final : public image_rows {
 public:
  explicit whole_image(rgb_image& image) : image_(image) {}

  bool begin(std::size_t width, std::size_t height) noexcept override {
    image_.width = width;
    image_.height = height;
    return true;
  }
  bool row(std::span<const std::uint8_t> rgb) noexcept override {
    const std::size_t size = image_.rgb.size();
    if (!allocated(image_.rgb, size + rgb.size())) return false;
    std::copy(rgb.begin(), rgb.end(), image_.rgb.begin() + static_cast<std::ptrdiff_t>(size));
    return true;
  }

 private:
  rgb_image& image_;
};

// Fits the rows to the screen as they come.
class fitted_image final : public image_rows {
 public:
  explicit fitted_image(fit_mode mode) : mode_(mode) {}

  bool begin(std::size_t width, std::size_t height) noexcept override {
    try {
      // Every side the reader takes is one fitting takes.
      return fitter_.start(width, height, mode_) == fit_status::ok;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  bool row(std::span<const std::uint8_t> rgb) noexcept override {
    try {
      fitter_.add_row(rgb.data());
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  const image_fitter& fitter() const { return fitter_; }

 private:
  fit_mode mode_;
  image_fitter fitter_;
};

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

image_result read_image_rows(byte_source& input, image_kind kind, image_rows& rows) {
  switch (kind) {
    case image_kind::png:
      return read_png(input, rows);
    case image_kind::pnm:
      return read_pnm(input, rows);
    case image_kind::none:
      break;
  }
  return failed(image_status::damaged, "not an image");
}

image_result read_image(byte_source& input, image_kind kind) {
  image_result result;
  whole_image rows(result.image);
  image_result read = read_image_rows(input, kind, rows);
  if (read.status != image_status::ok) return read;
  return result;
}

image_result read_image_fitted(byte_source& input, image_kind kind, fit_mode mode,
                               std::span<std::uint8_t, kEncodeSamples> screen) {
  fitted_image rows(mode);
  image_result read = read_image_rows(input, kind, rows);
  if (read.status == image_status::ok) {
    std::copy(rows.fitter().screen().begin(), rows.fitter().screen().end(), screen.begin());
  }
  return read;
}
