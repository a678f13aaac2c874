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

#include <cstddef>
#include <cstdint>
#include <span>

#include "spectrum512/encoder.h"

namespace spectrum512 {

enum class fit_mode { contain, fill };

// The largest image that is fitted: 2^26 pixels (8,192 × 8,192, say). The
// work space besides the caller's image then stays below about 25 MB
// whatever the shape: the pass that runs first writes 320 columns of every
// source row or 200 rows of every source column, whichever is fewer
// samples, and nothing else grows with the source.
inline constexpr std::size_t kLargestFittedImage = std::size_t{1} << 26;

enum class fit_status {
  ok,
  empty,         // a width or height of 0
  too_large,     // more than kLargestFittedImage pixels
  short_buffer,  // fewer than width × height × 3 samples
};

// Fits `rgb`, `width` × `height` pixels of 8-bit red, green and blue row by
// row, into `screen`. On any status but ok, `screen` is left as it was.
fit_status fit_image(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                     fit_mode mode, std::span<std::uint8_t, kEncodeSamples> screen);

}  // namespace spectrum512
