// The uncompressed form: told apart from the compressed one by its content.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/reference.h"

namespace {

using fixtures::as_string;
using fixtures::convert_in_process;

// Equals 32,000 screen bytes plus 199 lines × 48 entries × 2 bytes (19,104).
constexpr std::size_t kUncompressedBytes = 51104;

TEST(Uncompressed, IsRecognisedByItsLengthAndTheCompressedFormByItsSignature) {
  const std::string file = as_string(spc_writer::write_uncompressed(fixtures::random_picture(5)));
  std::string signed_file = file;
  // The compressed signature at the start keeps the exact length but makes the content read as the
  // compressed form.
  signed_file[0] = 'S';
  signed_file[1] = 'P';
  struct Case {
    const char* name;
    std::string input;
    bool recognised;
  };
  // Without the signature, only the exact length is recognised; one byte short or over, double
  // length and empty are not.
  const Case cases[] = {
      {"one byte short", file.substr(0, kUncompressedBytes - 1), false},
      {"one byte over", file + "x", false},
      {"far over", file + file, false},
      {"empty", "", false},
      {"exact length", file, true},
      {"exact length starting with SP reads as compressed", signed_file, true},
      {"a compressed picture of the exact length", signed_file.substr(0, 2) + file.substr(2), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = convert_in_process(c.input);
    const auto expected = reference::convert(c.input);
    // The reference must give a result for every input, and its recognition must match the case's
    // before the two outputs are compared.
    ASSERT_TRUE(expected.has_value());
    ASSERT_EQ(expected->recognised, c.recognised);
    EXPECT_TRUE(fixtures::matches_reference(result, *expected));
  }
}

}  // namespace
