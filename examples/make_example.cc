// Writes the example picture, a sunset over the sea, as a compressed
// Spectrum 512 file and, when a second name is given, as an uncompressed one;
// or, with --scene, the scene itself as an 8-bit PNG, for the encoder. The scene is drawn at
// 8 bits a channel and fitted, scan line by scan line, to what the format can show: 16 colour
// numbers, each taking its colour from one of three palettes according to its column. With --ste
// the colours are fitted to the STE's 16 levels a channel instead of the ST's 8. Integer
// arithmetic only, so the file comes out the same everywhere.
//
//   make_example [--ste] OUTPUT.spc [OUTPUT.spu]
//   make_example --scene OUTPUT.png
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "png_output/png_writer.h"
#include "spectrum512/codec.h"

using namespace spectrum512;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr int kHorizon = 128;
constexpr int kSunX = 160;
constexpr int kSunY = 104;
constexpr int kSunRadius = 34;

struct rgb {
  int r, g, b;
};

int mix(int from, int to, int step, int steps) {
  return from + (to - from) * step / steps;
}

rgb mix(rgb from, rgb to, int step, int steps) {
  return {mix(from.r, to.r, step, steps), mix(from.g, to.g, step, steps),
          mix(from.b, to.b, step, steps)};
}

// Height of the hills above the horizon at column x: two triangle waves.
int hill_height(int x) {
  const auto triangle = [](int t, int period, int height) {
    const int phase = ((t % period) + period) % period;
    const int half = period / 2;
    return (phase < half ? phase : period - phase) * height / half;
  };
  const int edge = std::abs(x - kSunX);  // hills stand left and right of the sun
  const int ridge = triangle(x + 17, 96, 26) + triangle(x * 3 + 5, 70, 9);
  return edge < 70 ? ridge * (edge > 40 ? edge - 40 : 0) / 30 : ridge;
}

rgb scene(int x, int y) {
  const int dx = x - kSunX;
  if (y < kHorizon) {
    const int dy = y - kSunY;
    const int distance2 = dx * dx + dy * dy;
    if (y >= kHorizon - hill_height(x)) {
      return mix(rgb{70, 20, 80}, rgb{20, 0, 30}, kHorizon - y, 40);  // hills against the light
    }
    if (distance2 <= kSunRadius * kSunRadius) {
      return mix(rgb{255, 255, 160}, rgb{255, 150, 0}, distance2, kSunRadius * kSunRadius);
    }
    // Sky: deep blue at the top, through purple and red to orange at the
    // horizon, brighter towards the sun.
    const rgb top{10, 20, 110};
    const rgb middle{150, 40, 140};
    const rgb low{255, 120, 40};
    rgb sky = y < 64 ? mix(top, middle, y, 64) : mix(middle, low, y - 64, kHorizon - 64);
    const int glow = std::max(0, 200 - std::abs(dx)) * std::max(0, y - 20) / kHorizon;
    sky.r = std::min(255, sky.r + glow / 2);
    sky.g = std::min(255, sky.g + glow / 3);
    return sky;
  }
  // Sea: the sky's colours darkened, with the sun's reflection broken into
  // ripples that widen towards the viewer.
  const int depth = y - kHorizon;
  rgb sea = mix(rgb{140, 40, 90}, rgb{0, 20, 80}, depth, kHeight - kHorizon);
  const int spread = 20 + depth * 2;
  const int ripple = (x * 7 + depth * depth * 3) % 23;
  if (std::abs(dx) < spread && ripple < 12 - std::abs(dx) * 10 / spread) {
    return mix(rgb{255, 220, 80}, sea, std::abs(dx), spread);
  }
  const int wave = (x + depth * 5) % 41;
  if (wave < 2) sea = mix(sea, rgb{200, 120, 160}, 1, 3);
  return sea;
}

// The palette that colour number c takes at column x, by the converter's own
// switch columns.
int palette_of(int x, int c) {
  const int x1 = palette_switch_column(c);
  return x < x1 ? 0 : x < x1 + 160 ? 1 : 2;
}

// Tables here are indexed by the signed coordinates of the drawing.
template <typename T, std::size_t N>
T& at(std::array<T, N>& table, int index) {
  return table[static_cast<std::size_t>(index)];
}

// An 8-bit level as a colour word's nibble: 3 bits for the ST; 4 for the
// STE, whose least significant bit is bit 3 of the nibble.
int nibble(int value, bool ste) {
  if (!ste) return (value * 7 + 127) / 255;
  const int level = (value * 15 + 127) / 255;
  return level >> 1 | (level & 1) << 3;
}

