#include "converter/scaling.h"

#include <algorithm>
#include <array>
#include <limits>

#include "spectrum512/picture.h"

using namespace spectrum512;

namespace {

constexpr int kNoLevel = -1;

// Every weighted sum of one output pixel is at most columns · rows · 255
// (the weights of one output pixel add up to columns · rows); doubled for
// rounding it must still fit.
static_assert(kLargestScaledSide * kLargestScaledSide * kFullIntensity <=
              std::numeric_limits<std::uint64_t>::max() / 2);

// How one source pixel falls on the output pixels of one axis. On a common
// axis of source · scaled units, source pixel i spans [i · scaled,
// (i + 1) · scaled) and output pixel o spans [o · source, (o + 1) · source).
// Scaling down, scaled ≤ source, so a source pixel meets at most two output
// pixels: `first` and, when `second_weight` is not 0, first + 1.
struct coverage {
  std::size_t first;
  std::uint64_t first_weight;
  std::uint64_t second_weight;
};

std::vector<coverage> coverages(std::size_t source, std::size_t scaled) {
  std::vector<coverage> result(source);
  // Both sides are at most kLargestScaledSide, so no product here wraps.
  for (std::size_t i = 0; i < source; ++i) {
    const std::size_t start = i * scaled;
    const std::size_t end = start + scaled;
    const std::size_t first = start / source;
    const std::size_t boundary = (first + 1) * source;
    if (end <= boundary) {
      result[i] = {first, scaled, 0};
    } else {
      // end ≤ source · scaled, so first + 1 < scaled here.
      result[i] = {first, boundary - start, end - boundary};
    }
  }
  return result;
}

}  // namespace

std::optional<image_size> size_in_box(image_size source, std::size_t box) {
  if (source.columns == 0 || source.rows == 0 || box == 0) return std::nullopt;
  if (source.columns > kLargestScaledSide || source.rows > kLargestScaledSide) return std::nullopt;
  const bool wide = source.columns >= source.rows;
  const std::size_t longer = wide ? source.columns : source.rows;
  const std::size_t shorter = wide ? source.rows : source.columns;
  const std::size_t new_longer = std::min(box, longer);
  // Both factors are at most kLargestScaledSide, so the product cannot wrap.
  const std::size_t new_shorter =
      std::max<std::size_t>(1, (2 * new_longer * shorter + longer) / (2 * longer));
  return wide ? image_size{new_longer, new_shorter} : image_size{new_shorter, new_longer};
}

std::optional<scaled_image> scale_down(
    image_size source, std::uint32_t maxval, std::size_t box,
    const std::function<void(std::size_t, std::span<rgb_pixel>)>& fill_row) {
  const std::optional<image_size> scaled = size_in_box(source, box);
  if (!scaled || maxval == 0 || maxval > kLargestScaledMaxval) return std::nullopt;

  std::array<std::uint32_t, kLargestScaledMaxval + 1> level_to_8bit{};
  std::array<int, kFullIntensity + 1> level_of_8bit{};
  level_of_8bit.fill(kNoLevel);
  for (std::uint32_t v = 0; v <= maxval; ++v) {
    level_to_8bit[v] = widen_level(v, maxval);
    level_of_8bit[level_to_8bit[v]] = static_cast<int>(v);
  }

  const std::vector<coverage> across = coverages(source.columns, scaled->columns);
  const std::vector<coverage> down = coverages(source.rows, scaled->rows);
  const std::size_t scaled_row_samples = scaled->columns * kChannels;
  std::vector<std::uint64_t> sums(scaled_row_samples * scaled->rows);
  std::vector<std::uint64_t> row_sums(scaled_row_samples);
  std::vector<rgb_pixel> row(source.columns);

  for (std::size_t r = 0; r < source.rows; ++r) {
    std::fill(row.begin(), row.end(), rgb_pixel{});
    fill_row(r, row);
    std::fill(row_sums.begin(), row_sums.end(), 0);
    for (std::size_t c = 0; c < source.columns; ++c) {
      const rgb_pixel& pixel = row[c];
      const std::array<std::uint32_t, kChannels> samples = {pixel.red, pixel.green, pixel.blue};
      const coverage& x = across[c];
      for (std::size_t k = 0; k < kChannels; ++k) {
        if (samples[k] > maxval) return std::nullopt;
        const std::uint64_t level = level_to_8bit[samples[k]];
        row_sums[x.first * kChannels + k] += level * x.first_weight;
        if (x.second_weight != 0)
          row_sums[(x.first + 1) * kChannels + k] += level * x.second_weight;
      }
    }
    const coverage& y = down[r];
    const std::size_t first_row = y.first * scaled_row_samples;
    for (std::size_t i = 0; i < scaled_row_samples; ++i) {
      sums[first_row + i] += row_sums[i] * y.first_weight;
      if (y.second_weight != 0)
        sums[first_row + scaled_row_samples + i] += row_sums[i] * y.second_weight;
    }
  }

  // The weights of every output pixel add up to the whole source area in
  // common units: source.columns across times source.rows down.
  const std::uint64_t total = std::uint64_t{source.columns} * source.rows;
  std::vector<std::uint32_t> averages(sums.size());
  bool on_grid = true;
  for (std::size_t i = 0; i < sums.size(); ++i) {
    // At most 255, since every level is.
    averages[i] = static_cast<std::uint32_t>((2 * sums[i] + total) / (2 * total));
    on_grid = on_grid && level_of_8bit[averages[i]] != kNoLevel;
  }

  scaled_image result{*scaled, on_grid ? maxval : kFullIntensity,
                      std::vector<rgb_pixel>(scaled->columns * scaled->rows)};
  const auto sample = [&](std::size_t i) {
    return on_grid ? static_cast<std::uint32_t>(level_of_8bit[averages[i]]) : averages[i];
  };
  for (std::size_t p = 0; p < result.pixels.size(); ++p) {
    result.pixels[p] = {sample(p * kChannels), sample(p * kChannels + 1),
                        sample(p * kChannels + 2)};
  }
  return result;
}
