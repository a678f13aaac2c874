#include "png_output/png_writer.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "png_output/deflate_settings.h"
#include "png_output/libpng_adapter.h"
#include "spectrum512/picture.h"

using namespace spectrum512;

// The writer's way into a workspace's buffers.
struct png_workspace_access {
  static png_workspace::buffers& of(png_workspace& workspace) { return workspace.space_; }
};

namespace {

using png_buffers = png_workspace::buffers;

constexpr int kSampleBits = 8;
constexpr std::uint32_t kLargestMaxval = 255;  // what kSampleBits hold
constexpr unsigned kByteBits = 8;
constexpr std::size_t kSamplesPerPixel = 3;
constexpr std::size_t kPaletteLimit = 256;
constexpr std::size_t kLargestSide = PNG_UINT_31_MAX;

// One or two IDAT chunks for a 320x200 picture; each chunk adds 12 bytes.
constexpr std::size_t kIdatBytes = 64 * 1024;

// The smallest bit depth that numbers a palette of up to `colours` entries.
struct index_depth {
  std::size_t colours;
  int bit_depth;
};
constexpr std::array<index_depth, 4> kIndexDepths = {{{2, 1}, {4, 2}, {16, 4}, {256, 8}}};

// A colour as its three 8-bit samples, red in the high byte: ascending keys
// put a palette in the order of red, then green, then blue.
using colour_key = std::uint32_t;
constexpr colour_key kNoColour = 0xFF000000;  // above every 24-bit key

using widening_table = std::array<std::uint8_t, kLargestMaxval + 1>;

// Only for a pixel whose samples are at most the maxval the table was made for.
colour_key key_of(const rgb_pixel& pixel, const widening_table& widened) {
  return colour_key{widened[pixel.red]} << 16 | colour_key{widened[pixel.green]} << 8 |
         colour_key{widened[pixel.blue]};
}

// The distinct colours of an image, as long as a palette can hold them, each
// numbered in the order it first came. Open addressing in four times as many
// slots as colours keeps probe runs short, and the table never fills, so
// every probe ends.
class colour_table {
 public:
  static constexpr int kFull = -1;

  colour_table() { keys_.fill(kNoColour); }

  // The number of `key`, or kFull when it is new and the palette is full.
  int add(colour_key key) {
    const std::size_t slot = find(key);
    if (keys_[slot] == key) return number_[slot];
    if (count_ == kPaletteLimit) return kFull;
    keys_[slot] = key;
    number_[slot] = static_cast<std::uint8_t>(count_);  // below kPaletteLimit
    in_order_[count_++] = key;
    return number_[slot];
  }

  std::size_t size() const { return count_; }
  // The colour numbered `number` (below size()).
  colour_key key(std::uint8_t number) const { return in_order_[number]; }

  // The colours in ascending order, and for each number its place there.
  struct sorted_colours {
    std::array<colour_key, kPaletteLimit> keys;
    std::array<std::uint8_t, kPaletteLimit> place;
  };
  sorted_colours sort() const {
    sorted_colours sorted{};
    sorted.keys = in_order_;
    std::sort(sorted.keys.begin(), sorted.keys.begin() + static_cast<std::ptrdiff_t>(count_));
    for (std::size_t i = 0; i < count_; ++i) {
      sorted.place[number_[find(sorted.keys[i])]] = static_cast<std::uint8_t>(i);
    }
    return sorted;
  }

 private:
  static constexpr std::size_t kSlots = 4 * kPaletteLimit;
  // 2^32 / golden ratio; a 24-bit key times it stays below 2^56.
  static constexpr std::uint64_t kHashMultiplier = 0x9E3779B1;
  static constexpr int kHashShift = 24;

  // The slot holding `key`, or the empty one where it belongs.
  std::size_t find(colour_key key) const {
    std::size_t slot = static_cast<std::size_t>((key * kHashMultiplier) >> kHashShift) % kSlots;
    while (keys_[slot] != key && keys_[slot] != kNoColour) slot = (slot + 1) % kSlots;
    return slot;
  }

