// libFuzzer target: whole conversions of the input bytes, read as standard
// input, in-process, to PPM and to PNG. Whatever the bytes, a run either
// succeeds with a whole image or fails with status 1, a message and no image;
// both formats agree on which.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "tests/support/in_process.h"

namespace {

constexpr std::size_t kImageBytes = 192013;  // "P6\n320 200\n7\n" and 320 × 200 × 3 samples
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

using outcome = in_process::run_result;

outcome convert(std::span<const std::uint8_t> bytes, bool png) {
  return in_process::run(bytes,
                         png ? std::vector<std::string>{"--png"} : std::vector<std::string>{});
}

bool clean_failure(const outcome& result) {
  return result.status == 1 && result.out.empty() && !result.err.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const outcome ppm = convert(bytes, false);
  const bool whole_image = ppm.status == 0 && ppm.out.size() == kImageBytes;
  if (!whole_image && !clean_failure(ppm)) std::abort();

  const outcome png = convert(bytes, true);
  const bool whole_png = png.status == 0 && png.out.starts_with(kPngSignature);
  if (whole_image != whole_png || (!whole_png && !clean_failure(png)) || png.err != ppm.err) {
    std::abort();
  }
  return 0;
}
