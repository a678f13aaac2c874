// The C interface: each call checks its arguments, calls the C++ side and
// turns what it gives into a status. Nothing thrown crosses into C.
#include <algorithm>
#include <cstring>
#include <new>

#include "spectrum512/codec.h"
#include "spectrum512/spectrum512.h"
#include "spectrum512/uncompressed_reader.h"

namespace spectrum512 {

// Each of these asserts ties a constant in the C header to the C++ value it must match, so a
// change on one side that the other does not follow stops the build instead of giving C callers
// buffers of the wrong size.
static_assert(SPECTRUM512_WIDTH == kColumns && SPECTRUM512_HEIGHT == kRows);
static_assert(SPECTRUM512_ROW_BYTES == kRowSamples);
static_assert(SPECTRUM512_SCREEN_BYTES == kScreenBytes);
static_assert(SPECTRUM512_COLOUR_WORDS == kRows * kPaletteEntries);
// The uncompressed size is pinned as a literal, not derived from other constants.
static_assert(SPECTRUM512_UNCOMPRESSED_BYTES == 51104);
static_assert(SPECTRUM512_LONGEST_FILE == kLongestFile);
static_assert(SPECTRUM512_LARGEST_IMAGE == kLargestFittedImage);

namespace {

// A picture handle is the C++ picture itself, behind a type that C code
// cannot look into.
spectrum512_picture* handle_of(spectrum_picture* picture) {
  // The handle never points at a real spectrum512_picture; it is only a cast of the C++ picture,
  // so the only valid handles are those made here, from spectrum512_create, spectrum512_decode or
  // encoding.
  return reinterpret_cast<spectrum512_picture*>(picture);
}
const spectrum_picture& picture_of(const spectrum512_picture* handle) {
  // Turns a handle back into the picture it was cast from; any other pointer is undefined
  // behaviour.
  return *reinterpret_cast<const spectrum_picture*>(handle);
}
spectrum_picture& picture_of(spectrum512_picture* handle) {
  return *reinterpret_cast<spectrum_picture*>(handle);
}

// Only ST and STE pass; every call that takes a reading checks this first, because reading_of
// would otherwise quietly treat any other number as ST.
bool known(int reading) {
  return reading == SPECTRUM512_ST || reading == SPECTRUM512_STE;
}

// Anything that is not STE becomes st, so this is only meaningful after known() has accepted the
// value.
colour_reading reading_of(int reading) {
  return reading == SPECTRUM512_STE ? colour_reading::ste : colour_reading::st;
}

// A picture of rows of `pixel_bytes` bytes a pixel, `stride` apart, needs
// this many bytes: every row but the last a whole stride, the last its
// pixels alone. Zero when that cannot be counted in a size_t, which no
// buffer can be as large as.
constexpr std::size_t rows_bytes(std::size_t stride, std::size_t row_bytes) {
  constexpr std::size_t kMost = static_cast<std::size_t>(-1);
  // Dividing first keeps the check itself from wrapping, and because the division rounds down it
  // is exact: the sum fits if and only if stride is at most (kMost − row_bytes) / (kRows − 1). For
  // a stride of 1000 and rows of 960 bytes, the result is 199 · 1000 + 960 = 199,960.
  if (stride > (kMost - row_bytes) / (kRows - 1)) return 0;
  return (kRows - 1) * stride + row_bytes;
}

// Statuses are numbered from 0 without gaps, so the text is found by index.
constexpr std::array<const char*, 6> kStatusTexts = {
    "no error",         "not a Spectrum picture", "out of memory",
    "invalid argument", "buffer too small",       "image too large",
};
// The text array must reach the last status, so a status added to the header without a text fails
// to build.
static_assert(kStatusTexts.size() == SPECTRUM512_IMAGE_TOO_LARGE + 1);

// The encoder's settings in the C interface's own terms, checked as they
// are set; spectrum512_encode's struct maps onto the same.
struct encoder_settings {
  int reading = SPECTRUM512_ST;
  int dither = SPECTRUM512_DITHER_BEST;
  int form = SPECTRUM512_COMPRESSED;
  int fit = SPECTRUM512_FIT_CONTAIN;
  // spectrum512_encode copies only the other four fields from its options, so pictures made
  // through it always use this strength; only an encoder handle can change it.
  int dither_strength = 100;
};

// Whether `option` takes `value`.
bool takes(int option, int value) {
  // An unknown option gives false, so spectrum512_encoder_set rejects it before its own switch,
  // whose default branch is then never taken.
  switch (option) {
    case SPECTRUM512_OPTION_READING:
      return known(value);
    case SPECTRUM512_OPTION_DITHER:
      return value == SPECTRUM512_DITHER_BEST || value == SPECTRUM512_DITHER_NONE ||
             value == SPECTRUM512_DITHER_DIFFUSION || value == SPECTRUM512_DITHER_ORDERED;
    case SPECTRUM512_OPTION_FORM:
      return value == SPECTRUM512_COMPRESSED || value == SPECTRUM512_UNCOMPRESSED;
    case SPECTRUM512_OPTION_FIT:
      return value == SPECTRUM512_FIT_CONTAIN || value == SPECTRUM512_FIT_FILL;
    case SPECTRUM512_OPTION_DITHER_STRENGTH:
      // Both ends are accepted: 0 and kFullStrength are valid strengths.
      return value >= 0 && value <= kFullStrength;
    default:
      return false;
  }
}

// Every value that is not one of the three named methods, SPECTRUM512_DITHER_BEST included, maps
// to best; takes() has already refused anything unknown.
dither_method dither_of(int dither) {
  switch (dither) {
    case SPECTRUM512_DITHER_NONE:
      return dither_method::none;
    case SPECTRUM512_DITHER_DIFFUSION:
      return dither_method::diffusion;
    case SPECTRUM512_DITHER_ORDERED:
      return dither_method::ordered;
    default:
      return dither_method::best;
  }
}

// Shared by spectrum512_encode and spectrum512_encoder_encode, so both check the same settings and
// map the same statuses.
int encode_with(const encoder_settings& asked, const uint8_t* rgb, unsigned width, unsigned height,
                size_t stride, spectrum512_picture** picture) {
  // With no place to put a result nothing is written; otherwise the output is cleared first, so
  // every later failure leaves it null.
  if (picture == nullptr) return SPECTRUM512_INVALID_ARGUMENT;
  *picture = nullptr;
  // Settings are checked again even when an encoder handle already checked them, because
  // spectrum512_encode copies them straight from the caller's struct.
  if (rgb == nullptr || !takes(SPECTRUM512_OPTION_READING, asked.reading) ||
      !takes(SPECTRUM512_OPTION_DITHER, asked.dither) ||
      !takes(SPECTRUM512_OPTION_FORM, asked.form) || !takes(SPECTRUM512_OPTION_FIT, asked.fit) ||
      !takes(SPECTRUM512_OPTION_DITHER_STRENGTH, asked.dither_strength)) {
    return SPECTRUM512_INVALID_ARGUMENT;
  }
  // Dividing the stride avoids multiplying width by 3: width 100 needs a stride of at least 300,
  // and 299 / 3 = 99 < 100 is refused.
  if (width == 0 || height == 0 || stride / 3 < width) return SPECTRUM512_INVALID_ARGUMENT;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // The product is taken in 64 bits so it cannot wrap: 65,536 · 65,536 would be 0 in a 32-bit
  // unsigned.
  if (pixels > SPECTRUM512_LARGEST_IMAGE) return SPECTRUM512_IMAGE_TOO_LARGE;
  // The last row needs only its own pixels; sides and stride are bounded
  // above, so this cannot wrap on a machine whose images fit its memory.
  const std::size_t size = (std::size_t{height} - 1) * stride + std::size_t{width} * 3;
  const encode_options settings{reading_of(asked.reading), dither_of(asked.dither),
                                asked.form == SPECTRUM512_UNCOMPRESSED ? picture_form::uncompressed
                                                                       : picture_form::compressed,
                                asked.dither_strength};
  // The span covers exactly the bytes the rows reach, so padding after the last row is never read.
  encoded_picture encoded =
      encode(std::span(rgb, size), width, height, stride, settings,
             asked.fit == SPECTRUM512_FIT_FILL ? fit_mode::fill : fit_mode::contain);
  // An image the encoder cannot use counts as a bad argument; out of memory falls through to the
  // final return.
  switch (encoded.status) {
    case encode_status::ok:
      *picture = handle_of(encoded.picture.release());
      return SPECTRUM512_OK;
    case encode_status::not_an_image:
      return SPECTRUM512_INVALID_ARGUMENT;
    case encode_status::too_large:
      return SPECTRUM512_IMAGE_TOO_LARGE;
    case encode_status::out_of_memory:
      break;
  }
  // Also reached for any status the switch does not list.
  return SPECTRUM512_OUT_OF_MEMORY;
}

}  // namespace
}  // namespace spectrum512