  std::array<colour_key, kSlots> keys_;
  std::array<std::uint8_t, kSlots> number_{};
  std::array<colour_key, kPaletteLimit> in_order_{};
  std::size_t count_ = 0;
};

// Everything libpng is told about one image; the rows are ready to write.
struct png_picture {
  png_uint_32 width;
  png_uint_32 height;
  int colour_type;
  int bit_depth;
  const png_color* palette;
  int palette_size;  // 0 without a palette
  bool has_significant_bits;
  png_color_8 significant_bits;
  png_bytep* rows;
};

void append_to_memory(png_structp png, png_bytep data, std::size_t length) {
  bool appended = false;
  try {
    static_cast<std::string*>(libpng_state_of(png).io)
        ->append(reinterpret_cast<char*>(data), length);
    appended = true;
  } catch (...) {
    // An exception cannot cross libpng's C frames; it becomes a libpng error
    // once this handler is over, as a jump out of a handler would skip its end.
  }
  if (!appended) {
    libpng_state_of(png).out_of_memory = true;
    png_error(png, "out of memory");
  }
}

// The file reaches its real destination only once it is complete.
void flush_nothing(png_structp) {}

// The one frame libpng may jump out of. It owns nothing with a destructor, so
// the jump skips no clean-up; libpng's own structures are freed on both paths.
// `idat`, when not empty, is the zlib stream of the rows, made elsewhere.
bool encode(const png_picture& picture, const deflate_setting& setting,
            std::span<const std::uint8_t> idat, std::string& file, libpng_state& state) {
  state.io = &file;
  libpng_handles handles = libpng_create_write(state);
  if (handles.png == nullptr) return false;
  png_structp png = handles.png;
  png_infop info = handles.info;
  if (setjmp(png_jmpbuf(png)) != 0) {
    libpng_destroy_write(handles);
    return false;
  }
  png_set_write_fn(png, nullptr, append_to_memory, flush_nothing);
  png_set_compression_level(png, setting.level);
  png_set_compression_strategy(png, setting.strategy);
  png_set_compression_mem_level(png, setting.memory_level);
  png_set_compression_buffer_size(png, kIdatBytes);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, setting.filters);
  // Every index comes from the palette it is written with; libpng need not
  // check each one again.
  png_set_check_for_invalid_index(png, 0);
  png_set_IHDR(png, info, picture.width, picture.height, picture.bit_depth, picture.colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (picture.palette_size > 0) png_set_PLTE(png, info, picture.palette, picture.palette_size);
  if (picture.has_significant_bits) png_set_sBIT(png, info, &picture.significant_bits);
  png_write_info(png, info);
  if (idat.empty()) {
    png_write_image(png, picture.rows);
    png_write_end(png, nullptr);
  } else {
    // The rows come deflated already: libpng frames them, and ends the file.
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), idat.data(), idat.size());
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  }
  libpng_destroy_write(handles);
  return true;
}

// Why a file could not be made, as the writer's result says it.
struct png_stop {
  png_status status;
  std::array<char, 256> reason{};
};

png_stop stop_with(png_status status, std::string_view reason) {
  png_stop stop{status};
  const std::size_t length = std::min(reason.size(), stop.reason.size() - 1);
  std::copy_n(reason.begin(), length, stop.reason.begin());
  return stop;
}

// The file; throws png_stop when libpng could not make it.
std::string encoded(const png_picture& picture, const deflate_setting& setting) {
  std::string file;
  libpng_state failure;
  failure.set("libpng could not start");
  if (!encode(picture, setting, {}, file, failure)) {
    if (failure.out_of_memory) throw png_stop{png_status::out_of_memory};
    throw stop_with(png_status::libpng_failed, failure.reason.data());
  }
  return file;
}

void check_image(std::size_t columns, std::size_t rows, std::uint32_t maxval) {
  if (maxval == 0 || maxval > kLargestMaxval) {
    throw stop_with(png_status::not_an_image, "cannot write a PNG of maximum value " +
                                                  std::to_string(maxval) + ": it must be 1 to 255");
  }
  // Bounded sides, so that no size below can wrap.
  if (columns == 0 || rows == 0 || columns > kLargestSide || rows > kLargestSide) {
    throw stop_with(png_status::not_an_image, "cannot write a PNG of " + std::to_string(columns) +
                                                  "x" + std::to_string(rows) + " pixels");
  }
}

widening_table widening_for(std::uint32_t maxval) {
  widening_table widened{};
  for (std::uint32_t level = 0; level <= maxval; ++level) {
    widened[level] = static_cast<std::uint8_t>(widen_level(level, maxval));
  }
  return widened;
}

void check_samples(std::span<const rgb_pixel> row, std::uint32_t maxval) {
  for (const rgb_pixel& pixel : row) {
    if (std::max({pixel.red, pixel.green, pixel.blue}) > maxval) {
      throw stop_with(
          png_status::not_an_image,
          "cannot write a PNG sample above its maximum value " + std::to_string(maxval));
    }
  }
}

