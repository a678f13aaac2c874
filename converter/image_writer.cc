/*
 * Writes an image_source as PNG or binary PPM, first shrinking it through scale_down when either
 * side is larger than the box. write_image chooses between the two paths. write_png picks one of
 * three encoders: indexed rows when the source offers them, otherwise the quick or the full-effort
 * encoder. It borrows buffers from a caller's workspace or from a local one. write_ppm pulls rows
 * one at a time through fill_row into a single reused row. Every failure goes through pm_error.
 */
#include "converter/image_writer.h"

#include <algorithm>
#include <optional>
#include <string>

#include "converter/messages.h"
#include "converter/scaling.h"
#include "png_output/png_writer.h"
#include "portable_map/ppm.h"
#include "portable_map/reports.h"

using namespace spectrum512;

namespace {

void write_png(pm_output& out, const image_source& image, png_effort effort,
               image_workspace* workspace) {
  const bool quick = effort == png_effort::quick;
  std::optional<png_workspace> own;
  // A batch passes its worker's workspace so the buffers outlive this picture; without one, `own`
  // holds a workspace for this call only.
  png_workspace& space = workspace != nullptr ? workspace->png : own.emplace();
  // The indexed path is taken at either effort, with `quick` passed on; only the full-effort row
  // encoder takes no workspace.
  png_result result =
      image.fill_indexed_row ? png_encode_indexed(image.columns, image.rows, image.maxval,
                                                  image.fill_indexed_row, quick, space)
      : quick ? png_encode_quick(image.columns, image.rows, image.maxval, image.fill_row, space)
              : png_encode(image.columns, image.rows, image.maxval, image.fill_row);
  if (result.status != png_status::ok) pm_error(png_failure_report(result));
  out.write(result.file);
  // The encoded file's storage goes back to the workspace once written, so the next picture in
  // that workspace can reuse it.
  space.give_back(std::move(result.file));
}

void write_ppm(pm_output& out, const image_source& image) {
  // Every image here is a picture or smaller, whose sides fit an int.
  const auto columns = static_cast<int>(image.columns);
  // Whatever memory the image needs is had before its first byte goes out,
  // so that a lack of it leaves nothing behind, not a header.
  const pixel_row row = pm_allocrow(image.columns);
  out.prepare();
  ppm_writeppminit(out, columns, static_cast<int>(image.rows), image.maxval);
  const std::span<rgb_pixel> pixels(row.get(), image.columns);
  // The one row allocated above is refilled for each r, so memory stays at one row whatever the
  // height.
  for (std::size_t r = 0; r < image.rows; ++r) {
    image.fill_row(r, pixels);
    ppm_writeppmrow(out, row.get(), columns, image.maxval);
  }
}

}  // namespace

void write_image(pm_output& out, image_format format, const image_source& image, std::size_t box,
                 png_effort effort, image_workspace* workspace) {
  // Both sides must fit: with a box of 256, a 320 × 200 picture is scaled because 320 > 256, while
  // a box of 320 writes it as it is.
  const bool fits = image.columns <= box && image.rows <= box;
  if (fits) {
    if (format == image_format::png) {
      write_png(out, image, effort, workspace);
    } else {
      write_ppm(out, image);
    }
    return;
  }
  const std::optional<scaled_image> scaled =
      scale_down({image.columns, image.rows}, image.maxval, box, image.fill_row);
  if (!scaled) {
    pm_error("cannot scale a picture of " + std::to_string(image.columns) + "x" +
             std::to_string(image.rows) + " pixels down to " + std::to_string(box));
  }
  const image_size size = scaled->size;
  // The scaled image carries no fill_indexed_row, so a scaled PNG always goes through a row
  // encoder; the lambda refers to `scaled`, which lives until the write below has finished.
  const image_source smaller{
      size.columns, size.rows, scaled->maxval, [&](std::size_t r, std::span<rgb_pixel> row) {
        // The rows of both are size.columns long.
        std::copy_n(scaled->pixels.begin() + static_cast<std::ptrdiff_t>(r * size.columns),
                    size.columns, row.begin());
      }};
  if (format == image_format::png) {
    write_png(out, smaller, effort, workspace);
  } else {
    write_ppm(out, smaller);
  }
}
