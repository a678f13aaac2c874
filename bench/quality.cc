// The encoder's quality on sets of pictures: for every 320 × 200 PPM named
// on the command line (bench/make_dev_pictures.sh draws the development
// pictures, bench/make_photo_set.sh the photographs), the figures of each
// setting against the source and against free dithering, on scan lines 1
// to 199, then for each set the means, the worst picture's figure beside
// them, and whether each goal is met. Pictures are encoded in the
// compressed form; the time is the best of --runs encodes (3 unless
// given), so that other work on the machine counts as little as it can.
//
//   quality [--write DIR] [--runs N] [--only SETTING] [--flat]
//           [--set NAME] PICTURE.ppm... [--set NAME PICTURE.ppm...]...
//
// The pictures after --set NAME make the set NAME, until the next --set
// (the first are "development" unless named). --flat adds the set "flat
// fields": the screen in one colour of skin, sky, foliage and grey each,
// where dithering can only add noise around an exact mean. With --write,
// the decoded results and the free dithering go to DIR as PPMs, to be
// looked at beside their sources. --only "STE undithered", say, encodes in
// that setting alone, to time it or look at it, and prints its rows without
// means or goals. --strength PERCENT and --kind KIND (best, diffusion,
// ordered) set the dithered settings' strength and kind.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "spectrum512/codec.h"
#include "spectrum512/encoder.h"
#include "spectrum512/picture.h"

using namespace spectrum512;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr int kFirstRow = 1;  // scan line 0 shows black in every picture
constexpr int kShownRows = kHeight - kFirstRow;
using image = std::vector<std::uint8_t>;  // 320 × 200 × 3

bool read_ppm(const std::string& path, image& out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0;
  int height = 0;
  int maxval = 0;
  in >> magic;
  // Comments may stand between the header's fields.
  auto field = [&in](int& v) {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string line;
      std::getline(in, line);
      in >> std::ws;
    }
    in >> v;
  };
  field(width);
  field(height);
  field(maxval);
  if (!in || magic != "P6" || width != kWidth || height != kHeight || maxval != 255) return false;
  in.get();
  out.assign(kWidth * kHeight * 3, 0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return static_cast<std::size_t>(in.gcount()) == out.size();
}

void write_ppm(const std::string& path, const image& img) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << kWidth << ' ' << kHeight << "\n255\n";
  out.write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
}

std::size_t at(int x, int y, int ch) {
  return static_cast<std::size_t>((y * kWidth + x) * 3 + ch);
}

double psnr_of_mse(double mse) {
  return mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
}

// Squared error over scan lines 1 to 199, all three channels.
template <typename A, typename B>
double mse(const A& a, const B& b) {
  double sum = 0;
  for (int y = kFirstRow; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int ch = 0; ch < 3; ++ch) {
        const double d =
            static_cast<double>(a[at(x, y, ch)]) - static_cast<double>(b[at(x, y, ch)]);
        sum += d * d;
      }
    }
  }
  return sum / (kShownRows * kWidth * 3.0);
}

// A Gaussian of σ = 1 pixel, seven taps, over scan lines 1 to 199, with
// the edges mirrored (… c b a | a b c …).
std::vector<double> blurred(const image& img) {
  std::array<double, 7> taps{};
  double sum = 0;
  for (int i = -3; i <= 3; ++i)
    sum += taps[static_cast<std::size_t>(i + 3)] = std::exp(-i * i / 2.0);
  for (double& t : taps) t /= sum;
  const auto mirror = [](int i, int lo, int hi) {  // hi exclusive
    if (i < lo) return 2 * lo - i - 1;
    if (i >= hi) return 2 * hi - i - 1;
    return i;
  };
  std::vector<double> across(img.size(), 0);
  std::vector<double> out(img.size(), 0);
  for (int y = kFirstRow; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int ch = 0; ch < 3; ++ch) {
        double v = 0;
        for (int i = -3; i <= 3; ++i) {
          v += taps[static_cast<std::size_t>(i + 3)] * img[at(mirror(x + i, 0, kWidth), y, ch)];
        }
        across[at(x, y, ch)] = v;
      }
    }
  }
  for (int y = kFirstRow; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int ch = 0; ch < 3; ++ch) {
        double v = 0;
        for (int i = -3; i <= 3; ++i) {
          v += taps[static_cast<std::size_t>(i + 3)] *
               across[at(x, mirror(y + i, kFirstRow, kHeight), ch)];
        }
        out[at(x, y, ch)] = v;
      }
    }
  }
  return out;
}

