// Every run decodes into a picture of its own, whatever the run before it
// left behind: a run gives the same output after another picture as alone,
// for inputs that leave parts of the screen and palettes unwritten, and for a
// blank picture after a busy one.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "tests/support/fixtures.h"

namespace {

using spc_writer::bytes;

std::string convert(const bytes& input) {
  const auto result = fixtures::convert_in_process(fixtures::as_string(input));
  return std::to_string(result.status) + "|" + result.err + "|" + result.out;
}

// Every colour number and palette entry set, so that stale data would show.
bytes busy_picture() {
  static spc_writer::picture p;
  std::mt19937 bits(3);
  for (std::size_t y = 0; y < spc_writer::kHeight; ++y) {
    for (std::size_t x = 0; x < spc_writer::kWidth; ++x) {
      p.set_colour_number(x, y, static_cast<std::uint8_t>(bits() % 16));
    }
  }
  for (auto& line : p.line_palettes) {
    for (auto& entry : line) entry = static_cast<std::uint16_t>(0x0111 + bits() % 0x666);
  }
  return spc_writer::write(p);
}

TEST(FreshTables, RunAfterAnotherPictureEqualsRunOnZeroedTables) {
  const bytes busy = busy_picture();
  bytes sparse_palettes = spc_writer::header(2, 0);
  sparse_palettes.insert(sparse_palettes.end(), {0x81, 0x00});  // 127 zero bytes
  for (int i = 0; i < 597; ++i)
    sparse_palettes.insert(sparse_palettes.end(), {0x00, 0x01, 0x07, 0x77});
  const struct {
    const char* name;
    bytes input;
  } cases[] = {
      {"a whole picture", busy},
      {"a picture cut in its bitmap", bytes(busy.begin(), busy.begin() + 5000)},
      {"a picture cut in its palettes", bytes(busy.begin(), busy.end() - 3000)},
      {"the header alone", spc_writer::header(0x7FFFFFFF, 0)},
      {"a short bitmap and one colour a palette", sparse_palettes},
      {"a blank picture", spc_writer::write(spc_writer::picture{})},
      {"an uncompressed picture", spc_writer::write_uncompressed(spc_writer::picture{})},
  };
  for (const auto& test : cases) {
    const std::string fresh = convert(test.input);
    convert(busy);
    EXPECT_EQ(convert(test.input), fresh) << test.name;
  }
}

}  // namespace
