// Pixels and raw PPM output (P6), one byte a sample: the images written here
// have a maximum value of at most 255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "portable_map/streams.h"
#include "spectrum512/rgb_pixel.h"

using pixel_row = std::unique_ptr<spectrum512::rgb_pixel[]>;
// A row of `columns` black pixels; running out of memory ends the run.
pixel_row pm_allocrow(std::size_t columns);

// The largest maximum value whose samples fit one byte.
inline constexpr std::uint32_t kLargestPpmMaxval = 255;

// PPM output: the header, then one call per row of samples 0 to `maxval`. A
// maximum value of 0 or above kLargestPpmMaxval ends the run.
void ppm_writeppminit(pm_output& stream, int columns, int rows, std::uint32_t maxval);
void ppm_writeppmrow(pm_output& stream, const spectrum512::rgb_pixel* row, int columns,
                     std::uint32_t maxval);
