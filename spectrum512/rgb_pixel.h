// A pixel of a rendered row: what the renderer fills and the image writers
// take.
#pragma once

#include <cstdint>

namespace spectrum512 {

// Samples run from 0 to the image's maximum value: 7 or 15 for a picture's
// own levels, 255 for 8-bit ones.
struct rgb_pixel {
  std::uint32_t red;
  std::uint32_t green;
  std::uint32_t blue;

  friend bool operator==(const rgb_pixel&, const rgb_pixel&) = default;
};

}  // namespace spectrum512
