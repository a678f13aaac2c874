// Bytes and milliseconds of each deflate setting on the bench pictures: the
// rows of kDeflateChoices, which the PNG writer tries, and the alternatives
// they were chosen over. For each picture it also gives what png_encode makes
// of it, which must be the smallest file of the settings it tries there.
//
//   deflate_settings [EXAMPLE.spc [ROUNDS]]
//
// A time is the median of ROUNDS encodings (15 unless given) of the whole
// file in memory, filling the rows from pixels already decoded; only the
// deflate setting differs between the rows of one picture.
#include "png_output/deflate_settings.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "png_output/png_writer.h"
#include "spectrum512/codec.h"
#include "tests/support/spc_writer.h"

using namespace spectrum512;

namespace {

constexpr std::string_view kExamplePicture = SPCCONV_EXAMPLE_PICTURE;
constexpr int kDefaultRounds = 15;
constexpr std::size_t kColumns = 320;
constexpr std::size_t kRows = 200;
constexpr std::uint32_t kMaxval = 7;
constexpr std::size_t kSamplesPerPixel = 3;

struct picture {
  std::string name;
  std::vector<rgb_pixel> pixels;  // kColumns * kRows, samples 0 to kMaxval
};

struct measured_setting {
  std::string_view why;  // what the row stands for
  deflate_setting setting;
};

// The alternatives each row of kDeflateChoices was chosen over: other levels
// and strategies, filtering or not, and a larger hash table.
constexpr std::array<measured_setting, 17> kAlternatives = {{
    {"level 1 search, unfiltered", {1, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE, kUsualMemoryLevel}},
    {"zlib's default level, unfiltered",
     {6, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE, kUsualMemoryLevel}},
    {"deepest search, unfiltered", {9, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE, kUsualMemoryLevel}},
    {"level 7 unfiltered, larger hash table", {7, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE, 9}},
    {"level 7, all filters", {7, Z_DEFAULT_STRATEGY, PNG_ALL_FILTERS, kUsualMemoryLevel}},
    {"run lengths, unfiltered", {1, Z_RLE, PNG_FILTER_NONE, kUsualMemoryLevel}},
    {"run lengths, all filters", {1, Z_RLE, PNG_ALL_FILTERS, kUsualMemoryLevel}},
    {"libpng's default for filtered rows", {6, Z_FILTERED, PNG_ALL_FILTERS, kUsualMemoryLevel}},
    {"deepest search, all filters", {9, Z_FILTERED, PNG_ALL_FILTERS, kUsualMemoryLevel}},
    {"level 4 filtered, smooth filters only", {4, Z_FILTERED, kSmoothFilters, kUsualMemoryLevel}},
    {"level 4 unfiltered, larger hash table", {4, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE, 9}},
    {"level 1 search, all filters", {1, Z_FILTERED, PNG_ALL_FILTERS, kUsualMemoryLevel}},
    // Candidates for a batch's one quick setting.
    {"level 2 search, unfiltered", {2, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE, kUsualMemoryLevel}},
    {"level 3 search, unfiltered", {3, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE, kUsualMemoryLevel}},
    {"level 1 search, smooth filters", {1, Z_DEFAULT_STRATEGY, kSmoothFilters, kUsualMemoryLevel}},
    {"level 2 filtered, smooth filters", {2, Z_FILTERED, kSmoothFilters, kUsualMemoryLevel}},
    {"level 3 filtered, smooth filters", {3, Z_FILTERED, kSmoothFilters, kUsualMemoryLevel}},
}};

std::string_view use_name(deflate_use use) {
  switch (use) {
    case deflate_use::indices:
      return "indices";
    case deflate_use::every_rgb:
      return "every RGB";
    case deflate_use::flat_rgb:
      return "flat RGB";
    case deflate_use::busy_rgb:
      return "busy RGB";
  }
  return "?";
}

std::string setting_name(const deflate_setting& s) {
  const std::string strategy = s.strategy == Z_RLE        ? "rle"
                               : s.strategy == Z_FILTERED ? "filtered"
                                                          : "default";
  const std::string filters = s.filters == PNG_FILTER_NONE   ? "none"
                              : s.filters == kSmoothFilters  ? "none/sub/up"
                              : s.filters == PNG_ALL_FILTERS ? "all"
                                                             : std::to_string(s.filters);
  std::string name = "L";
  name += std::to_string(s.level);
  name += " " + strategy + " " + filters + " m";
  name += std::to_string(s.memory_level);
  return name;
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "deflate_settings: %s\n", message.c_str());
  std::exit(1);
}