// The handle C code holds: the settings, which only this file looks into.
struct spectrum512_encoder {
  // Always holds values takes() accepted, since spectrum512_encoder_set refuses the rest and the
  // defaults are valid.
  spectrum512::encoder_settings settings;
};

// The calls of the C interface are global, as C sees them; what they call
// is the library's C++ side.
using namespace spectrum512;

extern "C" {

// A compile-time constant of the header that was built with, not of the header the caller
// included.
unsigned spectrum512_version(void) {
  return SPECTRUM512_VERSION;
}

// Negative or too large statuses get a fixed text rather than indexing out of the array; every
// text returned is a string literal that lives for the whole program and must not be freed.
const char* spectrum512_status_text(int status) {
  if (status < 0 || static_cast<std::size_t>(status) >= kStatusTexts.size()) {
    return "unknown status";
  }
  return kStatusTexts[static_cast<std::size_t>(status)];
}

int spectrum512_decode(const void* data, size_t size, spectrum512_picture** picture,
                       spectrum512_decode_info* info) {
  // As in encoding, the output is cleared before any other check, so it is null on every failure.
  if (picture == nullptr) return SPECTRUM512_INVALID_ARGUMENT;
  *picture = nullptr;
  // A null pointer with a size of 0 is allowed and decodes as empty input.
  if (data == nullptr && size != 0) return SPECTRUM512_INVALID_ARGUMENT;
  decoded_picture decoded = decode(std::span(static_cast<const std::uint8_t*>(data), size));
  // Every failure other than not_a_picture is reported as out of memory.
  if (decoded.status != decode_status::ok) {
    return decoded.status == decode_status::not_a_picture ? SPECTRUM512_NOT_A_PICTURE
                                                          : SPECTRUM512_OUT_OF_MEMORY;
  }
  // The info struct is optional and is filled only on success.
  if (info != nullptr) {
    info->form = decoded.form == picture_form::compressed ? SPECTRUM512_COMPRESSED
                                                          : SPECTRUM512_UNCOMPRESSED;
    switch (decoded.outcome) {
      case decode_outcome::complete:
        info->outcome = SPECTRUM512_COMPLETE;
        break;
      case decode_outcome::ended_early:
        info->outcome = SPECTRUM512_ENDED_EARLY;
        break;
      case decode_outcome::bitmap_mismatch:
        info->outcome = SPECTRUM512_BITMAP_MISMATCH;
        break;
    }
  }
  *picture = handle_of(decoded.picture.release());
  return SPECTRUM512_OK;
}

static_assert(SPECTRUM512_LONGEST_UNCOMPRESSED == kUncompressedBytes + kLongestPadding);

// A null start is read as empty whatever length says, so no span is built over nothing.
size_t spectrum512_readable_length(const void* start, size_t length) {
  if (start == nullptr) length = 0;
  return readable_length(std::span(static_cast<const std::uint8_t*>(start), length));
}

// Kind and form constants share values, so a caller can compare an identified kind with a form
// directly.
static_assert(int{SPECTRUM512_KIND_COMPRESSED} == int{SPECTRUM512_COMPRESSED} &&
              int{SPECTRUM512_KIND_UNCOMPRESSED} == int{SPECTRUM512_UNCOMPRESSED});

// Every kind, not_a_picture and need_more included, returns OK; the answer is in identity->kind,
// not in the status.
int spectrum512_identify(const void* data, size_t size, spectrum512_identity* identity) {
  if (identity == nullptr || (data == nullptr && size != 0)) return SPECTRUM512_INVALID_ARGUMENT;
  const file_identity found = identify(std::span(static_cast<const std::uint8_t*>(data), size));
  switch (found.kind) {
    case file_kind::compressed:
      identity->kind = SPECTRUM512_KIND_COMPRESSED;
      break;
    case file_kind::uncompressed:
      identity->kind = SPECTRUM512_KIND_UNCOMPRESSED;
      break;
    case file_kind::not_a_picture:
      identity->kind = SPECTRUM512_KIND_NOT_A_PICTURE;
      break;
    case file_kind::need_more:
      identity->kind = SPECTRUM512_KIND_NEED_MORE;
      break;
  }
  identity->readable = found.readable;
  return SPECTRUM512_OK;
}

// The non-throwing new turns an allocation failure into a null handle and a status instead of an
// exception.
int spectrum512_create(spectrum512_picture** picture) {
  if (picture == nullptr) return SPECTRUM512_INVALID_ARGUMENT;
  *picture = handle_of(new (std::nothrow) spectrum_picture);
  return *picture == nullptr ? SPECTRUM512_OUT_OF_MEMORY : SPECTRUM512_OK;
}

void spectrum512_free(spectrum512_picture* picture) {
  // Deleting through picture_of works because the handle is the C++ picture itself.
  if (picture != nullptr) delete &picture_of(picture);
}

int spectrum512_default_reading(const spectrum512_picture* picture) {
  // A null picture gives ST rather than an error.
  if (picture == nullptr) return SPECTRUM512_ST;
  return default_reading(picture_of(picture)) == colour_reading::ste ? SPECTRUM512_STE
                                                                     : SPECTRUM512_ST;
}

// Argument errors are reported before the size, and the span has a fixed length of kImageSamples,
// so a larger buffer is written only up to that length.
int spectrum512_render(const spectrum512_picture* picture, int reading, uint8_t* rgb, size_t size) {
  if (picture == nullptr || rgb == nullptr || !known(reading)) return SPECTRUM512_INVALID_ARGUMENT;
  if (size < SPECTRUM512_RGB_BYTES) return SPECTRUM512_BUFFER_TOO_SMALL;
  static_assert(SPECTRUM512_RGB_BYTES == kImageSamples);
  render_rgb8(picture_of(picture), reading_of(reading),
              std::span<std::uint8_t, kImageSamples>(rgb, kImageSamples));
  return SPECTRUM512_OK;
}

int spectrum512_render_row(const spectrum512_picture* picture, int reading, unsigned row,
                           uint8_t* rgb, size_t size) {
  // Rows are numbered from 0 and must be below kRows.
  if (picture == nullptr || rgb == nullptr || !known(reading) || row >= kRows) {
    return SPECTRUM512_INVALID_ARGUMENT;
  }
  if (size < SPECTRUM512_ROW_BYTES) return SPECTRUM512_BUFFER_TOO_SMALL;
  render_row_rgb8(picture_of(picture), reading_of(reading), row,
                  std::span<std::uint8_t, kRowSamples>(rgb, kRowSamples));
  return SPECTRUM512_OK;
}

int spectrum512_render_into(const spectrum512_picture* picture, int reading, int layout,
                            uint8_t* pixels, size_t stride, size_t size) {
  if (picture == nullptr || pixels == nullptr || !known(reading) ||
      (layout != SPECTRUM512_LAYOUT_RGB && layout != SPECTRUM512_LAYOUT_RGBA)) {
    return SPECTRUM512_INVALID_ARGUMENT;
  }
  // RGB uses 3 bytes a pixel and RGBA 4.
  const std::size_t pixel_bytes = layout == SPECTRUM512_LAYOUT_RGBA ? 4 : 3;
  const std::size_t row_bytes = pixel_bytes * kColumns;
  if (stride < row_bytes) return SPECTRUM512_INVALID_ARGUMENT;
  const std::size_t needed = rows_bytes(stride, row_bytes);
  // A size that cannot be counted in a size_t comes back as 0 and is reported as too small.
  if (needed == 0 || size < needed) return SPECTRUM512_BUFFER_TOO_SMALL;
  // Each row is rendered on its own at r · stride, so bytes between the end of one row and the
  // start of the next are outside every row span.
  for (std::size_t r = 0; r < kRows; ++r) {
    std::uint8_t* out = pixels + r * stride;
    if (pixel_bytes == 3) {
      render_row_rgb8(picture_of(picture), reading_of(reading), r,
                      std::span<std::uint8_t, kRowSamples>(out, kRowSamples));
    } else {
      render_row_rgba8(picture_of(picture), reading_of(reading), r,
                       std::span<std::uint8_t, kRgbaRowSamples>(out, kRgbaRowSamples));
    }
  }
  return SPECTRUM512_OK;
}

int spectrum512_get_colour_numbers(const spectrum512_picture* picture, uint8_t* numbers,
                                   size_t size) {
  if (picture == nullptr || numbers == nullptr) return SPECTRUM512_INVALID_ARGUMENT;
  if (size < SPECTRUM512_PIXELS) return SPECTRUM512_BUFFER_TOO_SMALL;
  for (std::size_t y = 0; y < kRows; ++y) {
    for (std::size_t x = 0; x < kColumns; ++x) {
      numbers[y * kColumns + x] = picture_of(picture).colour_number(x, y);
    }
  }
  return SPECTRUM512_OK;
}

int spectrum512_set_colour_numbers(spectrum512_picture* picture, const uint8_t* numbers,
                                   size_t size) {
  if (picture == nullptr || numbers == nullptr) return SPECTRUM512_INVALID_ARGUMENT;
  if (size < SPECTRUM512_PIXELS) return SPECTRUM512_BUFFER_TOO_SMALL;
  if (std::any_of(numbers, numbers + SPECTRUM512_PIXELS,
                  [](std::uint8_t n) { return n >= kColoursPerPalette; })) {
    return SPECTRUM512_INVALID_ARGUMENT;
  }
  for (std::size_t y = 1; y < kRows; ++y) {
    for (std::size_t x = 0; x < kColumns; ++x) {
      picture_of(picture).set_colour_number(x, y, numbers[y * kColumns + x]);
    }
  }
  return SPECTRUM512_OK;
}

int spectrum512_get_colour_words(const spectrum512_picture* picture, uint16_t* words,
                                 size_t count) {
  if (picture == nullptr || words == nullptr) return SPECTRUM512_INVALID_ARGUMENT;
  if (count < SPECTRUM512_COLOUR_WORDS) return SPECTRUM512_BUFFER_TOO_SMALL;
  // Each scan line gives kPaletteEntries words, all kRows lines included.
  for (std::size_t r = 0; r < kRows; ++r) {
    std::copy(picture_of(picture).line_palettes[r].begin(),
              picture_of(picture).line_palettes[r].end(), words + r * kPaletteEntries);
  }
  return SPECTRUM512_OK;
}

int spectrum512_set_colour_words(spectrum512_picture* picture, const uint16_t* words,
                                 size_t count) {
  if (picture == nullptr || words == nullptr) return SPECTRUM512_INVALID_ARGUMENT;
  if (count < SPECTRUM512_COLOUR_WORDS) return SPECTRUM512_BUFFER_TOO_SMALL;
  // Scan line 0 holds no picture.
  for (std::size_t r = 1; r < kRows; ++r) {
    std::copy_n(words + r * kPaletteEntries, kPaletteEntries,
                picture_of(picture).line_palettes[r].begin());
  }
  return SPECTRUM512_OK;
}

int spectrum512_write(const spectrum512_picture* picture, int form, uint8_t* file, size_t capacity,
                      size_t* written) {
  if (picture == nullptr || file == nullptr || written == nullptr ||
      (form != SPECTRUM512_COMPRESSED && form != SPECTRUM512_UNCOMPRESSED)) {
    return SPECTRUM512_INVALID_ARGUMENT;
  }
  *written = 0;
  // write_picture builds a vector, so an allocation failure is caught here and becomes a status
  // instead of crossing into C.
  try {
    const std::vector<std::uint8_t> bytes = write_picture(
        picture_of(picture),
        form == SPECTRUM512_COMPRESSED ? picture_form::compressed : picture_form::uncompressed);
    // When the file does not fit, nothing is copied and *written stays 0; the size that would be
    // needed is not reported.
    if (bytes.size() > capacity) return SPECTRUM512_BUFFER_TOO_SMALL;
    std::memcpy(file, bytes.data(), bytes.size());
    *written = bytes.size();
    return SPECTRUM512_OK;
  } catch (const std::bad_alloc&) {
    return SPECTRUM512_OUT_OF_MEMORY;
  }
}

int spectrum512_encode(const uint8_t* rgb, unsigned width, unsigned height, size_t stride,
                       const spectrum512_encode_options* options, spectrum512_picture** picture) {
  encoder_settings settings;
  // Without options every setting keeps its default.
  if (options != nullptr) {
    settings.reading = options->reading;
    settings.dither = options->dither;
    settings.form = options->form;
    settings.fit = options->fit;
  }
  return encode_with(settings, rgb, width, height, stride, picture);
}

int spectrum512_encoder_create(spectrum512_encoder** encoder) {
  if (encoder == nullptr) return SPECTRUM512_INVALID_ARGUMENT;
  *encoder = new (std::nothrow) spectrum512_encoder;
  return *encoder == nullptr ? SPECTRUM512_OUT_OF_MEMORY : SPECTRUM512_OK;
}

void spectrum512_encoder_free(spectrum512_encoder* encoder) {
  // Deleting a null encoder does nothing.
  delete encoder;
}

int spectrum512_encoder_set(spectrum512_encoder* encoder, int option, int value) {
  // A refused option or value leaves the settings unchanged.
  if (encoder == nullptr || !takes(option, value)) return SPECTRUM512_INVALID_ARGUMENT;
  encoder_settings& settings = encoder->settings;
  switch (option) {
    case SPECTRUM512_OPTION_READING:
      settings.reading = value;
      break;
    case SPECTRUM512_OPTION_DITHER:
      settings.dither = value;
      break;
    case SPECTRUM512_OPTION_FORM:
      settings.form = value;
      break;
    case SPECTRUM512_OPTION_FIT:
      settings.fit = value;
      break;
    case SPECTRUM512_OPTION_DITHER_STRENGTH:
      settings.dither_strength = value;
      break;
    default:
      break;
  }
  return SPECTRUM512_OK;
}

int spectrum512_encoder_encode(const spectrum512_encoder* encoder, const uint8_t* rgb,
                               unsigned width, unsigned height, size_t stride,
                               spectrum512_picture** picture) {
  if (encoder == nullptr) {
    // encode_with is never reached here, so the output is cleared in this place to keep it null on
    // failure.
    if (picture != nullptr) *picture = nullptr;
    return SPECTRUM512_INVALID_ARGUMENT;
  }
  return encode_with(encoder->settings, rgb, width, height, stride, picture);
}

}  // extern "C"
