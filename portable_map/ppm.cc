/*
 * Writes raw PPM images with one byte a sample: a header, then each row packed into blocks claimed
 * from the output's buffer. Each call checks the maximum value first, so an out-of-range one ends
 * the run before anything is written.
 */
#include "portable_map/ppm.h"

#include <algorithm>
#include <new>
#include <span>
#include <string>

#include "portable_map/reports.h"

using namespace spectrum512;

namespace {

// Pixels per block: a block of three one-byte samples a pixel fits the buffer.
constexpr std::size_t kPixelsPerBlock = 4096;
static_assert(kPixelsPerBlock * 3 <= pm_output::kBufferBytes);

void check_maxval(std::uint32_t maxval) {
  // Zero and anything above 255 are refused.
  if (maxval == 0 || maxval > kLargestPpmMaxval) {
    pm_error("cannot write a PPM of maximum value " + std::to_string(maxval) +
             ": it must be 1 to 255");
  }
}

}  // namespace

pixel_row pm_allocrow(std::size_t columns) {
  // The () zeroes every sample of the new row.
  pixel_row row(new (std::nothrow) rgb_pixel[columns]());
  if (!row) pm_error("out of memory");
  return row;
}

void ppm_writeppminit(pm_output& stream, int columns, int rows, std::uint32_t maxval) {
  check_maxval(maxval);
  std::string header = "P6\n";
  header.append(std::to_string(columns))
      .append(" ")
      .append(std::to_string(rows))
      .append("\n")
      .append(std::to_string(maxval))
      .append("\n");
  stream.write(header);
}

void ppm_writeppmrow(pm_output& stream, const rgb_pixel* row, int columns, std::uint32_t maxval) {
  check_maxval(maxval);
  const auto count = static_cast<std::size_t>(std::max(columns, 0));
  // At most 4096 pixels a block: 5000 columns give 4096, then 904.
  for (std::size_t done = 0; done < count;) {
    const std::size_t block = std::min(kPixelsPerBlock, count - done);
    const std::span<std::uint8_t> out = stream.claim(block * 3);
    std::size_t at = 0;
    for (std::size_t i = done; i < done + block; ++i) {
      // Samples never exceed maxval, which check_maxval keeps within a byte.
      for (const std::uint32_t sample : {row[i].red, row[i].green, row[i].blue}) {
        out[at++] = static_cast<std::uint8_t>(sample);
      }
    }
    done += block;
  }
}