// The pixels of a picture file as the ST shows them, its PPM's samples.
std::vector<rgb_pixel> converted(const std::vector<std::uint8_t>& file) {
  const decoded_picture decoded = decode(file);
  if (decoded.status != decode_status::ok) fail("the picture did not decode");
  std::vector<rgb_pixel> pixels(static_cast<std::size_t>(kColumns) * kRows);
  for (std::size_t r = 0; r < kRows; ++r) {
    render_row(*decoded.picture, colour_reading::st, r,
               std::span(pixels).subspan(r * kColumns).first<kColumns>());
  }
  return pixels;
}

// Colour k of the 3-bit cube, neighbours far apart in it.
rgb_pixel cube_colour(std::size_t k) {
  constexpr std::size_t kCubeColours = 512;
  constexpr std::size_t kStride = 167;  // odd, so k * kStride visits the whole cube
  const auto c = static_cast<std::uint32_t>(k * kStride % kCubeColours);
  return {c >> 6, c >> 3 & 7, c & 7};
}

// Flat 10x10 squares in all 512 colours, as a drawing in many colours has.
picture flat_squares() {
  constexpr std::size_t kSide = 10;
  picture result{"flat 10x10 squares, 512 colours", {}};
  for (std::size_t y = 0; y < kRows; ++y) {
    for (std::size_t x = 0; x < kColumns; ++x) {
      result.pixels.push_back(cube_colour(y / kSide * (kColumns / kSide) + x / kSide));
    }
  }
  return result;
}

// Three gradients in 4x4 ordered dither, as a picture made from a photograph
// has. Blue rises along the diagonal, which leaves a few hundred colours in
// all; or in bands across it, repeated, which takes more than a palette holds.
picture dithered(bool blue_in_bands) {
  constexpr std::array<std::array<std::uint32_t, 4>, 4> kBayer = {
      {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}}};
  constexpr std::size_t kSixteenths = 112;  // 7 levels
  constexpr std::size_t kDiagonal = kColumns + kRows;
  picture result{blue_in_bands ? "dithered gradients, blue in bands" : "dithered gradients", {}};
  for (std::size_t y = 0; y < kRows; ++y) {
    for (std::size_t x = 0; x < kColumns; ++x) {
      const std::uint32_t threshold = kBayer[y % 4][x % 4];
      const auto red = static_cast<std::uint32_t>(x * kSixteenths / kColumns);
      const auto green = static_cast<std::uint32_t>(y * kSixteenths / kRows);
      const std::size_t along = blue_in_bands ? (3 * x + 5 * y) % kDiagonal : x + y;
      const auto blue = static_cast<std::uint32_t>(along * kSixteenths / kDiagonal);
      result.pixels.push_back(
          {(red + threshold) / 16, (green + threshold) / 16, (blue + threshold) / 16});
    }
  }
  return result;
}

std::vector<picture> bench_pictures(const std::string& example_path) {
  std::ifstream file(example_path, std::ios::binary);
  const std::vector<std::uint8_t> example((std::istreambuf_iterator<char>(file)), {});
  if (example.empty()) fail("cannot read " + example_path);
  std::vector<picture> pictures;
  pictures.push_back({"example sunset.spc", converted(example)});
  std::mt19937 random(20261216);
  for (const unsigned run : {1U, 3U, 40U, 400U}) {
    pictures.push_back({"random, runs up to " + std::to_string(run),
                        converted(spc_writer::write(spc_writer::random_picture(random, run)))});
  }
  pictures.push_back(flat_squares());
  pictures.push_back(dithered(false));
  pictures.push_back(dithered(true));
  return pictures;
}

struct result {
  std::size_t bytes;
  double milliseconds;  // median
};