std::vector<int> levels_of(colour_reading reading) {
  std::vector<int> levels;
  const int top = reading == colour_reading::st ? 7 : 15;
  for (int v = 0; v <= top; ++v) levels.push_back((v * 255 + top / 2) / top);
  return levels;
}

int nearest_level(const std::vector<int>& levels, double v) {
  int best = levels.front();
  for (const int l : levels) {
    if (std::abs(l - v) < std::abs(best - v)) best = l;
  }
  return best;
}

// Every sample at its nearest level: the best any picture of that depth does.
image ceiling(const image& src, colour_reading reading) {
  const auto levels = levels_of(reading);
  image out(src.size(), 0);
  for (int y = kFirstRow; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int ch = 0; ch < 3; ++ch)
        out[at(x, y, ch)] = static_cast<std::uint8_t>(nearest_level(levels, src[at(x, y, ch)]));
    }
  }
  return out;
}

// Serpentine Floyd–Steinberg onto the levels, with no palette limit.
image free_dithering(const image& src, colour_reading reading) {
  const auto levels = levels_of(reading);
  std::vector<double> work(src.begin(), src.end());
  image out(src.size(), 0);
  for (int y = kFirstRow; y < kHeight; ++y) {
    const bool rightwards = (y - kFirstRow) % 2 == 0;
    for (int i = 0; i < kWidth; ++i) {
      const int x = rightwards ? i : kWidth - 1 - i;
      const int ahead = rightwards ? 1 : -1;
      for (int ch = 0; ch < 3; ++ch) {
        const double v = work[at(x, y, ch)];
        const int q = nearest_level(levels, std::clamp(v, 0.0, 255.0));
        out[at(x, y, ch)] = static_cast<std::uint8_t>(q);
        const double e = v - q;
        if (x + ahead >= 0 && x + ahead < kWidth) work[at(x + ahead, y, ch)] += e * 7 / 16;
        if (y + 1 < kHeight) {
          if (x - ahead >= 0 && x - ahead < kWidth) work[at(x - ahead, y + 1, ch)] += e * 3 / 16;
          work[at(x, y + 1, ch)] += e * 5 / 16;
          if (x + ahead >= 0 && x + ahead < kWidth) work[at(x + ahead, y + 1, ch)] += e * 1 / 16;
        }
      }
    }
  }
  return out;
}

struct lab {
  double l, a, b;
};

