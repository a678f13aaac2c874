#include "spectrum512/resample.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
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

using taps = resampler::taps;
using axis_plan = resampler::axis;

// How one axis maps: output samples out_first to out_first + out_count − 1
// show the image; output sample i covers source positions from offset + i ·
// step to offset + (i + 1) · step, step being num / den pixels, positions
// in 1/unit of a pixel.
axis_plan plan_axis(std::size_t source, std::size_t out_first, std::size_t out_count,
                    std::int64_t num, std::int64_t den, std::int64_t offset,
                    std::int64_t unit = kUnit) {
  axis_plan plan;
  plan.out_first = out_first;
  const auto last = static_cast<std::int64_t>(source) - 1;
  // The encoder's num ≤ 2^26, unit 2^16 and i ≤ 320, so i · num · unit
  // stays below 2^51; the thumbnails' are each below 2^16.
  const auto position = [&](std::size_t i) {
    return offset + static_cast<std::int64_t>(i) * num * unit / den;
  };
  for (std::size_t i = 0; i < out_count; ++i) {
    const std::int64_t from = position(i);
    const std::int64_t to = position(i + 1);
    taps run;
    run.unit = unit;
    if (num >= den) {
      // Shrinking. The span lies within the source, as the mapping is built.
      const std::int64_t first = from / unit;
      const std::int64_t end = std::min((to + unit - 1) / unit, last + 1);
      run.first = static_cast<std::size_t>(first);
      run.count = static_cast<std::size_t>(std::max<std::int64_t>(end - first, 1));
      const auto overlap = [&](std::int64_t j) {
        return std::max<std::int64_t>(std::min(to, (j + 1) * unit) - std::max(from, j * unit), 0);
      };
      run.weight[0] = overlap(first);
      run.weight[1] = overlap(first + static_cast<std::int64_t>(run.count) - 1);
      run.total = run.count == 1 ? run.weight[0]
                                 : run.weight[0] + run.weight[1] +
                                       static_cast<std::int64_t>(run.count - 2) * unit;
    } else {
      // Enlarging: Catmull-Rom around the output pixel's centre, the edge
      // samples repeated beyond the image.
      run.area = false;
      const std::int64_t centre = (from + to) / 2 - unit / 2;
      const std::int64_t base = centre >= 0 ? centre / unit : -((-centre + unit - 1) / unit);
      const std::int64_t t = (centre - base * unit) * kCubicUnit / unit;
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

// The first source index past every one that `plan` reads.
std::size_t source_end(const axis_plan& plan) {
  const taps& last = plan.runs.back();
  return last.first + last.count;
}

}  // namespace

resampler::axis resampler::area_axis(std::size_t source, std::size_t out) {
  const auto s = static_cast<std::int64_t>(source);
  const auto o = static_cast<std::int64_t>(out);
  // In 1/out of a pixel, every position is whole: the average is exact.
  return plan_axis(source, 0, out, s, o, 0, o);
}

resampler::resampler(axis across, axis down, rounding kind, std::span<std::uint8_t> canvas,
                     std::size_t canvas_width)
    : across_(std::move(across)),
      down_(std::move(down)),
      kind_(kind),
      canvas_(canvas),
      canvas_width_(canvas_width) {
  col_first_ = across_.runs.front().first;
  cols_ = source_end(across_) - col_first_;
  const std::size_t rows = source_end(down_) - down_.runs.front().first;
  const std::size_t out_w = across_.runs.size();
  const std::size_t out_h = down_.runs.size();
  // The pass that writes fewer samples runs first.
  across_first_ = rows * out_w <= cols_ * out_h;
  if (across_first_) middle_.resize(out_w * 3);
}

void resampler::put(std::size_t x, std::size_t y, std::size_t channel, std::int64_t value) {
  canvas_[((down_.out_first + y) * canvas_width_ + across_.out_first + x) * 3 + channel] =
      static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
}

void resampler::add_row(const std::uint8_t* rgb) {
  const std::size_t y = next_source_row_++;
  // Output rows whose runs begin here begin; none begins before it.
  while (next_out_row_ < down_.runs.size() && down_.runs[next_out_row_].first <= y) {
    partial row;
    if (!spare_.empty()) {
      row = std::move(spare_.back());
      spare_.pop_back();
    }
    row.out_row = next_out_row_++;
    row.sums.assign((across_first_ ? across_.runs.size() : cols_) * 3, 0);
    open_.push_back(std::move(row));
  }
  if (open_.empty()) return;
  const bool between = kind_ == rounding::between_passes;
  if (across_first_) {
    const std::size_t out_w = across_.runs.size();
    for (std::size_t ch = 0; ch < 3; ++ch) {
      for (std::size_t i = 0; i < out_w; ++i) {
        const taps& run = across_.runs[i];
        const std::int64_t sum = weighed(run, rgb + ch, 3);
        middle_[i * 3 + ch] = between ? divide_rounded(sum * kKeptFraction, run.total) : sum;
      }
    }
  }
  for (partial& row : open_) {
    const taps& run = down_.runs[row.out_row];
    if (y < run.first || y >= run.first + run.count) continue;
    const std::int64_t w = run.weight_of(y - run.first);
    if (across_first_) {
      for (std::size_t i = 0; i < middle_.size(); ++i) row.sums[i] += w * middle_[i];
    } else {
      const std::uint8_t* from = rgb + col_first_ * 3;
      for (std::size_t i = 0; i < row.sums.size(); ++i) row.sums[i] += w * from[i];
    }
  }
  // Runs end in the order they begin.
  std::size_t done = 0;
  while (done < open_.size()) {
    const taps& run = down_.runs[open_[done].out_row];
    if (run.first + run.count != y + 1) break;
    finish_row(open_[done]);
    ++done;
  }
  for (std::size_t k = 0; k < done; ++k) spare_.push_back(std::move(open_[k]));
  open_.erase(open_.begin(), open_.begin() + static_cast<std::ptrdiff_t>(done));
}

void resampler::finish_row(partial& row) {
  const taps& down = down_.runs[row.out_row];
  const std::size_t j = row.out_row;
  const bool between = kind_ == rounding::between_passes;
  const std::size_t out_w = across_.runs.size();
  if (across_first_) {
    for (std::size_t i = 0; i < out_w; ++i) {
      const std::int64_t total = down.total * (between ? kKeptFraction : across_.runs[i].total);
      for (std::size_t ch = 0; ch < 3; ++ch)
        put(i, j, ch, divide_rounded(row.sums[i * 3 + ch], total));
    }
    return;
  }
  // Down first: the column sums become the first pass's samples, in place.
  if (between) {
    for (std::int64_t& sum : row.sums) sum = divide_rounded(sum * kKeptFraction, down.total);
  }
  for (std::size_t i = 0; i < out_w; ++i) {
    taps run = across_.runs[i];
    run.first -= col_first_;
    const std::int64_t total = run.total * (between ? kKeptFraction : down.total);
    for (std::size_t ch = 0; ch < 3; ++ch) {
      put(i, j, ch, divide_rounded(weighed(run, &row.sums[ch], 3), total));
    }
  }
}

fit_status image_fitter::start(std::size_t width, std::size_t height, fit_mode mode) {
  if (width == 0 || height == 0) return fit_status::empty;
  if (width > kLargestFittedImage / height) return fit_status::too_large;
  screen_.assign(kEncodeSamples, 0);
  fit_plan plan = plan_fit(width, height, mode);
  resampler_.emplace(std::move(plan.across), std::move(plan.down),
                     resampler::rounding::between_passes, std::span(screen_), kScreenWidth);
  return fit_status::ok;
}

fit_status fit_image(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                     std::size_t stride, fit_mode mode,
                     std::span<std::uint8_t, kEncodeSamples> screen) {
  if (width == 0 || height == 0) return fit_status::empty;
  if (width > kLargestFittedImage / height) return fit_status::too_large;
  // The last row needs only its own pixels, not a whole stride.
  if (stride / 3 < width || rgb.size() < width * 3 ||
      (rgb.size() - width * 3) / stride < height - 1) {
    return fit_status::short_buffer;
  }
  if (width == kScreenWidth && height == kScreenHeight) {
    for (std::size_t y = 0; y < height; ++y) {
      std::copy_n(rgb.begin() + static_cast<std::ptrdiff_t>(y * stride), width * 3,
                  screen.begin() + static_cast<std::ptrdiff_t>(y * width * 3));
    }
    return fit_status::ok;
  }
  image_fitter fitter;
  fitter.start(width, height, mode);
  for (std::size_t y = 0; y < height; ++y) fitter.add_row(rgb.data() + y * stride);
  std::copy(fitter.screen().begin(), fitter.screen().end(), screen.begin());
  return fit_status::ok;
}

fit_status fit_image(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                     fit_mode mode, std::span<std::uint8_t, kEncodeSamples> screen) {
  if (width == 0 || height == 0) return fit_status::empty;
  if (width > kLargestFittedImage / height) return fit_status::too_large;
  return fit_image(rgb, width, height, width * 3, mode, screen);
}

}  // namespace spectrum512
