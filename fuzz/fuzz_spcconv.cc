// libFuzzer target: one whole conversion of the input bytes, read as
// standard input, in-process. Whatever the bytes, a run either succeeds with
// a whole image or fails with status 1, a message and no image.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "converter/conversion.h"

namespace {
constexpr std::size_t kImageBytes = 192013;  // "P6\n320 200\n7\n" and 320 × 200 × 3 samples
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::string out;
  static std::string err;
  out.clear();
  err.clear();
  pm_input in(std::span<const std::uint8_t>(data, size));
  pm_output standard_output(out);
  pm_output standard_error(err);
  char name[] = "spcconv";
  char* argv[] = {name, nullptr};
  const int status = spcconv_main(1, argv, {&in, &standard_output, &standard_error});
  const bool whole_image = status == 0 && out.size() == kImageBytes;
  const bool clean_failure = status == 1 && out.empty() && !err.empty();
  if (!whole_image && !clean_failure) std::abort();
  return 0;
}
