// Fitting an image of any size to the screen's 320 × 200 pixels before it
// is encoded.
//
// An image of 320 × 200 is taken as it is. Any other is scaled with its
// shape kept: `contain` fits all of it inside the screen and leaves the rest
// black (letterboxed: bars above and below, or left and right, split evenly,
// the odd pixel after the image); `fill` covers the whole screen and crops
// what lies outside, evenly from both sides.
//
// Samples are resampled as they are stored (8-bit, gamma-encoded), the way
// the encoder weighs its error and the command line's --size scales: an
// area average of every source pixel an output pixel covers when shrinking,
// and Catmull-Rom's cubic, which keeps edges sharp and passes through the
// source samples, when enlarging. All arithmetic is on integers, so the same
// image always gives the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "spectrum512/encoder.h"

namespace spectrum512 {

enum class fit_mode { contain, fill };

// The largest image that is fitted: 2^26 pixels (8,192 × 8,192, say). The
// work space besides the caller's image stays below about 2 MB whatever the
// shape (see resampler below): nothing grows with the source's rows.
inline constexpr std::size_t kLargestFittedImage = std::size_t{1} << 26;

enum class fit_status {
  ok,
  empty,         // a width or height of 0
  too_large,     // more than kLargestFittedImage pixels
  short_buffer,  // fewer than width × height × 3 samples
};

// Fits `rgb`, `width` × `height` pixels of 8-bit red, green and blue,
// `stride` bytes from the start of one row to the next (at least width × 3),
// into `screen`, reading the caller's rows where they are. On any status but
// ok, `screen` is left as it was.
fit_status fit_image(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                     std::size_t stride, fit_mode mode,
                     std::span<std::uint8_t, kEncodeSamples> screen);
// The same for rows that follow each other.
fit_status fit_image(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                     fit_mode mode, std::span<std::uint8_t, kEncodeSamples> screen);

// The resampler both of those and the command line's thumbnails use, fed
// the source a row at a time from the top, so that no copy of the source is
// ever kept: it holds a few rows of partial sums, as many as overlap one
// output row (at most four when enlarging, two when shrinking), of the
// narrower of the source and the output. It runs its two passes in the
// order that does less work: across then down for a wide source, down then
// across for a tall one, the same result either way.
//
// Each output sample is a weighted sum of source samples, axis by axis.
// `between_passes` rounds the first pass to 1/256 of a level and the second
// to a level, as the encoder's fitting does; `once` keeps the first pass's
// sums whole and rounds only the end, an exact area average (the
// thumbnails'). Samples are written into a canvas of 8-bit RGB, clamped to
// 0 to 255.
class resampler {
 public:
  enum class rounding { between_passes, once };

  // How an output sample of one axis is made: a source range and weights.
  struct taps {
    std::size_t first = 0;  // source index of the first
    std::size_t count = 0;  // how many follow from there
    bool area = true;
    // Area: the weights of the first and of the last (the same sample when
    // count is 1), every one between weighing `unit`. Cubic: the weights
    // of the count samples.
    std::array<std::int64_t, 4> weight{};
    std::int64_t unit = 0;
    std::int64_t total = 0;  // what the weights sum to

    std::int64_t weight_of(std::size_t k) const {
      if (!area) return weight[k];  // k < count ≤ 4
      if (k == 0) return weight[0];
      return k + 1 == count ? weight[1] : unit;
    }
  };
  // One axis: output samples out_first to out_first + runs − 1.
  struct axis {
    std::size_t out_first = 0;
    std::vector<taps> runs;
  };

  // An exact area average of `source` samples into `out` samples on one
  // axis, scaling down: output i covers source pixels i · source / out to
  // (i + 1) · source / out, each pixel weighing the part of it inside.
  static axis area_axis(std::size_t source, std::size_t out);

  // A resampler of the source the axes map into `canvas`, `canvas_width`
  // pixels a row. Throws std::bad_alloc.
  resampler(axis across, axis down, rounding kind, std::span<std::uint8_t> canvas,
            std::size_t canvas_width);

  // The next source row, width × 3 samples; rows past the last any output
  // reads are ignored. Once every row is in, the canvas is complete.
  void add_row(const std::uint8_t* rgb);

 private:
  struct partial {
    std::size_t out_row;
    std::vector<std::int64_t> sums;
  };
  void finish_row(partial& row);
  void put(std::size_t x, std::size_t y, std::size_t channel, std::int64_t value);

  axis across_;
  axis down_;
  rounding kind_;
  bool across_first_;
  std::size_t col_first_ = 0;
  std::size_t cols_ = 0;  // the source columns any output reads
  std::span<std::uint8_t> canvas_;
  std::size_t canvas_width_;
  std::size_t next_source_row_ = 0;
  std::size_t next_out_row_ = 0;  // the first not yet begun
  std::vector<partial> open_;     // begun, not finished, in order
  std::vector<partial> spare_;
  std::vector<std::int64_t> middle_;  // across first: one source row across
};

// Fits an image fed a row at a time to the screen, as fit_image does.
class image_fitter {
 public:
  // The status fit_image would give for an image of width × height; with
  // ok, the fitter is ready for its rows. Throws std::bad_alloc.
  fit_status start(std::size_t width, std::size_t height, fit_mode mode);
  // The next row, width × 3 samples.
  void add_row(const std::uint8_t* rgb) { resampler_->add_row(rgb); }
  // Once every row is in: the screen, black where no image falls.
  std::span<const std::uint8_t, kEncodeSamples> screen() const {
    return std::span<const std::uint8_t, kEncodeSamples>(screen_);
  }

 private:
  std::vector<std::uint8_t> screen_;
  std::optional<resampler> resampler_;
};

}  // namespace spectrum512