// Stores one row as the numbers of its colours, one byte a pixel; false, with
// the row not stored, when it brings more colours than a palette holds.
bool store_numbers(std::span<const rgb_pixel> row, const widening_table& widened,
                   std::uint8_t* numbers, colour_table& colours) {
  // Neighbours are often the same colour; the table need not see them again.
  const rgb_pixel* previous = nullptr;
  int number = 0;
  for (const rgb_pixel& pixel : row) {
    if (previous == nullptr || pixel != *previous) number = colours.add(key_of(pixel, widened));
    if (number == colour_table::kFull) return false;
    *numbers++ = static_cast<std::uint8_t>(number);
    previous = &pixel;
  }
  return true;
}

void store_rgb(std::span<const rgb_pixel> row, const widening_table& widened,
               std::uint8_t* samples) {
  for (const rgb_pixel& pixel : row) {
    *samples++ = widened[pixel.red];
    *samples++ = widened[pixel.green];
    *samples++ = widened[pixel.blue];
  }
}

// Makes `bytes` at least `size` long. A workspace's buffers only grow, and
// every byte a file reads is written first, so they need no clearing.
void ensure(std::vector<std::uint8_t>& bytes, std::size_t size) {
  if (bytes.size() < size) bytes.resize(size);
}

// The first `count` colour numbers as 8-bit RGB samples, in `samples`, room
// for `total` pixels.
void numbers_to_rgb(const std::vector<std::uint8_t>& numbers, std::size_t count, std::size_t total,
                    const colour_table& colours, std::vector<std::uint8_t>& samples) {
  ensure(samples, total * kSamplesPerPixel);
  for (std::size_t i = 0; i < count; ++i) {
    const colour_key key = colours.key(numbers[i]);
    samples[kSamplesPerPixel * i] = static_cast<std::uint8_t>(key >> 16);
    samples[kSamplesPerPixel * i + 1] = static_cast<std::uint8_t>(key >> 8);
    samples[kSamplesPerPixel * i + 2] = static_cast<std::uint8_t>(key);
  }
}

// Turns colour numbers into rows of palette indices, `bit_depth` bits each,
// in the same buffer: a packed row never reaches past the start of the row
// it comes from, and a byte is stored only once all its pixels are read, so
// nothing is overwritten before it is read. The depth divides 8, so no pixel
// straddles two bytes; the leftmost pixel of a byte takes its high bits, as
// PNG packs them. Returns the bytes of an index row.
template <unsigned kBitDepth>
std::size_t pack_indices_at(std::vector<std::uint8_t>& numbers, std::size_t columns,
                            std::size_t rows,
                            const std::array<std::uint8_t, kPaletteLimit>& place) {
  constexpr unsigned kPerByte = kByteBits / kBitDepth;
  const std::size_t row_bytes = (columns * kBitDepth + kByteBits - 1) / kByteBits;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* from = numbers.data() + r * columns;
    std::uint8_t* row = numbers.data() + r * row_bytes;
    // Whole bytes, then the part of one that the row's last pixels fill.
    std::size_t c = 0;
    for (; c + kPerByte <= columns; c += kPerByte) {
      unsigned byte = 0;
      for (unsigned k = 0; k < kPerByte; ++k) byte = byte << kBitDepth | place[from[c + k]];
      *row++ = static_cast<std::uint8_t>(byte);
    }
    if (c < columns) {
      unsigned byte = 0;
      unsigned filled = 0;
      for (; c < columns; ++c, filled += kBitDepth) byte = byte << kBitDepth | place[from[c]];
      *row = static_cast<std::uint8_t>(byte << (kByteBits - filled));
    }
  }
  return row_bytes;
}

std::size_t pack_indices(std::vector<std::uint8_t>& numbers, std::size_t columns, std::size_t rows,
                         unsigned bit_depth, const std::array<std::uint8_t, kPaletteLimit>& place) {
  switch (bit_depth) {
    case 1:
      return pack_indices_at<1>(numbers, columns, rows, place);
    case 2:
      return pack_indices_at<2>(numbers, columns, rows, place);
    case 4:
      return pack_indices_at<4>(numbers, columns, rows, place);
    default:
      return pack_indices_at<8>(numbers, columns, rows, place);
  }
}

