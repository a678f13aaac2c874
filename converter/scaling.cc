#include "converter/scaling.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "spectrum512/picture.h"
#include "spectrum512/resample.h"

using namespace spectrum512;

namespace {

constexpr int kNoLevel = -1;

// Every weighted sum of one output pixel is at most columns · rows · 255
// (the weights of one output pixel add up to columns · rows); with half the
// total added for rounding it must still fit the resampler's sums.
static_assert(std::uint64_t{kLargestScaledSide} * kLargestScaledSide * kFullIntensity * 2 <=
              std::uint64_t{std::numeric_limits<std::int64_t>::max()});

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

  // The library's resampler, rounding only at the end: each output sample
  // is the exact average of the source area it covers.
  std::vector<std::uint8_t> averages(scaled->columns * scaled->rows * kChannels);
  resampler scale(resampler::area_axis(source.columns, scaled->columns),
                  resampler::area_axis(source.rows, scaled->rows), resampler::rounding::once,
                  averages, scaled->columns);
  std::vector<rgb_pixel> row(source.columns);
  std::vector<std::uint8_t> levels(source.columns * kChannels);
  for (std::size_t r = 0; r < source.rows; ++r) {
    std::fill(row.begin(), row.end(), rgb_pixel{});
    fill_row(r, row);
    for (std::size_t c = 0; c < source.columns; ++c) {
      const std::array<std::uint32_t, kChannels> samples = {row[c].red, row[c].green, row[c].blue};
      for (std::size_t k = 0; k < kChannels; ++k) {
        if (samples[k] > maxval) return std::nullopt;
        levels[c * kChannels + k] = static_cast<std::uint8_t>(level_to_8bit[samples[k]]);
      }
    }
    scale.add_row(levels.data());
  }
  bool on_grid = true;
  for (const std::uint8_t average : averages)
    on_grid = on_grid && level_of_8bit[average] != kNoLevel;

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
