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
#include <vector>

namespace {

constexpr int kSampleBits = 8;
constexpr std::uint32_t kLargestMaxval = 255;  // what kSampleBits hold
constexpr std::uint32_t kFullIntensity = 255;
constexpr std::size_t kByteBits = 8;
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
// two are tried and the smaller file kept. The first is run-length coding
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
// Otherwise a short search of unfiltered samples, which finds the repeats of
// dithered and textured pictures (filters would scramble them) and stays
// quick on noise, where the deep search is slow and gains nothing.
constexpr deflate_setting kTexturedSetting{4, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE,
                                           kUsualMemoryLevel};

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

// The distinct colours of an image, as long as a palette can hold them.
// Open addressing in four times as many slots as colours keeps probe runs
// short, and the table never fills, so every probe ends.
class colour_table {
 public:
  colour_table() { keys_.fill(kNoColour); }

  // False when `key` is new and the palette is already full.
  bool add(colour_key key) {
    const std::size_t slot = find(key);
    if (keys_[slot] == key) return true;
    if (count_ == kPaletteLimit) return false;
    keys_[slot] = key;
    ++count_;
    return true;
  }

  std::size_t size() const { return count_; }

  // The colours in ascending order; from then on index_of() gives each its
  // place in that order.
  std::array<colour_key, kPaletteLimit> sort() {
    std::array<colour_key, kPaletteLimit> sorted{};
    std::size_t next = 0;
    for (const colour_key key : keys_) {
      if (key != kNoColour) sorted[next++] = key;
    }
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count_));
    for (std::size_t i = 0; i < count_; ++i) index_[find(sorted[i])] = static_cast<std::uint8_t>(i);
    return sorted;
  }

  std::uint8_t index_of(colour_key key) const { return index_[find(key)]; }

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
  std::array<std::uint8_t, kSlots> index_{};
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

void check_image(std::span<const rgb_pixel> pixels, std::size_t columns, std::size_t rows,
                 std::uint32_t maxval) {
  if (maxval == 0 || maxval > kLargestMaxval) {
    pm_error("cannot write a PNG of maximum value " + std::to_string(maxval) +
             ": it must be 1 to 255");
  }
  // Division, not multiplication, so that no size can wrap.
  if (columns == 0 || rows == 0 || columns > kLargestSide || rows > kLargestSide ||
      pixels.size() / columns != rows || pixels.size() % columns != 0) {
    pm_error("cannot write a PNG of " + std::to_string(columns) + "x" + std::to_string(rows) +
             " pixels from " + std::to_string(pixels.size()));
  }
}

widening_table widening_for(std::uint32_t maxval) {
  widening_table widened{};
  for (std::uint32_t level = 0; level <= maxval; ++level) {
    widened[level] = static_cast<std::uint8_t>((level * kFullIntensity + maxval / 2) / maxval);
  }
  return widened;
}

// Checks every sample and gathers the colours; false when there are more
// than a palette holds.
bool gather_colours(std::span<const rgb_pixel> pixels, std::uint32_t maxval,
                    const widening_table& widened, colour_table& colours) {
  bool fits_palette = true;
  // Neighbours are often the same colour; the table need not see them again.
  const rgb_pixel* previous = nullptr;
  for (const rgb_pixel& pixel : pixels) {
    if (pixel.red > maxval || pixel.green > maxval || pixel.blue > maxval) {
      pm_error("cannot write a PNG sample above its maximum value " + std::to_string(maxval));
    }
    if (fits_palette && (previous == nullptr || pixel != *previous)) {
      fits_palette = colours.add(key_of(pixel, widened));
    }
    previous = &pixel;
  }
  return fits_palette;
}