// An image made ready for libpng: its rows exactly as PNG stores them,
// before any filter, and everything the header chunks say. It points into
// itself, so it stays where it was made.
class prepared_image {
 public:
  prepared_image(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                 const png_row_filler& fill_row, png_buffers& space);
  prepared_image(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                 const png_indexed_row_filler& fill_row, png_buffers& space);
  prepared_image(const prepared_image&) = delete;
  prepared_image& operator=(const prepared_image&) = delete;

  const png_picture& picture() const { return picture_; }
  bool paletted() const { return picture_.palette_size > 0; }
  // The bytes of one row as PNG stores it.
  std::size_t row_bytes() const { return row_bytes_; }
  // The bytes of all rows, unfiltered.
  std::size_t stored_bytes() const { return row_bytes_ * row_starts_.size(); }

 private:
  // Everything the header chunks say, and the rows' final form, once every
  // row is stored as colour numbers (`fits_palette`) or as 8-bit RGB.
  void finish(std::size_t columns, std::size_t rows, std::uint32_t maxval,
              const colour_table& colours, bool fits_palette);

  // Swaps the stored colour numbers for RGB samples of the first `count`.
  void store_as_rgb(std::size_t count, std::size_t total, const colour_table& colours);

  png_buffers& space_;
  std::vector<std::uint8_t>& stored_;
  std::vector<png_bytep>& row_starts_;
  std::array<png_color, kPaletteLimit> palette_{};
  std::size_t row_bytes_ = 0;
  png_picture picture_{};
};

prepared_image::prepared_image(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                               const png_row_filler& fill_row, png_buffers& space)
    : space_(space), stored_(space.stored), row_starts_(space.row_starts) {
  ensure(stored_, columns * rows);
  row_starts_.resize(rows);
  const widening_table widened = widening_for(maxval);
  // The numbers of the rows' colours while the colours fit a palette (packed
  // into indices at the end), 8-bit RGB from the row that brings one colour
  // too many.
  colour_table colours;
  bool fits_palette = true;
  std::vector<rgb_pixel> row(columns);
  for (std::size_t r = 0; r < rows; ++r) {
    fill_row(r, row);
    check_samples(row, maxval);
    if (fits_palette && store_numbers(row, widened, stored_.data() + r * columns, colours)) {
      continue;
    }
    if (fits_palette) {
      store_as_rgb(r * columns, columns * rows, colours);
      fits_palette = false;
    }
    store_rgb(row, widened, stored_.data() + r * columns * kSamplesPerPixel);
  }

  finish(columns, rows, maxval, colours, fits_palette);
}

[[noreturn]] void refuse_index() {
  throw stop_with(png_status::not_an_image, "cannot write a PNG of a colour index past " +
                                                std::to_string(kIndexedRowColours - 1));
}

prepared_image::prepared_image(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                               const png_indexed_row_filler& fill_row, png_buffers& space)
    : space_(space), stored_(space.stored), row_starts_(space.row_starts) {
  ensure(stored_, columns * rows);
  row_starts_.resize(rows);
  const widening_table widened = widening_for(maxval);
  colour_table colours;
  bool fits_palette = true;
  std::vector<std::uint8_t> indices(columns);
  std::array<rgb_pixel, kIndexedRowColours> row_colours{};
  for (std::size_t r = 0; r < rows; ++r) {
    fill_row(r, indices, row_colours);
    // The number of each colour the row shows, found the first time a pixel
    // takes it: colours no pixel takes are no part of the image. An index
    // is a byte, so every one has a place here; those past the row's colours
    // are refused when met.
    constexpr int kUnseen = -2;
    constexpr int kPastTheColours = -3;
    std::array<int, 256> number_of;
    std::fill(number_of.begin(), number_of.begin() + kIndexedRowColours, kUnseen);
    std::fill(number_of.begin() + kIndexedRowColours, number_of.end(), kPastTheColours);
    static_assert(colour_table::kFull < 0 && kUnseen != colour_table::kFull &&
                  kPastTheColours != colour_table::kFull);
    std::uint8_t* numbers = stored_.data() + r * columns;
    bool stored = fits_palette;
    for (std::size_t x = 0; x < columns && stored; ++x) {
      const std::uint8_t index = indices[x];
      int number = number_of[index];
      if (number < 0) {
        if (number == kPastTheColours) refuse_index();
        check_samples(std::span(&row_colours[index], 1), maxval);
        number = number_of[index] = colours.add(key_of(row_colours[index], widened));
        stored = number != colour_table::kFull;
      }
      numbers[x] = static_cast<std::uint8_t>(number);
    }
    if (stored) continue;
    if (fits_palette) {
      store_as_rgb(r * columns, columns * rows, colours);
      fits_palette = false;
    }
    // Each of the row's colours widened once; one past a maximum value is
    // refused only when a pixel takes it, as on the palette's path.
    std::array<std::array<std::uint8_t, kSamplesPerPixel>, kIndexedRowColours> samples_of{};
    std::array<bool, kIndexedRowColours> in_range{};
    for (std::size_t i = 0; i < kIndexedRowColours; ++i) {
      const rgb_pixel& colour = row_colours[i];
      in_range[i] = std::max({colour.red, colour.green, colour.blue}) <= maxval;
      if (in_range[i]) {
        samples_of[i] = {widened[colour.red], widened[colour.green], widened[colour.blue]};
      }
    }
    std::uint8_t* samples = stored_.data() + r * columns * kSamplesPerPixel;
    for (std::size_t x = 0; x < columns; ++x) {
      const std::size_t index = indices[x];
      if (index >= kIndexedRowColours) refuse_index();
      if (!in_range[index]) check_samples(std::span(&row_colours[index], 1), maxval);
      std::memcpy(samples, samples_of[index].data(), kSamplesPerPixel);
      samples += kSamplesPerPixel;
    }
  }
  finish(columns, rows, maxval, colours, fits_palette);
}

