// Pictures for tests, the image the colour rule makes of them, and a way to
// run a whole conversion in-process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "spectrum512/codec.h"
#include "tests/support/in_process.h"
#include "tests/support/reference.h"
#include "tests/support/spc_writer.h"

namespace fixtures {

inline constexpr std::size_t kImageBytes = 192013;
inline constexpr std::string_view kPpmHeader = "P6\n320 200\n7\n";

// Random colour numbers everywhere and random colour words (all 16 bits, so
// the ignored bits are exercised too) in every palette entry.
spc_writer::picture random_picture(std::uint32_t seed);

// The PPM image of a file as the reference converter makes it, pixel by
// pixel from the format's rules; the file must be a picture.
std::string expected_image(const spc_writer::bytes& file,
                           reference::reading how = reference::reading::st);
// The same for the compressed file of a picture.
std::string expected_image(const spc_writer::picture& p);

std::string as_string(const spc_writer::bytes& bytes);

// Whether two images (or any long byte strings) are equal; on failure, says
// where they first differ instead of printing them whole.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected);

// A file as the library decodes it, rendered in `reading` into a raw PPM
// of the picture's own levels, as the reference converter writes it; the
// image is empty when there is no picture.
struct decoded_file {
  spectrum512::decode_status status;
  spectrum512::picture_form form;
  spectrum512::decode_outcome outcome;
  std::string image;
};
decoded_file decode_file(std::string_view file,
                         spectrum512::colour_reading reading = spectrum512::colour_reading::st);

// Whether the library decodes `file` as the reference converter says: the
// same picture or none, the same form, the same outcome, the same pixels.
::testing::AssertionResult decodes_as_reference(std::string_view file,
                                                reference::reading how = reference::reading::st);

using run_result = in_process::run_result;

// A whole run on `input` as standard input, with `args` after the program name.
run_result convert_in_process(const std::string& input, std::vector<std::string> args = {});

// Whether a run of `input` ended as the plain conversion of the same input
// says: the image and, for input cut short, the warning; or, for input that
// is not a picture, the report and nothing on standard output.
::testing::AssertionResult matches_reference(const run_result& result,
                                             const reference::outcome& expected);

}  // namespace fixtures