// OKLab (Ottosson's), of a colour of 8-bit sRGB samples that may lie
// between the integers, as a blurred picture's do: L from 0 to 1.
lab to_oklab(const double* rgb) {
  const auto linear = [](double c) {
    c = std::clamp(c / 255, 0.0, 1.0);
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const double r = linear(rgb[0]);
  const double g = linear(rgb[1]);
  const double b = linear(rgb[2]);
  const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

lab to_lab(const std::uint8_t* rgb) {
  const auto linear = [](double c) {
    c /= 255;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const double r = linear(rgb[0]);
  const double g = linear(rgb[1]);
  const double b = linear(rgb[2]);
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
  const auto f = [](double t) {
    return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
  };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// CIEDE2000 (Sharma, Wu and Dalal's formulation), with kL = kC = kH = 1.
double ciede2000(const lab& p, const lab& q) {
  constexpr double kPi = 3.14159265358979323846;
  const auto deg = [](double rad) { return rad * 180 / kPi; };
  const auto rad = [](double d) { return d * kPi / 180; };
  const double c1 = std::hypot(p.a, p.b);
  const double c2 = std::hypot(q.a, q.b);
  const double cm = (c1 + c2) / 2;
  const double g = 0.5 * (1 - std::sqrt(std::pow(cm, 7) / (std::pow(cm, 7) + std::pow(25.0, 7))));
  const double a1 = (1 + g) * p.a;
  const double a2 = (1 + g) * q.a;
  const double cp1 = std::hypot(a1, p.b);
  const double cp2 = std::hypot(a2, q.b);
  const auto hue = [&](double b, double a) {
    if (a == 0 && b == 0) return 0.0;
    double h = deg(std::atan2(b, a));
    return h < 0 ? h + 360 : h;
  };
  const double h1 = hue(p.b, a1);
  const double h2 = hue(q.b, a2);
  const double dl = q.l - p.l;
  const double dc = cp2 - cp1;
  double dh = 0;
  if (cp1 * cp2 != 0) {
    dh = h2 - h1;
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
  }
  const double dhh = 2 * std::sqrt(cp1 * cp2) * std::sin(rad(dh / 2));
  const double lm = (p.l + q.l) / 2;
  const double cpm = (cp1 + cp2) / 2;
  double hm = h1 + h2;
  if (cp1 * cp2 != 0) {
    if (std::abs(h1 - h2) <= 180) {
      hm = (h1 + h2) / 2;
    } else {
      hm = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
  }
  const double t = 1 - 0.17 * std::cos(rad(hm - 30)) + 0.24 * std::cos(rad(2 * hm)) +
                   0.32 * std::cos(rad(3 * hm + 6)) - 0.20 * std::cos(rad(4 * hm - 63));
  const double dtheta = 30 * std::exp(-std::pow((hm - 275) / 25, 2));
  const double rc = 2 * std::sqrt(std::pow(cpm, 7) / (std::pow(cpm, 7) + std::pow(25.0, 7)));
  const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
  const double sc = 1 + 0.045 * cpm;
  const double sh = 1 + 0.015 * cpm * t;
  const double rt = -std::sin(rad(2 * dtheta)) * rc;
  const double kl = dl / sl;
  const double kc = dc / sc;
  const double kh = dhh / sh;
  return std::sqrt(kl * kl + kc * kc + kh * kh + rt * kc * kh);
}

double mean_ciede2000(const image& a, const image& b) {
  double sum = 0;
  for (int y = kFirstRow; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      sum += ciede2000(to_lab(&a[at(x, y, 0)]), to_lab(&b[at(x, y, 0)]));
    }
  }
  return sum / (kShownRows * kWidth);
}

// The RMS over the picture of the signed mean error along every vertical
// run of 32 pixels (all windows, each channel): stripes and bands that run
// down the picture, which the blur's small reach hides.
double streaks(const image& src, const image& out) {
  constexpr int kRun = 32;
  double sum = 0;
  long count = 0;
  for (int x = 0; x < kWidth; ++x) {
    for (int ch = 0; ch < 3; ++ch) {
      for (int top = kFirstRow; top + kRun <= kHeight; ++top) {
        double e = 0;
        for (int y = top; y < top + kRun; ++y) e += out[at(x, y, ch)] - src[at(x, y, ch)];
        e /= kRun;
        sum += e * e;
        ++count;
      }
    }
  }
  return std::sqrt(sum / static_cast<double>(count));
}

// The mean OKLab distance (× 100) of the two pictures after the blur: the
// colour error that is left where the eye mixes the dither.
double blurred_oklab(const image& a, const image& b) {
  const std::vector<double> ba = blurred(a);
  const std::vector<double> bb = blurred(b);
  double sum = 0;
  for (int y = kFirstRow; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const lab p = to_oklab(&ba[at(x, y, 0)]);
      const lab q = to_oklab(&bb[at(x, y, 0)]);
      sum += std::sqrt((p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) +
                       (p.b - q.b) * (p.b - q.b));
    }
  }
  return 100 * sum / (kShownRows * kWidth);
}

// The mean distance (× 100) of the two pictures' pixels in OKLab's a and b
// alone, unblurred: the coloured part of the noise, which the eye sees as
// hue where noise in lightness alone looks like grain.
double chroma_noise(const image& a, const image& b) {
  double sum = 0;
  for (int y = kFirstRow; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::array<double, 3> pa{};
      std::array<double, 3> pb{};
      for (int ch = 0; ch < 3; ++ch) {
        pa[static_cast<std::size_t>(ch)] = a[at(x, y, ch)];
        pb[static_cast<std::size_t>(ch)] = b[at(x, y, ch)];
      }
      const lab p = to_oklab(pa.data());
      const lab q = to_oklab(pb.data());
      sum += std::hypot(p.a - q.a, p.b - q.b);
    }
  }
  return 100 * sum / (kShownRows * kWidth);
}

image render(const spectrum_picture& picture, colour_reading reading) {
  image rgb(kImageSamples, 0);
  render_rgb8(picture, reading, std::span<std::uint8_t, kImageSamples>(rgb));
  return rgb;
}

// A picture's figures in one setting; "fs" marks free dithering's.
struct figures {
  double psnr, ceiling_psnr, blurred, fs_psnr, fs_blurred, de, fs_de, streak, fs_streak;
  double ok_blur, fs_ok_blur, chroma, fs_chroma, size, seconds;
};
constexpr std::size_t kFigures = 15;

std::array<double, kFigures> values_of(const figures& f) {
  return {f.psnr,       f.ceiling_psnr, f.blurred,   f.fs_psnr,   f.fs_blurred,
          f.de,         f.fs_de,        f.streak,    f.fs_streak, f.ok_blur,
          f.fs_ok_blur, f.chroma,       f.fs_chroma, f.size,      f.seconds};
}
figures figures_of(const std::array<double, kFigures>& v) {
  return {v[0], v[1], v[2],  v[3],  v[4],  v[5],  v[6], v[7],
          v[8], v[9], v[10], v[11], v[12], v[13], v[14]};
}
// Whether a higher figure is better (the PSNRs) for each of values_of's.
constexpr std::array<bool, kFigures> kHigherIsBetter = {true,  true,  true,  true,  true,
                                                        false, false, false, false, false,
                                                        false, false, false, false, false};

double blurred_psnr(const image& a, const image& b) {
  return psnr_of_mse(mse(blurred(a), blurred(b)));
}

// The difference a − b, 0 when both are exact (infinite).
double gap(double a, double b) {
  if (std::isinf(a) && std::isinf(b)) return 0;
  if (std::isinf(a)) return 99;
  if (std::isinf(b)) return -99;
  return a - b;
}

struct setting {
  const char* name;
  encode_options options;
};

// The mean of the values that are finite; 0 for none.
double finite_mean(const std::vector<double>& values) {
  double sum = 0;
  double count = 0;
  for (const double v : values) {
    if (std::isinf(v)) continue;
    sum += v;
    count += 1;
  }
  return count == 0 ? 0 : sum / count;
}

void print_header() {
  std::printf("%-16s %-15s %7s %7s %7s %7s %7s %6s %6s %6s %6s %6s %6s %6s %6s %7s %6s\n",
              "picture", "setting", "PSNR", "ceiling", "blurred", "FS blur", "FS PSNR", "dE00",
              "FS dE", "streak", "FS str", "OKblur", "FS OKb", "OKchr", "FS OKc", "bytes", "s");
}

void print_row(const char* name, const char* setting, const figures& f) {
  std::printf(
      "%-16s %-15s %7.2f %7.2f %7.2f %7.2f %7.2f %6.3f %6.3f %6.3f %6.3f %6.3f %6.3f %6.3f %6.3f "
      "%7.0f %6.3f\n",
      name, setting, f.psnr, f.ceiling_psnr, f.blurred, f.fs_blurred, f.fs_psnr, f.de, f.fs_de,
      f.streak, f.fs_streak, f.ok_blur, f.fs_ok_blur, f.chroma, f.fs_chroma, f.size, f.seconds);
}

// The screen in one colour: a flat field.
image flat_field(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  image img(kImageSamples, 0);
  for (std::size_t i = 0; i < img.size(); i += 3) {
    img[i] = red;
    img[i + 1] = green;
    img[i + 2] = blue;
  }
  return img;
}

struct picture_in_set {
  std::string name;
  image pixels;
};

constexpr std::size_t kSettings = 4;
using picture_figures = std::array<figures, kSettings>;

// A figure over a set: its mean and its worst picture's.
struct spread {
  double mean;
  double worst;
};
template <typename Figure>
spread spread_of(const std::vector<picture_figures>& rows, Figure figure, bool higher_is_better) {
  std::vector<double> values;
  for (const auto& row : rows) values.push_back(figure(row));
  double worst = higher_is_better ? 1e300 : -1e300;
  for (const double v : values) worst = higher_is_better ? std::min(worst, v) : std::max(worst, v);
  return {finite_mean(values), worst};
}

// The means and worst figures of one set, and its goals.
void summarise(const std::string& set, const std::vector<picture_figures>& rows,
               const std::array<setting, kSettings>& settings) {
  std::printf("\n%s: %zu pictures\n", set.c_str(), rows.size());
  for (std::size_t s = 0; s < kSettings; ++s) {
    std::array<std::vector<double>, kFigures> columns;
    for (const auto& row : rows) {
      const auto values = values_of(row[s]);
      for (std::size_t i = 0; i < kFigures; ++i) columns[i].push_back(values[i]);
    }
    std::array<double, kFigures> mean{};
    std::array<double, kFigures> worst{};
    for (std::size_t i = 0; i < kFigures; ++i) {
      mean[i] = finite_mean(columns[i]);
      worst[i] = kHigherIsBetter[i] ? *std::min_element(columns[i].begin(), columns[i].end())
                                    : *std::max_element(columns[i].begin(), columns[i].end());
    }
    print_row("mean", settings[s].name, figures_of(mean));
    print_row("worst", settings[s].name, figures_of(worst));
  }

  // Each goal's figure as a mean and at its worst picture; a picture that
  // both show exactly meets the goals against free dithering.
  const auto goal = [](bool met, const char* text, spread figure) {
    std::printf("%-7s %-62s mean %8.3f  worst %8.3f\n", met ? "met" : "NOT met", text, figure.mean,
                figure.worst);
  };
  const spread st_blur = spread_of(
      rows, [](const picture_figures& r) { return gap(r[0].blurred, r[0].fs_blurred); }, true);
  const spread st_psnr = spread_of(
      rows, [](const picture_figures& r) { return gap(r[0].psnr, r[0].fs_psnr); }, true);
  const spread st_de = spread_of(
      rows, [](const picture_figures& r) { return r[0].de - r[0].fs_de; }, false);
  const spread st_streak = spread_of(
      rows, [](const picture_figures& r) { return r[0].streak - r[0].fs_streak; }, false);
  const spread ste_blur = spread_of(
      rows, [](const picture_figures& r) { return gap(r[1].blurred, r[1].fs_blurred); }, true);
  const spread st_ceiling = spread_of(
      rows, [](const picture_figures& r) { return gap(r[2].psnr, r[2].ceiling_psnr); }, true);
  const spread ste_ceiling = spread_of(
      rows, [](const picture_figures& r) { return gap(r[3].psnr, r[3].ceiling_psnr); }, true);
  const spread st_ok = spread_of(
      rows, [](const picture_figures& r) { return r[0].ok_blur - r[0].fs_ok_blur; }, false);
  const spread bytes = spread_of(
      rows, [](const picture_figures& r) { return r[0].size; }, false);
  const spread bytes_undithered = spread_of(
      rows, [](const picture_figures& r) { return r[2].size; }, false);
  const spread dithered_time = spread_of(
      rows, [](const picture_figures& r) { return std::max(r[0].seconds, r[1].seconds); }, false);
  const spread undithered_time = spread_of(
      rows, [](const picture_figures& r) { return std::max(r[2].seconds, r[3].seconds); }, false);
  std::printf("\n");
  goal(st_blur.worst >= 0.5, "ST dithered: blurred PSNR - free dithering's (goal >= 0.5 dB)",
       st_blur);
  goal(st_psnr.worst >= -0.1, "ST dithered: PSNR - free dithering's (goal >= -0.1 dB)", st_psnr);
  goal(st_de.worst <= 0, "ST dithered: CIEDE2000 - free dithering's (goal <= 0)", st_de);
  goal(st_streak.worst <= 0.5, "ST dithered: streaks - free dithering's (goal <= 0.5)", st_streak);
  goal(st_ok.worst <= 0, "ST dithered: blurred OKLab - free dithering's (goal <= 0)", st_ok);
  goal(ste_blur.mean >= -0.5 && ste_blur.worst >= -1.5,
       "STE dithered: blurred PSNR - free's (goal mean >= -0.5, all >= -1.5)", ste_blur);
  goal(st_ceiling.worst >= -0.05, "ST undithered: PSNR - the ceiling (goal >= -0.05 dB)",
       st_ceiling);
  goal(ste_ceiling.mean >= -0.6 && ste_ceiling.worst >= -2,
       "STE undithered: PSNR - the ceiling (goal mean >= -0.6, all >= -2)", ste_ceiling);
  goal(bytes.mean <= 44000, "ST dithered: compressed bytes (goal mean <= 44,000)", bytes);
  std::printf("%-7s %-62s mean %8.0f  worst %8.0f\n", "", "ST undithered: compressed bytes",
              bytes_undithered.mean, bytes_undithered.worst);
  goal(dithered_time.worst <= 1, "dithered encode, seconds (goal <= 1)", dithered_time);
  goal(undithered_time.worst <= 0.2, "undithered encode, seconds (goal <= 0.2)", undithered_time);
}

bool dither_kind_of(const std::string& text, dither_method& kind) {
  const std::map<std::string, dither_method> kinds = {{"best", dither_method::best},
                                                      {"diffusion", dither_method::diffusion},
                                                      {"ordered", dither_method::ordered}};
  const auto found = kinds.find(text);
  if (found == kinds.end()) return false;
  kind = found->second;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string write_dir;
  std::string only;
  int runs = 3;
  int strength = 100;
  dither_method kind = dither_method::best;
  // The sets in the order first named, and each picture's set.
  std::vector<std::string> sets;
  std::vector<std::pair<std::string, std::string>> paths;  // set, path
  std::string set = "development";
  bool flat = false;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--write") == 0 && has_value) {
      write_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--only") == 0 && has_value) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--runs") == 0 && has_value) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--strength") == 0 && has_value) {
      strength = std::clamp(std::atoi(argv[++i]), 0, 100);
    } else if (std::strcmp(argv[i], "--kind") == 0 && has_value) {
      if (!dither_kind_of(argv[++i], kind)) {
        std::fprintf(stderr, "unknown dither kind %s: best, diffusion or ordered\n", argv[i]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--set") == 0 && has_value) {
      set = argv[++i];
    } else if (std::strcmp(argv[i], "--flat") == 0) {
      flat = true;
    } else {
      paths.emplace_back(set, argv[i]);
    }
  }
  std::vector<std::pair<std::string, picture_in_set>> pictures;  // set, picture
  for (const auto& [in_set, path] : paths) {
    picture_in_set picture;
    if (!read_ppm(path, picture.pixels)) {
      std::fprintf(stderr, "cannot read %s as a 320x200 PPM of maximum value 255\n", path.c_str());
      return 1;
    }
    picture.name = path.substr(path.find_last_of('/') + 1);
    picture.name = picture.name.substr(0, picture.name.find_last_of('.'));
    pictures.emplace_back(in_set, std::move(picture));
  }
  if (flat) {
    // A pale skin, a dark blue sky, a leaf's green and a middle grey, each
    // between the ST's levels.
    const std::array<std::pair<const char*, std::array<std::uint8_t, 3>>, 4> fields = {{
        {"flat-skin", {224, 172, 140}},
        {"flat-sky", {30, 50, 100}},
        {"flat-foliage", {70, 110, 50}},
        {"flat-grey", {128, 128, 128}},
    }};
    for (const auto& [name, c] : fields) {
      pictures.emplace_back("flat fields", picture_in_set{name, flat_field(c[0], c[1], c[2])});
    }
  }
  for (const auto& [in_set, picture] : pictures) {
    if (std::find(sets.begin(), sets.end(), in_set) == sets.end()) sets.push_back(in_set);
  }

  const std::array<setting, kSettings> settings = {{
      {"ST dithered", {colour_reading::st, kind, picture_form::compressed, strength}},
      {"STE dithered", {colour_reading::ste, kind, picture_form::compressed, strength}},
      {"ST undithered", {colour_reading::st, dither_method::none, picture_form::compressed}},
      {"STE undithered", {colour_reading::ste, dither_method::none, picture_form::compressed}},
  }};
  std::map<std::string, std::vector<picture_figures>> by_set;
  print_header();
  for (const auto& [in_set, picture] : pictures) {
    const image& src = picture.pixels;
    picture_figures row{};
    for (std::size_t s = 0; s < settings.size(); ++s) {
      const setting& it = settings[s];
      if (!only.empty() && only != it.name) continue;
      const std::span<const std::uint8_t, kEncodeSamples> input(src.data(), kEncodeSamples);
      auto screen = std::make_unique<encoded_screen>();
      double seconds = std::numeric_limits<double>::infinity();
      for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        *screen = encode_screen(input, it.options);
        const auto end = std::chrono::steady_clock::now();
        seconds = std::min(seconds, std::chrono::duration<double>(end - start).count());
      }
      const auto decoded = picture_of(*screen);
      const image out = render(*decoded, it.options.reading);
      const image fs = free_dithering(src, it.options.reading);
      figures& f = row[s];
      f.seconds = seconds;
      f.psnr = psnr_of_mse(mse(src, out));
      f.ceiling_psnr = psnr_of_mse(mse(src, ceiling(src, it.options.reading)));
      f.blurred = blurred_psnr(src, out);
      f.fs_psnr = psnr_of_mse(mse(src, fs));
      f.fs_blurred = blurred_psnr(src, fs);
      f.de = mean_ciede2000(src, out);
      f.fs_de = mean_ciede2000(src, fs);
      f.streak = streaks(src, out);
      f.fs_streak = streaks(src, fs);
      f.ok_blur = blurred_oklab(src, out);
      f.fs_ok_blur = blurred_oklab(src, fs);
      f.chroma = chroma_noise(src, out);
      f.fs_chroma = chroma_noise(src, fs);
      f.size = static_cast<double>(write_picture(*decoded, picture_form::compressed).size());
      print_row(picture.name.c_str(), it.name, f);
      std::fflush(stdout);
      if (!write_dir.empty()) {
        std::string tag = it.name;
        std::replace(tag.begin(), tag.end(), ' ', '-');
        write_ppm(write_dir + "/" + picture.name + "." + tag + ".ppm", out);
        if (s < 2) write_ppm(write_dir + "/" + picture.name + "." + tag + ".fs.ppm", fs);
      }
    }
    by_set[in_set].push_back(row);
  }
  if (pictures.empty() || !only.empty()) return 0;
  for (const std::string& name : sets) summarise(name, by_set[name], settings);
  return 0;
}
