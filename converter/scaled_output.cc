/*
 * Reads the --size value into a box side and writes a picture scaled to fit that box. box_side
 * accepts digits only, capping the value at the unscaled size. write_scaled renders rows through
 * scale_down, then either encodes the whole scaled image as PNG or writes it row by row as PPM.
 */
#include "converter/scaled_output.h"

#include <algorithm>
#include <optional>
#include <string>

#include "converter/scaling.h"
#include "png_output/png_writer.h"

std::size_t box_side(const char* text, std::size_t unscaled, std::string_view program_name,
                     std::string_view synopsis) {
  if (text == nullptr) return unscaled;
  const std::string_view digits(text);
  // An empty value is not whole, so an empty --size is a usage error.
  bool whole = !digits.empty();
  std::size_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      whole = false;
      break;
    }
    // Held at `unscaled`, which every larger value means too, so that no
    // number of digits can wrap it.
    value = std::min(value * 10 + static_cast<std::size_t>(c - '0'), unscaled);
  }
  // A value such as 8 is refused; large values were already capped, so they pass.
  if (!whole || value < kSmallestBox) {
    pm_usage(program_name, synopsis,
             "invalid size " + pm_quote(digits) + ": use a whole number from " +
                 std::to_string(kSmallestBox) + " up");
  }
  return value;
}

void write_scaled(pm_output& out, bool png, std::size_t columns, std::size_t rows,
                  std::uint32_t maxval, std::size_t box,
                  const std::function<void(std::size_t, std::span<rgb_pixel>)>& fill_row) {
  const std::optional<scaled_image> image = scale_down({columns, rows}, maxval, box, fill_row);
  if (!image)
    pm_error("cannot scale a picture of " + std::to_string(columns) + "x" + std::to_string(rows) +
             " pixels down to " + std::to_string(box));
  const image_size size = image->size;
  if (png) {
    // The PNG is built whole in memory before any byte of it is written.
    std::string file;
    try {
      file = png_encode(
          size.columns, size.rows, image->maxval, [&](std::size_t r, std::span<rgb_pixel> row) {
            // The encoder's rows are size.columns long, the image's rows too.
            std::copy_n(image->pixels.begin() + static_cast<std::ptrdiff_t>(r * size.columns),
                        size.columns, row.begin());
          });
    } catch (const png_write_error& failure) {
      pm_error(failure.what());
    }
    out.write(file);
    return;
  }
  // A scaled image is never larger than the picture, whose sides fit an int.
  const auto ppm_columns = static_cast<int>(size.columns);
  ppm_writeppminit(out, ppm_columns, static_cast<int>(size.rows), image->maxval);
  for (std::size_t r = 0; r < size.rows; ++r) {
    ppm_writeppmrow(out, &image->pixels[r * size.columns], ppm_columns, image->maxval);
  }
}
