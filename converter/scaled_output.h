// The --size option: the box a picture is scaled down to fit, and the writing
// of the scaled image as PNG or PPM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "portable_map/portable_map.h"

// The smallest box a picture may be scaled down to fit: smaller thumbnails
// show nothing of a 320 × 200 picture.
inline constexpr std::size_t kSmallestBox = 16;

// The side of the box that the --size value `text` names, or `unscaled` when
// the option is absent (nullptr). A value past `unscaled` counts as
// `unscaled`, since the picture is never scaled up. Anything but a whole
// number from kSmallestBox up is a usage error, reported with the program's
// name and `synopsis`.
std::size_t box_side(const char* text, std::size_t unscaled, std::string_view program_name,
                     std::string_view synopsis);

// Writes the picture of `columns` × `rows` pixels, samples 0 to `maxval`,
// scaled down to fit a `box` × `box` square, as PNG when `png` and as raw PPM
// otherwise. `fill_row(r, row)` renders row r of the picture.
void write_scaled(pm_output& out, bool png, std::size_t columns, std::size_t rows,
                  std::uint32_t maxval, std::size_t box,
                  const std::function<void(std::size_t, std::span<rgb_pixel>)>& fill_row);
