/*
 * Builds test pictures and checks the library's decoder and the whole program against the
 * reference converter. decode_file renders the library's decode into the raw PPM layout that the
 * reference writes. decodes_as_reference then compares status, then form and outcome, then pixels,
 * and stops at the first mismatch. matches_reference works out the expected exit status and
 * standard-error text from the reference's outcome before it compares output, and every byte
 * comparison goes through same_bytes.
 */
#include "tests/support/fixtures.h"

#include <array>
#include <random>
#include <span>
#include <utility>

using namespace spectrum512;

namespace fixtures {

spc_writer::picture random_picture(std::uint32_t seed) {
  // The engine is seeded, so one seed always gives the same picture; pixels draw before palettes,
  // so reordering these loops changes every seeded picture.
  std::mt19937 random(seed);
  spc_writer::picture p;
  for (std::size_t y = 0; y < spc_writer::kHeight; ++y) {
    for (std::size_t x = 0; x < spc_writer::kWidth; ++x) {
      // Masking with 15 keeps four bits, which gives colour numbers from 0 to 15.
      p.set_colour_number(x, y, static_cast<std::uint8_t>(random() & 15U));
    }
  }
  for (auto& line : p.line_palettes) {
    for (auto& word : line) word = static_cast<std::uint16_t>(random());
  }
  return p;
}

std::string expected_image(const spc_writer::bytes& file, reference::reading how) {
  const auto outcome = reference::convert(as_string(file), 1'000'000, how);
  // EXPECT_TRUE records a failure without stopping the test, and the empty string returned below
  // makes the caller's comparison fail as well.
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
  // at stops at the first index that differs, or at the shorter length when one string is a prefix
  // of the other: "abc" against "abd" gives 2, and "ab" against "abc" also gives 2.
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first differing at byte " << at;
}

decoded_file decode_file(std::string_view file, colour_reading reading) {
  const decoded_picture decoded =
      decode(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  decoded_file result{decoded.status, decoded.form, decoded.outcome, {}};
  // Status, form and outcome are reported even without a picture; the image stays empty.
  if (!decoded.picture) return result;
  // The PPM maxval follows the reading, 7 for st and 15 for ste, and each sample is written as one
  // byte.
  result.image = reading == colour_reading::st ? "P6\n320 200\n7\n" : "P6\n320 200\n15\n";
  std::array<rgb_pixel, kColumns> row;
  for (std::size_t r = 0; r < kRows; ++r) {
    render_row(*decoded.picture, reading, r, row);
    for (const rgb_pixel& pixel : row) {
      for (const std::uint32_t sample : {pixel.red, pixel.green, pixel.blue}) {
        result.image.push_back(static_cast<char>(sample));
      }
    }
  }
  return result;
}

::testing::AssertionResult decodes_as_reference(std::string_view file, reference::reading how) {
  const auto expected = reference::convert(file, 1'000'000, how);
  if (!expected) return ::testing::AssertionFailure() << "the reference cannot follow this claim";
  const decoded_file got =
      decode_file(file, how == reference::reading::st ? colour_reading::st : colour_reading::ste);
  // Unrecognised input must come back as not_a_picture, and then only the status is compared.
  const decode_status status =
      expected->recognised ? decode_status::ok : decode_status::not_a_picture;
  if (got.status != status) {
    return ::testing::AssertionFailure() << "status " << static_cast<int>(got.status) << " where "
                                         << static_cast<int>(status) << " was expected";
  }
  if (!expected->recognised) return ::testing::AssertionSuccess();
  const picture_form form =
      expected->uncompressed ? picture_form::uncompressed : picture_form::compressed;
  // When the reference reports both, ended_early takes precedence over a bitmap mismatch.
  const decode_outcome outcome = expected->ended_early ? decode_outcome::ended_early
                                 : !expected->bitmap_matches_header
                                     ? decode_outcome::bitmap_mismatch
                                     : decode_outcome::complete;
  if (got.form != form || got.outcome != outcome) {
    return ::testing::AssertionFailure()
           << "form " << static_cast<int>(got.form) << " and outcome "
           << static_cast<int>(got.outcome) << " where " << static_cast<int>(form) << " and "
           << static_cast<int>(outcome) << " were expected";
  }
  return same_bytes(got.image, expected->image);
}

run_result convert_in_process(const std::string& input, std::vector<std::string> args) {
  return in_process::run(std::string_view(input), std::move(args));
}

::testing::AssertionResult matches_reference(const run_result& result,
                                             const reference::outcome& expected) {
  // A recognised input exits with 0 even when a warning is given; anything else exits with 1.
  const int status = expected.recognised ? 0 : 1;
  // The precedence matches decodes_as_reference: not a picture, then ended early, then bitmap
  // mismatch; a complete picture expects nothing on standard error.
  const std::string err =
      !expected.recognised
          ? "spcconv: standard input: not a Spectrum picture, nor a PNG, PPM or PGM image\n"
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