std::string file_of(const png_result& result) {
  if (result.status != png_status::ok) fail("no PNG: " + std::string(result.reason.data()));
  return result.file;
}

result timed(int rounds, const std::function<std::string()>& encode) {
  std::vector<double> times;
  std::size_t bytes = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    bytes = encode().size();
    const auto stop = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
  return {bytes, times[static_cast<std::size_t>(rounds / 2)]};
}

// The colour type byte of a PNG file's IHDR: 8 bytes of signature, 8 of
// chunk length and type, then width, height and bit depth.
constexpr std::size_t kColourTypeAt = 25;

void measure(const picture& p, int rounds) {
  const png_row_filler fill = [&](std::size_t r, std::span<rgb_pixel> row) {
    std::copy_n(p.pixels.begin() + static_cast<std::ptrdiff_t>(r * kColumns), kColumns,
                row.begin());
  };
  // One setting alone, for a palette's indices and for RGB alike.
  const auto with = [&](const deflate_setting& setting) {
    const std::array<deflate_choice, 2> only = {
        {{deflate_use::indices, setting}, {deflate_use::every_rgb, setting}}};
    return file_of(png_encode(kColumns, kRows, kMaxval, fill, only));
  };
  // Which rows png_encode tries: the indices rows for a palette; for RGB the
  // every_rgb rows, then the flat or the busy ones by the smallest of those.
  const bool paletted =
      static_cast<unsigned char>(with(kDeflateChoices[0].setting).at(kColourTypeAt)) ==
      PNG_COLOR_TYPE_PALETTE;
  std::optional<bool> flat;
  const auto tried = [&](deflate_use use) {
    if (paletted) return use == deflate_use::indices;
    return use == deflate_use::every_rgb ||
           (flat && use == (*flat ? deflate_use::flat_rgb : deflate_use::busy_rgb));
  };
  std::printf(
      "\n%s (%s)\n\n| setting | row of the table, or why measured | tried | bytes | ms |\n"
      "| --- | --- | --- | ---: | ---: |\n",
      p.name.c_str(), paletted ? "palette" : "RGB");
  std::size_t smallest_tried = 0;
  for (const deflate_use use : {deflate_use::indices, deflate_use::every_rgb, deflate_use::flat_rgb,
                                deflate_use::busy_rgb}) {
    for (const deflate_choice& choice : kDeflateChoices) {
      if (choice.use != use) continue;
      const result r = timed(rounds, [&] { return with(choice.setting); });
      const bool was_tried = tried(use);
      if (was_tried && (smallest_tried == 0 || r.bytes < smallest_tried)) smallest_tried = r.bytes;
      std::printf("| %s | %s | %s | %zu | %.2f |\n", setting_name(choice.setting).c_str(),
                  std::string(use_name(use)).c_str(), was_tried ? "yes" : "", r.bytes,
                  r.milliseconds);
    }
    if (use == deflate_use::every_rgb) {
      flat = smallest_tried * kFlatShrinkage <= kColumns * kRows * kSamplesPerPixel;
    }
  }
  for (const measured_setting& alternative : kAlternatives) {
    const result r = timed(rounds, [&] { return with(alternative.setting); });
    std::printf("| %s | %s | | %zu | %.2f |\n", setting_name(alternative.setting).c_str(),
                std::string(alternative.why).c_str(), r.bytes, r.milliseconds);
  }
  const result chosen =
      timed(rounds, [&] { return file_of(png_encode(kColumns, kRows, kMaxval, fill)); });
  std::printf("| png_encode | the writer's choice | | %zu | %.2f |\n", chosen.bytes,
              chosen.milliseconds);
  if (chosen.bytes != smallest_tried) {
    fail("png_encode made " + std::to_string(chosen.bytes) + " bytes, not the smallest tried " +
         std::to_string(smallest_tried));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string example = argc > 1 ? argv[1] : std::string(kExamplePicture);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : kDefaultRounds;
  if (argc > 3 || rounds < 1) fail("usage: deflate_settings [EXAMPLE.spc [ROUNDS]]");
  for (const picture& p : bench_pictures(example)) measure(p, rounds);
  return 0;
}
