// The one image writer: an image of rgb_pixel rows as PNG or raw PPM, scaled
// down to fit a box or as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "converter/output_names.h"
#include "png_output/png_writer.h"
#include "portable_map/streams.h"
#include "spectrum512/rgb_pixel.h"

// An image of `columns` × `rows` pixels, samples 0 to `maxval`;
// `fill_row(r, row)` renders row r. An image that can also give its rows as
// indices into a few colours a row (a picture's palette entries) has
// `fill_indexed_row`, which the PNG writer takes instead: the same file,
// sooner.
struct image_source {
  std::size_t columns;
  std::size_t rows;
  std::uint32_t maxval;
  std::function<void(std::size_t r, std::span<spectrum512::rgb_pixel> row)> fill_row;
  png_indexed_row_filler fill_indexed_row = {};
};

// What one worker of a batch keeps from one picture to the next, so that a
// picture costs its own work and not its buffers' allocation.
struct image_workspace {
  png_workspace png;
};

// Writes the image in `format`, scaled down to fit a `box` × `box` square
// when it does not fit one already; a PNG with the writer's `effort`, in
// `workspace` when there is one. A failure ends the run.
void write_image(pm_output& out, image_format format, const image_source& image, std::size_t box,
                 png_effort effort = png_effort::smallest, image_workspace* workspace = nullptr);
