/*
 * Checks the caller's RGB buffer and its dimensions, fits the image onto a screen-sized buffer
 * with fit_image, and encodes that buffer with encode_screen into a picture via picture_of. Every
 * failure comes back as a status rather than an exception: a bad shape or short buffer gives
 * not_an_image, a size over the limit gives too_large, and any std::bad_alloc gives out_of_memory
 * with the picture reset.
 */
#include <new>
#include <vector>

#include "spectrum512/codec.h"

namespace spectrum512 {

encoded_picture encode(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                       std::size_t stride, const encode_options& options, fit_mode fit) noexcept {
  encoded_picture result;
  constexpr std::size_t kRgb = 3;
  // A row narrower than width pixels is refused: stride 959 with width 320 gives 319 whole pixels.
  if (width == 0 || height == 0 || stride / kRgb < width) {
    result.status = encode_status::not_an_image;
    return result;
  }
  if (width > kLargestFittedImage || height > kLargestFittedImage ||
      width * height > kLargestFittedImage) {
    result.status = encode_status::too_large;
    return result;
  }
  // The last row needs only its own pixels, not a whole stride.
  const std::size_t row_bytes = width * kRgb;
  // For example, height 2, stride 1000 and width 320 need 1000 + 960 = 1960 bytes.
  if (rgb.size() < (height - 1) * stride + row_bytes) {
    result.status = encode_status::not_an_image;
    return result;
  }
  try {
    // Fitted from the caller's rows where they are: no copy of the image.
    std::vector<std::uint8_t> screen(kEncodeSamples);
    const fit_status fitted =
        fit_image(rgb, width, height, stride, fit, std::span<std::uint8_t, kEncodeSamples>(screen));
    if (fitted != fit_status::ok) {
      result.status =
          fitted == fit_status::too_large ? encode_status::too_large : encode_status::not_an_image;
      return result;
    }
    const auto encoded = std::make_unique<encoded_screen>(
        encode_screen(std::span<const std::uint8_t, kEncodeSamples>(screen), options));
    result.picture = picture_of(*encoded);
  } catch (const std::bad_alloc&) {
    result.picture.reset();
    result.status = encode_status::out_of_memory;
  }
  return result;
}

}  // namespace spectrum512
