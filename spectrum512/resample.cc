#include "spectrum512/resample.h"

#include <algorithm>
#include <array>
#include <vector>

namespace spectrum512 {

namespace {

constexpr std::size_t kScreenWidth = 320;
constexpr std::size_t kScreenHeight = 200;
static_assert(kScreenWidth * kScreenHeight * 3 == kEncodeSamples);

// Source positions are in 65,536ths of a pixel.
constexpr std::int64_t kUnit = 65536;
// The first pass keeps 8 bits below the sample, so that only the second
// rounds to whole levels.
constexpr std::int64_t kKeptFraction = 256;
// Catmull-Rom weights are cubics in the fraction t of a pixel, t taken in
// 1,024ths: four of them sum to 2 · 1,024³.
constexpr std::int64_t kCubicUnit = 1024;
constexpr std::int64_t kCubicTotal = 2 * kCubicUnit * kCubicUnit * kCubicUnit;

// n / d to the nearest integer, halves away from zero; d > 0.
std::int64_t divide_rounded(std::int64_t n, std::int64_t d) {
  return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

// Which source samples make one output sample, and how much each weighs.
// Shrinking, every source pixel weighs what of it the output pixel covers:
// a whole unit inside, less at the two ends, so only the ends are kept and
// the work space does not grow with the source. Enlarging, there are at
// most four cubic weights.
struct taps {
  std::size_t first = 0;  // source index of the first
  std::size_t count = 0;  // how many follow from there
  bool area = true;
  // Area: the weights of the first and of the last (the same sample when
  // count is 1). Cubic: the weights of the count samples.
  std::array<std::int64_t, 4> weight{};
  std::int64_t total = 0;  // what the weights sum to

  std::int64_t weight_of(std::size_t k) const {
    if (!area) return weight[k];  // k < count ≤ 4
    if (k == 0) return weight[0];
    return k + 1 == count ? weight[1] : kUnit;
  }
};

// How one axis maps: output samples out_first to out_first + runs − 1 show
// the image; output sample i covers source positions from offset + i · step
// to offset + (i + 1) · step, step being num / den pixels.
struct axis_plan {
  std::size_t out_first = 0;
  std::vector<taps> runs;
};

axis_plan plan_axis(std::size_t source, std::size_t out_first, std::size_t out_count,
                    std::int64_t num, std::int64_t den, std::int64_t offset) {
  axis_plan plan;
  plan.out_first = out_first;
  const auto last = static_cast<std::int64_t>(source) - 1;
  // num ≤ 2^26 and i ≤ 320, so i · num · kUnit stays below 2^51.
  const auto position = [&](std::size_t i) {
    return offset + static_cast<std::int64_t>(i) * num * kUnit / den;
  };
  for (std::size_t i = 0; i < out_count; ++i) {
    const std::int64_t from = position(i);
    const std::int64_t to = position(i + 1);
    taps run;
    if (num >= den) {
      // Shrinking. The span lies within the source, as the mapping is built.
      const std::int64_t first = from / kUnit;
      const std::int64_t end = std::min((to + kUnit - 1) / kUnit, last + 1);
      run.first = static_cast<std::size_t>(first);
      run.count = static_cast<std::size_t>(std::max<std::int64_t>(end - first, 1));
      const auto overlap = [&](std::int64_t j) {
        return std::max<std::int64_t>(std::min(to, (j + 1) * kUnit) - std::max(from, j * kUnit), 0);
      };
      run.weight[0] = overlap(first);
      run.weight[1] = overlap(first + static_cast<std::int64_t>(run.count) - 1);
      run.total = run.count == 1 ? run.weight[0]
                                 : run.weight[0] + run.weight[1] +
                                       static_cast<std::int64_t>(run.count - 2) * kUnit;
    } else {
      // Enlarging: Catmull-Rom around the output pixel's centre, the edge
      // samples repeated beyond the image.
      run.area = false;
      const std::int64_t centre = (from + to) / 2 - kUnit / 2;
      const std::int64_t base = centre >= 0 ? centre / kUnit : -((-centre + kUnit - 1) / kUnit);
      const std::int64_t t = (centre - base * kUnit) * kCubicUnit / kUnit;
      const std::int64_t s = kCubicUnit;
      const std::array<std::int64_t, 4> cubic = {
          -t * t * t + 2 * t * t * s - t * s * s,
          3 * t * t * t - 5 * t * t * s + 2 * s * s * s,
          -3 * t * t * t + 4 * t * t * s + t * s * s,
          t * t * t - t * t * s,
      };
      const std::int64_t first = std::clamp<std::int64_t>(base - 1, 0, last);
      const std::int64_t end = std::clamp<std::int64_t>(base + 2, 0, last) + 1;
      run.first = static_cast<std::size_t>(first);
      run.count = static_cast<std::size_t>(end - first);  // 1 to 4
      for (std::int64_t k = 0; k < 4; ++k) {
        const std::int64_t j = std::clamp<std::int64_t>(base - 1 + k, 0, last);
        run.weight[static_cast<std::size_t>(j - first)] += cubic[static_cast<std::size_t>(k)];
      }
      run.total = kCubicTotal;
    }
    plan.runs.push_back(run);
  }
  return plan;
}

// The mapping of both axes for an image of width × height.
struct fit_plan {
  axis_plan across;
  axis_plan down;
};

fit_plan plan_fit(std::size_t width, std::size_t height, fit_mode mode) {
  const auto w = static_cast<std::int64_t>(width);
  const auto h = static_cast<std::int64_t>(height);
  const auto sw = static_cast<std::int64_t>(kScreenWidth);
  const auto sh = static_cast<std::int64_t>(kScreenHeight);
  // The image is at least as wide, for its height, as the screen.
  const bool wide = w * sh >= h * sw;
  if (mode == fit_mode::contain) {
    // The long side fills the screen; the other is rounded to whole pixels.
    std::int64_t dw = sw;
    std::int64_t dh = sh;
    if (wide) {
      dh = std::clamp<std::int64_t>((2 * h * sw + w) / (2 * w), 1, sh);
    } else {
      dw = std::clamp<std::int64_t>((2 * w * sh + h) / (2 * h), 1, sw);
    }
    const auto x0 = static_cast<std::size_t>((sw - dw) / 2);
    const auto y0 = static_cast<std::size_t>((sh - dh) / 2);
    return {plan_axis(width, x0, static_cast<std::size_t>(dw), w, dw, 0),
            plan_axis(height, y0, static_cast<std::size_t>(dh), h, dh, 0)};
  }
  // Fill: the short side fills the screen, and the long one is cropped
  // evenly; both axes move by the same step.
  if (wide) {
    const std::int64_t offset = (w * sh - sw * h) * kUnit / (2 * sh);
    return {plan_axis(width, 0, kScreenWidth, h, sh, offset),
            plan_axis(height, 0, kScreenHeight, h, sh, 0)};
  }
  const std::int64_t offset = (h * sw - sh * w) * kUnit / (2 * sw);
  return {plan_axis(width, 0, kScreenWidth, w, sw, 0),
          plan_axis(height, 0, kScreenHeight, w, sw, offset)};
}

// The weighted sum of the samples of a run, `stride` apart from `samples`.
template <typename sample>
std::int64_t weighed(const taps& run, const sample* samples, std::size_t stride) {
  std::int64_t sum = 0;
  for (std::size_t k = 0; k < run.count; ++k) {
    sum += run.weight_of(k) * samples[(run.first + k) * stride];
  }
  return sum;
}

}  // namespace

fit_status fit_image(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                     fit_mode mode, std::span<std::uint8_t, kEncodeSamples> screen) {
  if (width == 0 || height == 0) return fit_status::empty;
  if (width > kLargestFittedImage / height) return fit_status::too_large;
  if (rgb.size() / 3 < width * height) return fit_status::short_buffer;
  if (width == kScreenWidth && height == kScreenHeight) {
    std::copy_n(rgb.begin(), kEncodeSamples, screen.begin());
    return fit_status::ok;
  }
  const fit_plan plan = plan_fit(width, height, mode);
  const std::size_t out_w = plan.across.runs.size();
  const std::size_t out_h = plan.down.runs.size();
  // The source rows and columns that any output sample reads.
  const taps& top = plan.down.runs.front();
  const taps& bottom = plan.down.runs.back();
  const std::size_t row_first = top.first;
  const std::size_t row_end = bottom.first + bottom.count;
  const taps& left = plan.across.runs.front();
  const taps& right = plan.across.runs.back();
  const std::size_t col_first = left.first;
  const std::size_t col_end = right.first + right.count;

  std::vector<std::uint8_t> out(kEncodeSamples, 0);
  const auto put = [&](std::size_t x, std::size_t y, std::size_t ch, std::int64_t value) {
    out[((plan.down.out_first + y) * kScreenWidth + plan.across.out_first + x) * 3 + ch] =
        static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
  };
  std::vector<std::int32_t> middle;
  const std::size_t rows = row_end - row_first;
  const std::size_t cols = col_end - col_first;
  if (rows * out_w <= cols * out_h) {
    // Across first: every needed source row becomes out_w samples.
    middle.assign(rows * out_w * 3, 0);
    for (std::size_t y = row_first; y < row_end; ++y) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const std::uint8_t* line = &rgb[y * width * 3 + ch];
        for (std::size_t i = 0; i < out_w; ++i) {
          const taps& run = plan.across.runs[i];
          middle[((y - row_first) * out_w + i) * 3 + ch] = static_cast<std::int32_t>(
              divide_rounded(weighed(run, line, 3) * kKeptFraction, run.total));
        }
      }
    }
    for (std::size_t j = 0; j < out_h; ++j) {
      taps run = plan.down.runs[j];
      run.first -= row_first;
      for (std::size_t i = 0; i < out_w; ++i) {
        for (std::size_t ch = 0; ch < 3; ++ch) {
          const std::int64_t sum = weighed(run, &middle[i * 3 + ch], out_w * 3);
          put(i, j, ch, divide_rounded(sum, run.total * kKeptFraction));
        }
      }
    }
  } else {
    // Down first: every needed source column becomes out_h samples.
    middle.assign(out_h * cols * 3, 0);
    for (std::size_t x = col_first; x < col_end; ++x) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const std::uint8_t* column = &rgb[x * 3 + ch];
        for (std::size_t j = 0; j < out_h; ++j) {
          const taps& run = plan.down.runs[j];
          middle[(j * cols + x - col_first) * 3 + ch] = static_cast<std::int32_t>(
              divide_rounded(weighed(run, column, width * 3) * kKeptFraction, run.total));
        }
      }
    }
    for (std::size_t j = 0; j < out_h; ++j) {
      for (std::size_t i = 0; i < out_w; ++i) {
        taps run = plan.across.runs[i];
        run.first -= col_first;
        for (std::size_t ch = 0; ch < 3; ++ch) {
          const std::int64_t sum = weighed(run, &middle[(j * cols) * 3 + ch], 3);
          put(i, j, ch, divide_rounded(sum, run.total * kKeptFraction));
        }
      }
    }
  }
  std::copy(out.begin(), out.end(), screen.begin());
  return fit_status::ok;
}

}  // namespace spectrum512
