// Puts an image and the Spectrum picture encoded from it side by side, for
// the documentation: the source on the left, the picture as the program
// shows it on the right, with a gap of black between.
//
//   side_by_side SOURCE.png PICTURE.spc OUTPUT.png
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "converter/image_reader.h"
#include "png_output/png_writer.h"
#include "spectrum512/codec.h"

using namespace spectrum512;

namespace {

constexpr std::size_t kGap = 8;

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

int fail(const char* message) {
  std::fprintf(stderr, "side_by_side: %s\n", message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: side_by_side SOURCE.png PICTURE.spc OUTPUT.png");
  const std::vector<std::uint8_t> source_file = read_file(argv[1]);
  byte_source source_bytes(source_file);
  const image_result source = read_image(source_bytes, sniff_image(source_bytes));
  if (source.status != image_status::ok || source.image.width != kColumns ||
      source.image.height != kRows) {
    return fail("the source is no 320x200 image");
  }
  const decoded_picture picture = decode(read_file(argv[2]));
  if (picture.status != decode_status::ok) return fail("the picture does not decode");
  const colour_reading reading = default_reading(*picture.picture);
  const png_result both =
      png_encode(2 * kColumns + kGap, kRows, 255, [&](std::size_t r, std::span<rgb_pixel> row) {
        std::array<std::uint8_t, kRowSamples> shown{};
        render_row_rgb8(*picture.picture, reading, r, shown);
        const std::uint8_t* from = &source.image.rgb[r * kRowSamples];
        for (std::size_t x = 0; x < kColumns; ++x) {
          row[x] = {from[3 * x], from[3 * x + 1], from[3 * x + 2]};
          row[kColumns + kGap + x] = {shown[3 * x], shown[3 * x + 1], shown[3 * x + 2]};
        }
      });
  if (both.status != png_status::ok) return fail(both.reason.data());
  std::ofstream out(argv[3], std::ios::binary);
  out.write(both.file.data(), static_cast<std::streamsize>(both.file.size()));
  return out ? 0 : fail("cannot write the output");
}
