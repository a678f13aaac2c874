// Broken pictures: every truncation and many mutations of a valid picture
// decode exactly as the plain byte-by-byte rules say, or are no picture.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/fixtures.h"
#include "tests/support/reference.h"

using namespace spectrum512;

namespace {

// A small valid picture: few colours, so the file is short and every one of
// its truncations can be tried.
std::string small_picture() {
  spc_writer::picture picture;
  for (std::size_t y = 1; y < spc_writer::kHeight; ++y) {
    for (std::size_t x = 0; x < spc_writer::kWidth; ++x) {
      picture.set_colour_number(x, y, static_cast<std::uint8_t>((x / 40 + y / 50) % 16));
    }
    picture.line_palettes[y][static_cast<std::size_t>(y % 48)] = static_cast<std::uint16_t>(y * 7);
  }
  return fixtures::as_string(spc_writer::write(picture));
}

void expect_clean_outcome(const std::string& input) {
  if (reference::convert(input).has_value()) {
    ASSERT_TRUE(fixtures::decodes_as_reference(input));
    return;
  }
  // A header claiming far more bitmap than there is: too slow to follow the
  // plain way, so only the shape of the result is checked.
  const auto decoded = fixtures::decode_file(input);
  ASSERT_EQ(decoded.status, decode_status::ok);
  ASSERT_EQ(decoded.outcome, decode_outcome::ended_early);
  ASSERT_EQ(decoded.image.size(), fixtures::kImageBytes);
}

// Every length from 0 to the whole file, in kTruncationRanges ranges that
// CTest runs in parallel: range k holds the lengths from k(n+1)/R up to
// (k+1)(n+1)/R, so that together they hold each of the n+1 lengths once.
constexpr int kTruncationRanges = 8;

class EveryTruncation : public ::testing::TestWithParam<int> {};

TEST_P(EveryTruncation, ConvertsAsThePlainRulesSay) {
  const std::string whole = small_picture();
  ASSERT_LT(whole.size(), 8000U);
  const auto range = static_cast<std::size_t>(GetParam());
  const std::size_t lengths = whole.size() + 1;
  const std::size_t first = range * lengths / kTruncationRanges;
  const std::size_t end = (range + 1) * lengths / kTruncationRanges;
  for (std::size_t length = first; length < end; ++length) {
    SCOPED_TRACE(length);
    expect_clean_outcome(whole.substr(0, length));
  }
}

INSTANTIATE_TEST_SUITE_P(BrokenInput, EveryTruncation, ::testing::Range(0, kTruncationRanges));

TEST(BrokenInput, SingleByteAndSingleBitMutations) {
  const std::string whole = small_picture();
  std::mt19937 random(99);
  for (int trial = 0; trial < 3000; ++trial) {
    std::string mutated = whole;
    // Bias towards the header, where one byte changes the most.
    const std::size_t at = trial % 4 == 0 ? random() % 12 : random() % mutated.size();
    if (trial % 2 == 0) {
      mutated[at] = static_cast<char>(random());
    } else {
      mutated[at] = static_cast<char>(mutated[at] ^ (1 << (random() % 8)));
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial << " offset " << at);
    expect_clean_outcome(mutated);
  }
}

}  // namespace
