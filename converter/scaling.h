// Scaling a picture down to fit a square box, for thumbnails: a box filter
// with exact fractional coverage, computed in 8-bit levels by the library's
// resampler (spectrum512/resample.h), the one the encoder fits images with. Pure: no I/O, no
// state; the caller reports a result it cannot use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "spectrum512/rgb_pixel.h"

// The largest side and sample the scaler takes; they keep every weighted sum
// of one output pixel below 2^64 (see scaling.cc).
inline constexpr std::size_t kLargestScaledSide = 65535;
inline constexpr std::uint32_t kLargestScaledMaxval = 255;

struct image_size {
  std::size_t columns;
  std::size_t rows;

  friend bool operator==(const image_size&, const image_size&) = default;
};

// The size of an image of `source` size scaled down to fit a `box` × `box`
// square with its shape kept, never up: the longer side becomes min(box, its
// length) and the shorter one that times the shape's ratio, rounded to the
// nearest whole pixel with halves up, and at least 1 (a 320 × 200 picture in
// a box of 100 becomes 100 × 63). nullopt for an empty source or a box of 0.
std::optional<image_size> size_in_box(image_size source, std::size_t box);

struct scaled_image {
  image_size size;
  std::uint32_t maxval;
  std::vector<spectrum512::rgb_pixel> pixels;  // row-major, size.columns × size.rows
};

// Scales an image of `source` size and samples 0 to `maxval` down to fit a
// `box` × `box` square (size_in_box). `fill_row(r, row)` fills source row r
// of source.columns pixels; it is called once for each row, in order.
//
// Every sample is first widened to 8 bits by widen_level, round(v · 255 /
// maxval), as the PNG writer widens it; each output pixel is then the average of the
// source area it covers, every source pixel weighted by the exact part of it
// that falls inside, rounded to the nearest level. When every averaged sample
// is one of the maxval + 1 widened levels, the image keeps `maxval` and its
// samples are mapped back to it; otherwise its maxval is 255.
//
// nullopt when the arguments describe no image: a side of 0 or above
// kLargestScaledSide, a maxval of 0 or above kLargestScaledMaxval, a box of 0,
// or a sample above maxval.
std::optional<scaled_image> scale_down(
    image_size source, std::uint32_t maxval, std::size_t box,
    const std::function<void(std::size_t, std::span<spectrum512::rgb_pixel>)>& fill_row);
