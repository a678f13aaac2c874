#include "tests/support/fixtures.h"

#include <random>
#include <utility>

namespace fixtures {

spc_writer::picture random_picture(std::uint32_t seed) {
  std::mt19937 random(seed);
  spc_writer::picture p;
  for (auto& line : p.colours) {
    for (auto& colour : line) colour = static_cast<std::uint8_t>(random() & 15U);
  }
  for (auto& line : p.palettes) {
    for (auto& word : line) word = static_cast<std::uint16_t>(random());
  }
  return p;
}

std::string expected_image(const spc_writer::picture& p) {
  std::string image(kPpmHeader);
  for (std::size_t y = 0; y < spc_writer::kHeight; ++y) {
    for (int x = 0; x < static_cast<int>(spc_writer::kWidth); ++x) {
      const int c = p.colours[y][static_cast<std::size_t>(x)];
      const int x1 = c % 2 == 0 ? 10 * c + 1 : 10 * c - 5;
      const int palette = x < x1 ? 0 : x < x1 + 160 ? 1 : 2;
      const std::uint16_t word =
          y == 0 || c == 15 ? 0 : p.palettes[y][static_cast<std::size_t>(16 * palette + c)];
      image.push_back(static_cast<char>((word >> 8) & 7));
      image.push_back(static_cast<char>((word >> 4) & 7));
      image.push_back(static_cast<char>(word & 7));
    }
  }
  return image;
}

std::string as_string(const spc_writer::bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first differing at byte " << at;
}

run_result convert_in_process(const std::string& input, std::vector<std::string> args) {
  return in_process::run(std::string_view(input), std::move(args));
}

::testing::AssertionResult matches_reference(const run_result& result,
                                             const reference::outcome& expected) {
  const int status = expected.recognised ? 0 : 1;
  const std::string err = !expected.recognised ? "spcconv: not a Spectrum picture\n"
                          : expected.ended_early
                              ? "spcconv: warning: input ends early; the picture is incomplete\n"
                              : "";
  if (result.status != status || result.err != err) {
    return ::testing::AssertionFailure()
           << "status " << result.status << " and report '" << result.err << "' where " << status
           << " and '" << err << "' were expected";
  }
  return same_bytes(result.out, expected.image);
}

}  // namespace fixtures
