// libFuzzer target: whole conversions of the input bytes, read as standard
// input, in-process, to PPM and to PNG. Whatever the bytes, a run either
// succeeds with a whole image or fails with status 1, a message and no image;
// both formats agree on which. The PPM run is made again with the bytes
// arriving through a descriptor in pieces, so that the input buffer refills
// inside headers, literals and palettes; it must give the same.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "converter/image_reader.h"
#include "tests/support/in_process.h"

using namespace spectrum512;

namespace {

constexpr std::size_t kImageBytes = 192013;  // "P6\n320 200\n7\n" and 320 × 200 × 3 samples
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

using outcome = in_process::run_result;

outcome convert(std::span<const std::uint8_t> bytes, bool png) {
  return in_process::run(bytes,
                         png ? std::vector<std::string>{"--png"} : std::vector<std::string>{});
}

// The bytes read through a descriptor whose reads return at most `piece`
// bytes each, the image written through one that takes everything.
outcome through_descriptors(std::span<const std::uint8_t> bytes, std::size_t piece) {
  std::size_t at = 0;
  std::string written;
  pm_system_calls calls = pm_real_system_calls();
  calls.read = [&](int, void* into, std::size_t count) -> ssize_t {
    const std::size_t n = std::min({count, piece, bytes.size() - at});
    std::memcpy(into, bytes.data() + at, n);
    at += n;
    return static_cast<ssize_t>(n);
  };
  calls.write = [&](int, const void* from, std::size_t count) -> ssize_t {
    written.append(static_cast<const char*>(from), count);
    return static_cast<ssize_t>(count);
  };
  calls.close = [](int) { return 0; };
  calls.seek = [](int, off_t, int) -> off_t {
    errno = ESPIPE;
    return -1;
  };
  outcome result = in_process::run_on_descriptors(calls);
  result.out = std::move(written);
  return result;
}

bool clean_failure(const outcome& result) {
  return result.status == 1 && result.out.empty() && !result.err.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // Images are encoded, which takes the encoder's second; fuzz_images
  // covers their readers.
  byte_source look(bytes);
  if (sniff_image(look) != image_kind::none) return 0;
  const outcome ppm = convert(bytes, false);
  const bool whole_image = ppm.status == 0 && ppm.out.size() == kImageBytes;
  if (!whole_image && !clean_failure(ppm)) std::abort();

  // Piece sizes from 1 to 4,099 bytes, chosen by the input's length.
  constexpr std::size_t kLargestPiece = 4099;
  const outcome pieces = through_descriptors(bytes, 1 + size % kLargestPiece);
  if (pieces.status != ppm.status || pieces.err != ppm.err || pieces.out != ppm.out) std::abort();

  const outcome png = convert(bytes, true);
  const bool whole_png = png.status == 0 && png.out.starts_with(kPngSignature);
  if (whole_image != whole_png || (!whole_png && !clean_failure(png)) || png.err != ppm.err) {
    std::abort();
  }
  return 0;
}
