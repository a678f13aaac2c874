// libFuzzer target for the library alone: any bytes decode, through the C++
// side and the C interface, into a picture or a status that says why not,
// and what comes out agrees with itself: both sides give the same status,
// form and outcome; the 8-bit rendering is the widening of the levels; and
// the picture written as an uncompressed file decodes back to itself.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "spectrum512/codec.h"
#include "spectrum512/spectrum512.h"

using namespace spectrum512;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

int status_of(decode_status status) {
  switch (status) {
    case decode_status::ok:
      return SPECTRUM512_OK;
    case decode_status::not_a_picture:
      return SPECTRUM512_NOT_A_PICTURE;
    case decode_status::out_of_memory:
      return SPECTRUM512_OUT_OF_MEMORY;
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const decoded_picture decoded = decode(std::span(data, size));
  spectrum512_picture* handle = nullptr;
  spectrum512_decode_info info{-1, -1};
  const int status = spectrum512_decode(data, size, &handle, &info);
  check(status == status_of(decoded.status));
  check((handle != nullptr) == (status == SPECTRUM512_OK));
  check((decoded.picture != nullptr) == (decoded.status == decode_status::ok));
  if (!decoded.picture) return 0;
  check(info.form == (decoded.form == picture_form::compressed ? SPECTRUM512_COMPRESSED
                                                               : SPECTRUM512_UNCOMPRESSED));
  check(info.outcome == static_cast<int>(decoded.outcome));
  // Only the compressed form can be cut short or disagree with its header.
  check(decoded.form == picture_form::compressed || decoded.outcome == decode_outcome::complete);

  const spectrum_picture& picture = *decoded.picture;
  for (const colour_reading reading : {colour_reading::st, colour_reading::ste}) {
    const std::uint32_t maxval = max_sample(reading);
    std::vector<std::uint8_t> rgb(SPECTRUM512_RGB_BYTES);
    check(spectrum512_render(handle,
                             reading == colour_reading::st ? SPECTRUM512_ST : SPECTRUM512_STE,
                             rgb.data(), rgb.size()) == SPECTRUM512_OK);
    std::array<rgb_pixel, kColumns> levels;
    for (std::size_t r = 0; r < kRows; ++r) {
      render_row(picture, reading, r, levels);
      for (std::size_t x = 0; x < kColumns; ++x) {
        const rgb_pixel& p = levels[x];
        check(p.red <= maxval && p.green <= maxval && p.blue <= maxval);
        // Scan line 0 holds no picture.
        check(r != 0 || (p.red == 0 && p.green == 0 && p.blue == 0));
        const std::uint8_t* sample = &rgb[r * kRowSamples + 3 * x];
        check(sample[0] == widen_level(p.red, maxval) &&
              sample[1] == widen_level(p.green, maxval) &&
              sample[2] == widen_level(p.blue, maxval));
      }
    }
  }
  spectrum512_free(handle);

  const std::vector<std::uint8_t> file = write_picture(picture, picture_form::uncompressed);
  const decoded_picture again = decode(file);
  check(again.status == decode_status::ok && again.form == picture_form::uncompressed);
  check(again.picture->screen_bytes() == picture.screen_bytes());
  for (std::size_t r = 1; r < kRows; ++r) {
    check(again.picture->line_palettes[r] == picture.line_palettes[r]);
  }
  return 0;
}
