// PNG output through libpng, for any image of rgb_pixel samples up to 255.
//
// Samples are widened to 8 bits by rounding v * 255 / maxval, so that every
// level keeps its exact place between black and full intensity; when maxval is
// 2^k - 1 with k below 8, an sBIT chunk records the k bits the image really
// has. An image of at most 256 colours is written with a palette, sorted by
// colour, at the smallest bit depth that holds it; any other as 8-bit RGB.
// Nothing depends on the time, the machine or the run: the same pixels always
// give the same bytes (for a given zlib, which a static build fixes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "portable_map/portable_map.h"

// Writes `pixels` (row-major, columns * rows of them, samples 0 to maxval,
// maxval 1 to 255) to `out` as one PNG file. The whole file is made in memory
// first, so a failure leaves `out` untouched; it is reported with pm_error:
// "error writing output: REASON" when libpng or zlib fails, and a plain
// description when the arguments do not describe an image.
void png_write_image(pm_output& out, std::span<const rgb_pixel> pixels, std::size_t columns,
                     std::size_t rows, std::uint32_t maxval);

// The same, with the rows made one at a time: `fill_row(r, row)` fills row r
// (0 to rows − 1) of `columns` pixels. Only the 8-bit samples are kept, not
// the rows, which keeps the memory a run touches small.
void png_write_rows(pm_output& out, std::size_t columns, std::size_t rows, std::uint32_t maxval,
                    const std::function<void(std::size_t, std::span<rgb_pixel>)>& fill_row);
