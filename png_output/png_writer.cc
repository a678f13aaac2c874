#include "png_output/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kSampleBits = 8;
constexpr std::uint32_t kLargestMaxval = 255;  // what kSampleBits hold
constexpr std::uint32_t kFullIntensity = 255;
constexpr unsigned kByteBits = 8;
constexpr std::size_t kSamplesPerPixel = 3;
constexpr std::size_t kPaletteLimit = 256;
constexpr std::size_t kLargestSide = PNG_UINT_31_MAX;

// Deflate settings, chosen by measuring against ImageMagick's PNG of the same
// pixels: no larger files on a range of test pictures, in a few milliseconds
// for 320x200.
struct deflate_setting {
  int level;
  int strategy;
  int filters;
  int memory_level;
};

// zlib's default; a larger hash table costs page faults and gained nothing here.
constexpr int kUsualMemoryLevel = 8;

// Palette indices are not filtered: the filters predict smooth sample values,
// which colour numbers are not. At ImageMagick's own level, index bytes that
// differ from its own only in numbering deflate to within a few bytes of its
// size, while it spends some 190 bytes on gAMA, cHRM, bKGD, tIME and tEXt.
constexpr deflate_setting kIndexedSetting{7, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE,
                                          kUsualMemoryLevel};

// No single fast setting beats ImageMagick on every kind of RGB picture, so
// two or three are tried and the smallest file kept. The first is run-length coding
// after the none, sub or up filter: flat areas become runs of zeros, and noise
// stays literals, where a match search's short distant matches would cost
// more than they save. It has no match search, so its level changes nothing.
constexpr deflate_setting kRunLengthSetting{
    1, Z_RLE, PNG_FILTER_NONE | PNG_FILTER_SUB | PNG_FILTER_UP, kUsualMemoryLevel};
// When run lengths shrink the rows this many times or more, the picture is
// mostly flat areas.
constexpr std::size_t kFlatShrinkage = 16;
// For flat areas, ImageMagick's own setting (libpng's adaptive filtering,
// level 7, and the strategy libpng picks for filtered rows): its deep search
// finds the repeats between the areas, and is quick there.
constexpr deflate_setting kFlatAreasSetting{7, Z_FILTERED, PNG_ALL_FILTERS, kUsualMemoryLevel};
// Otherwise two short searches, both quick on noise, where the deep search
// is slow and gains little. One of unfiltered samples finds the repeats of
// dithered and textured pictures (filters would scramble them); one of
// filtered rows, coding the short matches that filtering leaves, wins on
// pictures of many small areas in unrelated colours, such as random pictures
// of a few dozen colours a line.
constexpr deflate_setting kTexturedSetting{4, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE,
                                           kUsualMemoryLevel};
constexpr deflate_setting kScatteredSetting{4, Z_FILTERED, PNG_ALL_FILTERS, kUsualMemoryLevel};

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

