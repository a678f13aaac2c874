// libFuzzer target for the readers of the images that are encoded: any
// bytes are a PNG, a PPM or PGM, or no image; an image read has the pixels
// its sides say and no more than the largest image allows, and whatever
// is refused is refused with a reason.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "converter/image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  byte_source input(std::span(data, size));
  const image_kind kind = sniff_image(input);
  if (kind == image_kind::none) return 0;
  const image_result result = read_image(input, kind);
  switch (result.status) {
    case image_status::ok:
      if (result.image.width == 0 || result.image.height == 0 ||
          result.image.width * result.image.height > kLargestImage ||
          result.image.rgb.size() != result.image.width * result.image.height * 3) {
        std::abort();
      }
      break;
    case image_status::too_large:
    case image_status::damaged:
      if (result.reason.empty() || !result.image.rgb.empty()) std::abort();
      break;
    case image_status::out_of_memory:
      break;
  }
  return 0;
}
