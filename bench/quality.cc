// The encoder's quality on a set of pictures: for every 320 × 200 PPM named
// on the command line (bench/make_dev_pictures.sh draws the development
// set), the figures of each setting against the source and against free
// dithering, on scan lines 1 to 199, then their means and whether each goal
// is met. Pictures are encoded in the compressed form; the time is the best
// of --runs encodes (3 unless given), so that other work on the machine
// counts as little as it can.
//
//   quality [--write DIR] [--runs N] [--only SETTING] PICTURE.ppm...
//
// With --write, the decoded results and the free dithering go to DIR as
// PPMs, to be looked at beside their sources. --only "STE undithered", say,
// encodes in that setting alone, to time it or look at it, and prints its
// rows without means or goals.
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

image render(const spectrum_picture& picture, colour_reading reading) {
  image rgb(kImageSamples, 0);
  render_rgb8(picture, reading, std::span<std::uint8_t, kImageSamples>(rgb));
  return rgb;
}

struct figures {
  double psnr, ceiling_psnr, blurred, fs_psnr, fs_blurred, de, fs_de, streak, fs_streak;
  double size, seconds;
};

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

void print_row(const char* name, const char* setting, const figures& f) {
  std::printf("%-16s %-15s %7.2f %7.2f %7.2f %7.2f %7.2f %6.3f %6.3f %6.3f %6.3f %7.0f %6.3f\n",
              name, setting, f.psnr, f.ceiling_psnr, f.blurred, f.fs_blurred, f.fs_psnr, f.de,
              f.fs_de, f.streak, f.fs_streak, f.size, f.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  std::string write_dir;
  std::string only;
  int runs = 3;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc) {
      write_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  constexpr std::size_t kSettings = 4;
  const std::array<setting, kSettings> settings = {{
      {"ST dithered", {colour_reading::st, dither_method::best, picture_form::compressed}},
      {"STE dithered", {colour_reading::ste, dither_method::best, picture_form::compressed}},
      {"ST undithered", {colour_reading::st, dither_method::none, picture_form::compressed}},
      {"STE undithered", {colour_reading::ste, dither_method::none, picture_form::compressed}},
  }};
  std::vector<std::array<figures, kSettings>> all;
  std::printf("%-16s %-15s %7s %7s %7s %7s %7s %6s %6s %6s %6s %7s %6s\n", "picture", "setting",
              "PSNR", "ceiling", "blurred", "FS blur", "FS PSNR", "dE00", "FS dE", "streak",
              "FS str", "bytes", "s");
  for (const std::string& path : paths) {
    image src;
    if (!read_ppm(path, src)) {
      std::fprintf(stderr, "cannot read %s as a 320x200 PPM of maximum value 255\n", path.c_str());
      return 1;
    }
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.find_last_of('.'));
    std::array<figures, kSettings> row{};
    for (std::size_t s = 0; s < settings.size(); ++s) {
      const setting& set = settings[s];
      if (!only.empty() && only != set.name) continue;
      const std::span<const std::uint8_t, kEncodeSamples> input(src.data(), kEncodeSamples);
      auto screen = std::make_unique<encoded_screen>();
      double seconds = std::numeric_limits<double>::infinity();
      for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        *screen = encode_screen(input, set.options);
        const auto end = std::chrono::steady_clock::now();
        seconds = std::min(seconds, std::chrono::duration<double>(end - start).count());
      }
      const auto picture = picture_of(*screen);
      const image out = render(*picture, set.options.reading);
      const image fs = free_dithering(src, set.options.reading);
      figures& f = row[s];
      f.seconds = seconds;
      f.psnr = psnr_of_mse(mse(src, out));
      f.ceiling_psnr = psnr_of_mse(mse(src, ceiling(src, set.options.reading)));
      f.blurred = blurred_psnr(src, out);
      f.fs_psnr = psnr_of_mse(mse(src, fs));
      f.fs_blurred = blurred_psnr(src, fs);
      f.de = mean_ciede2000(src, out);
      f.fs_de = mean_ciede2000(src, fs);
      f.streak = streaks(src, out);
      f.fs_streak = streaks(src, fs);
      f.size = static_cast<double>(write_picture(*picture, picture_form::compressed).size());
      print_row(name.c_str(), set.name, f);
      if (!write_dir.empty()) {
        std::string tag = set.name;
        std::replace(tag.begin(), tag.end(), ' ', '-');
        write_ppm(write_dir + "/" + name + "." + tag + ".ppm", out);
        if (s < 2) write_ppm(write_dir + "/" + name + "." + tag + ".fs.ppm", fs);
      }
    }
    all.push_back(row);
  }
  if (all.empty() || !only.empty()) return 0;

  // The means of each setting, PSNRs over the pictures not shown exactly.
  std::printf("\n");
  for (std::size_t s = 0; s < kSettings; ++s) {
    std::array<std::vector<double>, 11> columns;
    for (const auto& row : all) {
      const figures& f = row[s];
      const std::array<double, 11> values = {f.psnr,       f.ceiling_psnr, f.blurred, f.fs_psnr,
                                             f.fs_blurred, f.de,           f.fs_de,   f.streak,
                                             f.fs_streak,  f.size,         f.seconds};
      for (std::size_t i = 0; i < values.size(); ++i) columns[i].push_back(values[i]);
    }
    const figures mean = {finite_mean(columns[0]), finite_mean(columns[1]), finite_mean(columns[2]),
                          finite_mean(columns[3]), finite_mean(columns[4]), finite_mean(columns[5]),
                          finite_mean(columns[6]), finite_mean(columns[7]), finite_mean(columns[8]),
                          finite_mean(columns[9]), finite_mean(columns[10])};
    print_row("mean", settings[s].name, mean);
  }

  // The goals: for each, the figure that decides it and the verdict.
  const double n = static_cast<double>(all.size());
  double st_blur_worst = 99;     // least of blurred PSNR − free dithering's
  double st_psnr_worst = 99;     // least of PSNR − free dithering's
  double st_de_worst = -99;      // most of CIEDE2000 − free dithering's
  double st_streak_worst = -99;  // most of streaks − free dithering's
  double ste_mean_gap = 0;
  double ste_worst_gap = -99;
  double st_ceiling_gap = 0;
  double ste_ceiling_gap = 0;
  double ste_ceiling_worst = -99;
  double size_dithered = 0;
  double size_undithered = 0;
  double slowest_dithered = 0;
  double slowest_undithered = 0;
  for (const auto& row : all) {
    const figures& st = row[0];
    // A picture shown exactly (the decoded ST example) meets every ST goal:
    // nothing does better, and free dithering is exact on it too.
    if (!std::isinf(st.psnr)) {
      st_blur_worst = std::min(st_blur_worst, gap(st.blurred, st.fs_blurred));
      st_psnr_worst = std::min(st_psnr_worst, gap(st.psnr, st.fs_psnr));
      st_de_worst = std::max(st_de_worst, st.de - st.fs_de);
      st_streak_worst = std::max(st_streak_worst, st.streak - st.fs_streak);
    }
    const double g = gap(row[1].fs_blurred, row[1].blurred);
    ste_mean_gap += g / n;
    ste_worst_gap = std::max(ste_worst_gap, g);
    st_ceiling_gap += gap(row[2].ceiling_psnr, row[2].psnr) / n;
    const double c = gap(row[3].ceiling_psnr, row[3].psnr);
    ste_ceiling_gap += c / n;
    ste_ceiling_worst = std::max(ste_ceiling_worst, c);
    size_dithered += row[0].size / n;
    size_undithered += row[2].size / n;
    slowest_dithered = std::max({slowest_dithered, row[0].seconds, row[1].seconds});
    slowest_undithered = std::max({slowest_undithered, row[2].seconds, row[3].seconds});
  }
  const auto goal = [](bool met, const char* text, double figure) {
    std::printf("%-7s %s %.3f\n", met ? "met" : "NOT met", text, figure);
  };
  std::printf("\n");
  goal(st_blur_worst >= 0.5,
       "ST dithered: least blurred PSNR above free dithering's (goal 0.5 dB):", st_blur_worst);
  goal(st_psnr_worst >= -0.1,
       "ST dithered: least PSNR above free dithering's (goal -0.1 dB):", st_psnr_worst);
  goal(st_de_worst <= 0,
       "ST dithered: most CIEDE2000 above free dithering's (goal 0):", st_de_worst);
  goal(st_streak_worst <= 0.5,
       "ST dithered: most streaks above free dithering's (goal 0.5):", st_streak_worst);
  goal(ste_mean_gap <= 0.5,
       "STE dithered: blurred PSNR below free dithering's, mean (goal 0.5 dB):", ste_mean_gap);
  goal(ste_worst_gap <= 1.5,
       "STE dithered: blurred PSNR below free dithering's, most (goal 1.5 dB):", ste_worst_gap);
  goal(st_ceiling_gap <= 0.05,
       "ST undithered: PSNR below the ceiling, mean (goal 0.05 dB):", st_ceiling_gap);
  goal(ste_ceiling_gap <= 0.6,
       "STE undithered: PSNR below the ceiling, mean (goal 0.6 dB):", ste_ceiling_gap);
  goal(ste_ceiling_worst <= 2,
       "STE undithered: PSNR below the ceiling, most (goal 2 dB):", ste_ceiling_worst);
  std::printf("        ST compressed files, mean bytes undithered: %.0f\n", size_undithered);
  goal(size_dithered <= 44 * 1024,
       "ST compressed files, mean bytes dithered (goal 45,056):", size_dithered);
  goal(slowest_dithered <= 1, "slowest dithered encode (goal 1 s):", slowest_dithered);
  goal(slowest_undithered <= 0.2, "slowest undithered encode (goal 0.2 s):", slowest_undithered);
  return 0;
}