// Rows of palette indices, `bit_depth` bits each. The depth divides a byte, so no
// pixel straddles two bytes; the leftmost pixel of a byte takes its high
// bits, as PNG packs them.
std::vector<std::uint8_t> index_rows(std::span<const rgb_pixel> pixels, std::size_t columns,
                                     std::size_t rows, std::size_t bit_depth,
                                     const widening_table& widened, const colour_table& colours) {
  const std::size_t row_bytes = (columns * bit_depth + kByteBits - 1) / kByteBits;
  std::vector<std::uint8_t> stored(row_bytes * rows, 0);
  colour_key previous_key = kNoColour;
  std::uint8_t index = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint8_t* row = stored.data() + r * row_bytes;
    for (std::size_t c = 0, bit = 0; c < columns; ++c, bit += bit_depth) {
      const colour_key key = key_of(pixels[r * columns + c], widened);
      if (key != previous_key) index = colours.index_of(key);
      previous_key = key;
      const std::size_t shift = kByteBits - bit_depth - bit % kByteBits;
      std::uint8_t& byte = row[bit / kByteBits];
      byte = static_cast<std::uint8_t>(byte | index << shift);
    }
  }
  return stored;
}

std::vector<std::uint8_t> rgb_rows(std::span<const rgb_pixel> pixels,
                                   const widening_table& widened) {
  std::vector<std::uint8_t> stored(pixels.size() * kSamplesPerPixel);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    stored[i * kSamplesPerPixel] = widened[pixels[i].red];
    stored[i * kSamplesPerPixel + 1] = widened[pixels[i].green];
    stored[i * kSamplesPerPixel + 2] = widened[pixels[i].blue];
  }
  return stored;
}

std::string png_file(std::span<const rgb_pixel> pixels, std::size_t columns, std::size_t rows,
                     std::uint32_t maxval) {
  const widening_table widened = widening_for(maxval);
  colour_table colours;
  const bool fits_palette = gather_colours(pixels, maxval, widened, colours);

  png_picture picture{};
  picture.width = static_cast<png_uint_32>(columns);
  picture.height = static_cast<png_uint_32>(rows);
  // Levels 0 to 2^k - 1 are k bits widened; readers may want them back.
  if (maxval < kLargestMaxval && std::has_single_bit(maxval + 1)) {
    const auto bits = static_cast<png_byte>(std::bit_width(maxval));
    picture.has_significant_bits = true;
    picture.significant_bits = png_color_8{bits, bits, bits, 0, 0};
  }

  // The rows exactly as PNG stores them, before any filter.
  std::vector<std::uint8_t> stored;
  std::array<png_color, kPaletteLimit> palette{};
  if (fits_palette) {
    const auto sorted = colours.sort();
    for (std::size_t i = 0; i < colours.size(); ++i) {
      palette[i] =
          png_color{static_cast<png_byte>(sorted[i] >> 16), static_cast<png_byte>(sorted[i] >> 8),
                    static_cast<png_byte>(sorted[i])};
    }
    // Found: a palette holds at most the last entry's colours.
    const auto depth =
        std::find_if(kIndexDepths.begin(), kIndexDepths.end(),
                     [&](const index_depth& d) { return colours.size() <= d.colours; });
    picture.colour_type = PNG_COLOR_TYPE_PALETTE;
    picture.bit_depth = depth->bit_depth;
    picture.palette = palette.data();
    picture.palette_size = static_cast<int>(colours.size());
    stored = index_rows(pixels, columns, rows, static_cast<std::size_t>(depth->bit_depth), widened,
                        colours);
  } else {
    picture.colour_type = PNG_COLOR_TYPE_RGB;
    picture.bit_depth = kSampleBits;
    stored = rgb_rows(pixels, widened);
  }

  const std::size_t row_bytes = stored.size() / rows;
  std::vector<png_bytep> row_starts(rows);
  for (std::size_t r = 0; r < rows; ++r) row_starts[r] = stored.data() + r * row_bytes;
  picture.rows = row_starts.data();
  if (fits_palette) return encoded(picture, kIndexedSetting);

  std::string run_lengths = encoded(picture, kRunLengthSetting);
  const bool flat = run_lengths.size() * kFlatShrinkage <= stored.size();
  std::string searched = encoded(picture, flat ? kFlatAreasSetting : kTexturedSetting);
  if (searched.size() < run_lengths.size()) return searched;
  return run_lengths;
}

}  // namespace

void png_write_image(pm_output& out, std::span<const rgb_pixel> pixels, std::size_t columns,
                     std::size_t rows, std::uint32_t maxval) {
  check_image(pixels, columns, rows, maxval);
  std::string file;
  try {
    file = png_file(pixels, columns, rows, maxval);
  } catch (const std::bad_alloc&) {
    pm_error("out of memory");
  }
  out.write(file);
}