int distance(rgb a, rgb b) {
  return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

// Fits one scan line: chooses the 45 palette colours and each pixel's colour
// number by a few rounds of k-means, each palette entry serving the columns
// where its colour number selects its palette. Colour number 15 is black.
void fit_line(int y, bool ste, spectrum_picture& out) {
  std::array<rgb, kWidth> target{};
  for (int x = 0; x < kWidth; ++x) at(target, x) = scene(x, y);

  std::array<rgb, 48> entry{};
  for (int c = 0; c < 15; ++c) {
    for (int p = 0; p < 3; ++p) {
      const int begin = p == 0 ? 0 : palette_switch_column(c) + 160 * (p - 1);
      const int end = p == 2 ? kWidth : palette_switch_column(c) + 160 * p;
      at(entry, 16 * p + c) =
          at(target, std::clamp(begin + (end - begin) * (c + 1) / 16, 0, kWidth - 1));
    }
  }

  std::array<int, kWidth> chosen{};
  for (int round = 0; round < 10; ++round) {
    std::array<std::array<int, 4>, 48> sums{};
    for (int x = 0; x < kWidth; ++x) {
      int best = 15;
      int best_distance = distance(at(target, x), rgb{0, 0, 0});
      for (int c = 0; c < 15; ++c) {
        const int d = distance(at(target, x), at(entry, 16 * palette_of(x, c) + c));
        if (d < best_distance) {
          best = c;
          best_distance = d;
        }
      }
      at(chosen, x) = best;
      if (best == 15) continue;
      auto& sum = at(sums, 16 * palette_of(x, best) + best);
      sum[0] += at(target, x).r;
      sum[1] += at(target, x).g;
      sum[2] += at(target, x).b;
      sum[3] += 1;
    }
    for (int e = 0; e < 48; ++e) {
      if (at(sums, e)[3] > 0) {
        at(entry, e) = {at(sums, e)[0] / at(sums, e)[3], at(sums, e)[1] / at(sums, e)[3],
                        at(sums, e)[2] / at(sums, e)[3]};
      }
    }
  }

  for (int x = 0; x < kWidth; ++x)
    out.set_colour_number(static_cast<std::size_t>(x), static_cast<std::size_t>(y),
                          static_cast<std::uint8_t>(at(chosen, x)));
  for (int e = 0; e < 48; ++e) {
    if (e % 16 == 15) continue;
    const rgb& colour = at(entry, e);
    at(at(out.line_palettes, y), e) = static_cast<std::uint16_t>(
        nibble(colour.r, ste) << 8 | nibble(colour.g, ste) << 4 | nibble(colour.b, ste));
  }
}

bool write_file(const char* path, const std::vector<std::uint8_t>& file) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
      std::fclose(out) != 0) {
    std::perror(path);
    return false;
  }
  return true;
}

}  // namespace

// The scene as it is drawn, 8 bits a channel, before it is fitted to the
// format: the source an encoder starts from.
bool write_scene(const char* path) {
  const png_result scene =
      png_encode(kWidth, kHeight, 255, [](std::size_t r, std::span<rgb_pixel> row) {
        for (std::size_t x = 0; x < row.size(); ++x) {
          const rgb colour = ::scene(static_cast<int>(x), static_cast<int>(r));
          row[x] = {static_cast<std::uint32_t>(colour.r), static_cast<std::uint32_t>(colour.g),
                    static_cast<std::uint32_t>(colour.b)};
        }
      });
  if (scene.status != png_status::ok) {
    std::fprintf(stderr, "make_example: %s\n", scene.reason.data());
    return false;
  }
  return write_file(path, std::vector<std::uint8_t>(scene.file.begin(), scene.file.end()));
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--scene") == 0) return write_scene(argv[2]) ? 0 : 1;
  const bool ste = argc > 1 && std::strcmp(argv[1], "--ste") == 0;
  if (ste) {
    --argc;
    ++argv;
  }
  if (argc != 2 && argc != 3) {
    std::fputs(
        "usage: make_example [--ste] OUTPUT.spc [OUTPUT.spu]\n"
        "       make_example --scene OUTPUT.png\n",
        stderr);
    return 1;
  }
  static spectrum_picture picture;
  for (int y = 1; y < kHeight; ++y) fit_line(y, ste, picture);
  if (!write_file(argv[1], write_picture(picture, picture_form::compressed))) return 1;
  if (argc == 3 && !write_file(argv[2], write_picture(picture, picture_form::uncompressed))) {
    return 1;
  }
  return 0;
}