void prepared_image::store_as_rgb(std::size_t count, std::size_t total,
                                  const colour_table& colours) {
  numbers_to_rgb(stored_, count, total, colours, space_.spare);
  std::swap(space_.stored, space_.spare);
}

void prepared_image::finish(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                            const colour_table& colours, bool fits_palette) {
  picture_.width = static_cast<png_uint_32>(columns);
  picture_.height = static_cast<png_uint_32>(rows);
  // Levels 0 to 2^k - 1 are k bits widened; readers may want them back.
  if (maxval < kLargestMaxval && std::has_single_bit(maxval + 1)) {
    const auto bits = static_cast<png_byte>(std::bit_width(maxval));
    picture_.has_significant_bits = true;
    picture_.significant_bits = png_color_8{bits, bits, bits, 0, 0};
  }

  row_bytes_ = columns * kSamplesPerPixel;
  if (fits_palette) {
    const auto sorted = colours.sort();
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const colour_key key = sorted.keys[i];
      palette_[i] = png_color{static_cast<png_byte>(key >> 16), static_cast<png_byte>(key >> 8),
                              static_cast<png_byte>(key)};
    }
    // Found: a palette holds at most the last entry's colours.
    const auto depth =
        std::find_if(kIndexDepths.begin(), kIndexDepths.end(),
                     [&](const index_depth& d) { return colours.size() <= d.colours; });
    picture_.colour_type = PNG_COLOR_TYPE_PALETTE;
    picture_.bit_depth = depth->bit_depth;
    picture_.palette = palette_.data();
    picture_.palette_size = static_cast<int>(colours.size());
    row_bytes_ =
        pack_indices(stored_, columns, rows, static_cast<unsigned>(depth->bit_depth), sorted.place);
  } else {
    picture_.colour_type = PNG_COLOR_TYPE_RGB;
    picture_.bit_depth = kSampleBits;
  }

  for (std::size_t r = 0; r < rows; ++r) row_starts_[r] = stored_.data() + r * row_bytes_;
  picture_.rows = row_starts_.data();
}

// The file with the rows deflated by libdeflate, which is made for one
// buffer at a time and deflates several times faster than zlib's trials;
// each row unfiltered, after its filter byte 0.
std::string deflated_quickly(const prepared_image& image, png_buffers& space) {
  const png_picture& picture = image.picture();
  const std::size_t row_bytes = image.row_bytes();
  std::vector<std::uint8_t>& rows = space.filtered;
  const std::size_t filtered_bytes = picture.height * (row_bytes + 1);
  ensure(rows, filtered_bytes);
  for (std::size_t r = 0; r < picture.height; ++r) {
    rows[r * (row_bytes + 1)] = PNG_FILTER_VALUE_NONE;
    std::memcpy(&rows[r * (row_bytes + 1) + 1], picture.rows[r], row_bytes);
  }
  if (space.compressor == nullptr) space.compressor = libdeflate_alloc_compressor(kQuickLevel);
  if (space.compressor == nullptr) throw png_stop{png_status::out_of_memory};
  std::vector<std::uint8_t>& idat = space.idat;
  ensure(idat, libdeflate_zlib_compress_bound(space.compressor, filtered_bytes));
  const std::size_t deflated = libdeflate_zlib_compress(space.compressor, rows.data(),
                                                        filtered_bytes, idat.data(), idat.size());
  // The bound is always enough.
  if (deflated == 0) throw stop_with(png_status::libpng_failed, "libdeflate could not deflate");
  std::string file = std::move(space.file);
  file.clear();
  libpng_state failure;
  failure.set("libpng could not start");
  if (!encode(picture, kQuickSetting, std::span(idat).first(deflated), file, failure)) {
    if (failure.out_of_memory) throw png_stop{png_status::out_of_memory};
    throw stop_with(png_status::libpng_failed, failure.reason.data());
  }
  return file;
}

