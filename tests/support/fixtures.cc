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

std::string expected_image(const spc_writer::bytes& file, reference::reading how) {
  const auto outcome = reference::convert(as_string(file), 1'000'000, how);
  EXPECT_TRUE(outcome.has_value() && outcome->recognised);
  return outcome ? outcome->image : std::string();
}

std::string expected_image(const spc_writer::picture& p) {
  return expected_image(spc_writer::write(p));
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
  const std::string err =
      !expected.recognised ? "spcconv: standard input: not a Spectrum picture\n"
      : expected.ended_early
          ? "spcconv: warning: standard input ends early; the picture is incomplete\n"
      : !expected.bitmap_matches_header
          ? "spcconv: warning: standard input: its bitmap does not match its header; the "
            "picture may be damaged or of another kind\n"
          : "";
  if (result.status != status || result.err != err) {
    return ::testing::AssertionFailure()
           << "status " << result.status << " and report '" << result.err << "' where " << status
           << " and '" << err << "' were expected";
  }
  return same_bytes(result.out, expected.image);
}

}  // namespace fixtures