// Why libpng stopped, kept in plain storage that a jump cannot leave behind.
struct png_failure {
  std::array<char, 256> reason;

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

// What libpng warns of (a chunk it would leave out, say) cannot arise from
// these images, and the run's reports are the program's own.
void ignore_png_warning(png_structp, png_const_charp) {}

void append_to_memory(png_structp png, png_bytep data, std::size_t length) {
  bool appended = false;
  try {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
    appended = true;
  } catch (...) {
    // An exception cannot cross libpng's C frames; it becomes a libpng error
    // once this handler is over, as a jump out of a handler would skip its end.
  }
  if (!appended) png_error(png, "out of memory");
}

// The file reaches its real destination only once it is complete.
void flush_nothing(png_structp) {}

// The one frame libpng may jump out of. It owns nothing with a destructor, so
// the jump skips no clean-up; libpng's own structures are freed on both paths.
bool encode(const png_picture& picture, const deflate_setting& setting, std::string& file,
            png_failure& failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, stop_on_png_error,
                                            ignore_png_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    failure.set("out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &file, append_to_memory, flush_nothing);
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
  png_write_image(png, picture.rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The file, or a report of why libpng could not make it.
std::string encoded(const png_picture& picture, const deflate_setting& setting) {
  std::string file;
  png_failure failure{};
  failure.set("libpng could not start");
  if (!encode(picture, setting, file, failure)) {
    pm_error(std::string("error writing output: ") + failure.reason.data());
  }
  return file;
}

void check_image(std::size_t columns, std::size_t rows, std::uint32_t maxval) {
  if (maxval == 0 || maxval > kLargestMaxval) {
    pm_error("cannot write a PNG of maximum value " + std::to_string(maxval) +
             ": it must be 1 to 255");
  }
  // Bounded sides, so that no size below can wrap.
  if (columns == 0 || rows == 0 || columns > kLargestSide || rows > kLargestSide) {
    pm_error("cannot write a PNG of " + std::to_string(columns) + "x" + std::to_string(rows) +
             " pixels");
  }
}

widening_table widening_for(std::uint32_t maxval) {
  widening_table widened{};
  for (std::uint32_t level = 0; level <= maxval; ++level) {
    widened[level] = static_cast<std::uint8_t>((level * kFullIntensity + maxval / 2) / maxval);
  }
  return widened;
}

void check_samples(std::span<const rgb_pixel> row, std::uint32_t maxval) {
  for (const rgb_pixel& pixel : row) {
    if (std::max({pixel.red, pixel.green, pixel.blue}) > maxval) {
      pm_error("cannot write a PNG sample above its maximum value " + std::to_string(maxval));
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

// The first `count` colour numbers as 8-bit RGB samples.
std::vector<std::uint8_t> numbers_to_rgb(const std::vector<std::uint8_t>& numbers,
                                         std::size_t count, std::size_t total,
                                         const colour_table& colours) {
  std::vector<std::uint8_t> samples(total * kSamplesPerPixel);
  for (std::size_t i = 0; i < count; ++i) {
    const colour_key key = colours.key(numbers[i]);
    samples[kSamplesPerPixel * i] = static_cast<std::uint8_t>(key >> 16);
    samples[kSamplesPerPixel * i + 1] = static_cast<std::uint8_t>(key >> 8);
    samples[kSamplesPerPixel * i + 2] = static_cast<std::uint8_t>(key);
  }
  return samples;
}

// Turns colour numbers into rows of palette indices, `bit_depth` bits each,
// in the same buffer: a packed row never reaches past the start of the row
// it comes from, and a byte is stored only once all its pixels are read, so
// nothing is overwritten before it is read. The depth divides 8, so no pixel
// straddles two bytes; the leftmost pixel of a byte takes its high bits, as
// PNG packs them. Returns the bytes of an index row.
std::size_t pack_indices(std::vector<std::uint8_t>& numbers, std::size_t columns, std::size_t rows,
                         unsigned bit_depth, const std::array<std::uint8_t, kPaletteLimit>& place) {
  const std::size_t row_bytes = (columns * bit_depth + kByteBits - 1) / kByteBits;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* from = numbers.data() + r * columns;
    std::uint8_t* row = numbers.data() + r * row_bytes;
    unsigned byte = 0;
    unsigned filled = 0;  // bits of `byte` taken, up to kByteBits
    for (std::size_t c = 0; c < columns; ++c) {
      byte = byte << bit_depth | place[from[c]];
      filled += bit_depth;
      if (filled == kByteBits) {
        *row++ = static_cast<std::uint8_t>(byte);
        byte = 0;
        filled = 0;
      }
    }
    if (filled > 0) *row = static_cast<std::uint8_t>(byte << (kByteBits - filled));
  }
  return row_bytes;
}

std::string png_file(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                     const std::function<void(std::size_t, std::span<rgb_pixel>)>& fill_row) {
  const widening_table widened = widening_for(maxval);
  // The rows exactly as PNG stores them, before any filter: the numbers of
  // their colours while the colours fit a palette (packed into indices at
  // the end), 8-bit RGB from the row that brings one colour too many.
  colour_table colours;
  std::vector<std::uint8_t> stored(columns * rows);
  bool fits_palette = true;
  std::vector<rgb_pixel> row(columns);
  for (std::size_t r = 0; r < rows; ++r) {
    fill_row(r, row);
    check_samples(row, maxval);
    if (fits_palette && store_numbers(row, widened, stored.data() + r * columns, colours)) continue;
    if (fits_palette) {
      stored = numbers_to_rgb(stored, r * columns, columns * rows, colours);
      fits_palette = false;
    }
    store_rgb(row, widened, stored.data() + r * columns * kSamplesPerPixel);
  }

  png_picture picture{};
  picture.width = static_cast<png_uint_32>(columns);
  picture.height = static_cast<png_uint_32>(rows);
  // Levels 0 to 2^k - 1 are k bits widened; readers may want them back.
  if (maxval < kLargestMaxval && std::has_single_bit(maxval + 1)) {
    const auto bits = static_cast<png_byte>(std::bit_width(maxval));
    picture.has_significant_bits = true;
    picture.significant_bits = png_color_8{bits, bits, bits, 0, 0};
  }

  std::size_t row_bytes = columns * kSamplesPerPixel;
  std::array<png_color, kPaletteLimit> palette{};
  if (fits_palette) {
    const auto sorted = colours.sort();
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const colour_key key = sorted.keys[i];
      palette[i] = png_color{static_cast<png_byte>(key >> 16), static_cast<png_byte>(key >> 8),
                             static_cast<png_byte>(key)};
    }
    // Found: a palette holds at most the last entry's colours.
    const auto depth =
        std::find_if(kIndexDepths.begin(), kIndexDepths.end(),
                     [&](const index_depth& d) { return colours.size() <= d.colours; });
    picture.colour_type = PNG_COLOR_TYPE_PALETTE;
    picture.bit_depth = depth->bit_depth;
    picture.palette = palette.data();
    picture.palette_size = static_cast<int>(colours.size());
    row_bytes =
        pack_indices(stored, columns, rows, static_cast<unsigned>(depth->bit_depth), sorted.place);
  } else {
    picture.colour_type = PNG_COLOR_TYPE_RGB;
    picture.bit_depth = kSampleBits;
  }

  std::vector<png_bytep> row_starts(rows);
  for (std::size_t r = 0; r < rows; ++r) row_starts[r] = stored.data() + r * row_bytes;
  picture.rows = row_starts.data();
  if (fits_palette) return encoded(picture, kIndexedSetting);

  std::string smallest = encoded(picture, kRunLengthSetting);
  const bool flat = smallest.size() * kFlatShrinkage <= row_bytes * rows;
  const auto keep_smaller = [&](const deflate_setting& setting) {
    std::string candidate = encoded(picture, setting);
    if (candidate.size() < smallest.size()) smallest = std::move(candidate);
  };
  if (flat) {
    keep_smaller(kFlatAreasSetting);
  } else {
    keep_smaller(kTexturedSetting);
    keep_smaller(kScatteredSetting);
  }
  return smallest;
}

}  // namespace

void png_write_rows(pm_output& out, std::size_t columns, std::size_t rows, std::uint32_t maxval,
                    const std::function<void(std::size_t, std::span<rgb_pixel>)>& fill_row) {
  check_image(columns, rows, maxval);
  std::string file;
  try {
    file = png_file(columns, rows, maxval, fill_row);
  } catch (const std::bad_alloc&) {
    pm_error("out of memory");
  }
  out.write(file);
}

void png_write_image(pm_output& out, std::span<const rgb_pixel> pixels, std::size_t columns,
                     std::size_t rows, std::uint32_t maxval) {
  // Division, not multiplication, so that no size can wrap.
  if (columns == 0 || pixels.size() % columns != 0 || pixels.size() / columns != rows) {
    pm_error("cannot write a PNG of " + std::to_string(columns) + "x" + std::to_string(rows) +
             " pixels from " + std::to_string(pixels.size()));
  }
  png_write_rows(out, columns, rows, maxval, [&](std::size_t r, std::span<rgb_pixel> row) {
    std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(r * columns), columns, row.begin());
  });
}
