// What a run says of the picture it converts: the one warning a damaged or
// cut picture gets, which --strict turns into a failure with nothing
// written, and a padded section that is neither.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/fixtures.h"

namespace {

using fixtures::as_string;
using fixtures::convert_in_process;

constexpr std::string_view kMismatch =
    "standard input: its bitmap does not match its header; the picture may be damaged or of "
    "another kind";
constexpr std::string_view kEndsEarly = "standard input ends early; the picture is incomplete";

TEST(Warnings, OneAWarningAndStrictMakesItAFailure) {
  const auto picture = fixtures::random_picture(21);
  const auto planes = spc_writer::bitplanes(picture);
  const auto palettes = spc_writer::palette_section(picture);
  const auto exact = spc_writer::compress(planes);
  const auto short_section = spc_writer::compress(std::span(planes).first(planes.size() - 1));
  // A section of 493 bytes (244 repeats of 130 zeros, 118 zeros repeated
  // and a literal of two) padded to an even bitmap_size, as a demo's title
  // screen is: a real picture, complete.
  spc_writer::bytes padded;
  for (int i = 0; i < 244; ++i) padded.insert(padded.end(), {0x80, 0x00});
  padded.insert(padded.end(), {0x8C, 0x00, 0x01, 0x00, 0x00, 0x00});
  const std::string whole = as_string(spc_writer::file(exact, palettes));
  struct Case {
    const char* name;
    std::string file;
    std::string_view warning;
  };
  const Case cases[] = {
      {"complete", whole, ""},
      {"cut short", whole.substr(0, 5000), kEndsEarly},
      {"bitmap a byte short", as_string(spc_writer::file(short_section, palettes)), kMismatch},
      {"padded", as_string(spc_writer::file(padded, palettes)), ""},
      {"written by the library", as_string(spc_writer::write(picture)), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = convert_in_process(c.file);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err,
              c.warning.empty() ? "" : "spcconv: warning: " + std::string(c.warning) + "\n");
    EXPECT_EQ(result.out.size(), fixtures::kImageBytes);
    const auto strict = convert_in_process(c.file, {"--strict"});
    if (c.warning.empty()) {
      EXPECT_EQ(strict.status, 0);
      EXPECT_EQ(strict.err, "");
      EXPECT_EQ(strict.out, result.out);
    } else {
      EXPECT_EQ(strict.status, 1);
      EXPECT_EQ(strict.out, "");
      EXPECT_EQ(strict.err, "spcconv: " + std::string(c.warning) + "\n");
    }
  }
}

}  // namespace