// The smallest file of the settings in `choices` that fit this image.
std::string smallest_file(const prepared_image& image, std::span<const deflate_choice> choices) {
  std::string smallest;
  const auto try_every = [&](deflate_use use) {
    for (const deflate_choice& choice : choices) {
      if (choice.use != use) continue;
      std::string candidate = encoded(image.picture(), choice.setting);
      if (smallest.empty() || candidate.size() < smallest.size()) smallest = std::move(candidate);
    }
  };
  if (image.paletted()) {
    try_every(deflate_use::indices);
  } else {
    try_every(deflate_use::every_rgb);
    const bool flat = smallest.size() * kFlatShrinkage <= image.stored_bytes();
    try_every(flat ? deflate_use::flat_rgb : deflate_use::busy_rgb);
  }
  if (smallest.empty())
    throw stop_with(png_status::not_an_image, "no deflate setting for the image");
  return smallest;
}

// The default table's: each image gets a file, an RGB one sorted by its first file.
std::string smallest_default_file(const prepared_image& image, png_buffers&) {
  return smallest_file(image, kDeflateChoices);
}

constexpr bool has_choice(deflate_use use) {
  return std::any_of(kDeflateChoices.begin(), kDeflateChoices.end(),
                     [&](const deflate_choice& choice) { return choice.use == use; });
}
// Every image gets a file, and an RGB one is sorted by its first file.
static_assert(has_choice(deflate_use::indices) && has_choice(deflate_use::every_rgb));

// The file of the image whose rows `fill_row` gives, as a palette's indices
// or as RGB, its rows deflated by `deflate`.
template <typename Filler, typename Deflate>
png_result png_file(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                    const Filler& fill_row, const Deflate& deflate, png_buffers& space) {
  png_result result;
  try {
    check_image(columns, rows, maxval);
    const prepared_image image(columns, rows, maxval, fill_row, space);
    result.file = deflate(image, space);
  } catch (const png_stop& stop) {
    result.status = stop.status;
    result.reason = stop.reason;
  } catch (const std::bad_alloc&) {
    result.status = png_status::out_of_memory;
  }
  return result;
}

}  // namespace

png_workspace::png_workspace() = default;

png_workspace::~png_workspace() {
  libdeflate_free_compressor(space_.compressor);
}

void png_workspace::give_back(std::string&& file) {
  space_.file = std::move(file);
}

png_result png_encode(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                      const png_row_filler& fill_row, std::span<const deflate_choice> choices) {
  png_workspace workspace;
  return png_file(
      columns, rows, maxval, fill_row,
      [choices](const prepared_image& image, png_buffers&) {
        return smallest_file(image, choices);
      },
      png_workspace_access::of(workspace));
}

png_result png_encode_quick(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                            const png_row_filler& fill_row, png_workspace& workspace) {
  return png_file(columns, rows, maxval, fill_row, deflated_quickly,
                  png_workspace_access::of(workspace));
}

png_result png_encode_quick(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                            const png_row_filler& fill_row) {
  png_workspace workspace;
  return png_encode_quick(columns, rows, maxval, fill_row, workspace);
}

png_result png_encode_indexed(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                              const png_indexed_row_filler& fill_row, bool quick,
                              png_workspace& workspace) {
  return png_file(columns, rows, maxval, fill_row, quick ? deflated_quickly : smallest_default_file,
                  png_workspace_access::of(workspace));
}

png_result png_encode_indexed(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                              const png_indexed_row_filler& fill_row, bool quick) {
  png_workspace workspace;
  return png_encode_indexed(columns, rows, maxval, fill_row, quick, workspace);
}
