// The command line's byte source: bytes in memory or chunks of a stream,
// read a byte or many at a time, and bytes looked at and put back, which
// come again before the rest, also across the chunks of a stream; and the
// library's own reader of bytes in memory.
#include "portable_map/byte_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spectrum512/memory_reader.h"

namespace {

// A stream that hands over its bytes `piece` at a time.
class chunked final : public byte_source {
 public:
  chunked(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  std::size_t held() const { return unused(); }

 private:
  std::span<const std::uint8_t> more() override {
    const std::size_t n = std::min(piece_, bytes_.size() - at_);
    const auto* start = reinterpret_cast<const std::uint8_t*>(bytes_.data()) + at_;
    at_ += n;
    return {start, n};
  }

  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

std::string rest_of(byte_source& source) {
  std::string rest;
  for (int c = source.getc(); c != byte_source::kEnd; c = source.getc()) {
    rest.push_back(static_cast<char>(c));
  }
  return rest;
}

TEST(ByteSource, BytesPutBackComeAgainBeforeTheRest) {
  const std::string text = "0123456789abcdefghij";
  // Pieces of 1, 3, 8 and 100 bytes: reading 8 leaves 0, 1, 0 and 12 of the
  // last piece, which the source holds with the 8 put back.
  const std::pair<std::size_t, std::size_t> pieces[] = {{1, 8}, {3, 9}, {8, 8}, {100, 20}};
  for (const auto& [piece, held] : pieces) {
    SCOPED_TRACE(piece);
    chunked source(text, piece);
    std::array<std::uint8_t, 8> start{};
    ASSERT_EQ(source.read(start.data(), start.size()), 8U);
    source.unread(start);
    EXPECT_EQ(source.held(), held);
    EXPECT_EQ(rest_of(source), text);
  }
  // Looking at a file shorter than what is looked for is no reading past it.
  chunked short_source("SP", 1);
  std::array<std::uint8_t, 8> start{};
  const std::size_t got = short_source.read(start.data(), start.size());
  EXPECT_TRUE(short_source.ended_early());
  short_source.unread(std::span(start).first(got));
  EXPECT_FALSE(short_source.ended_early());
  EXPECT_EQ(short_source.getc(), 'S');
  EXPECT_EQ(short_source.getc(), 'P');
  EXPECT_FALSE(short_source.ended_early());
  EXPECT_EQ(short_source.getc(), byte_source::kEnd);
  EXPECT_TRUE(short_source.ended_early());
}

// The library's reads of the format's big-endian values.
TEST(MemoryReader, BigEndianReadsMostSignificantByteFirstAndZeroWhenCutShort) {
  const std::uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFE, 0xAB, 0xCD, 0xEF};
  spectrum512::memory_reader input(data);
  std::int32_t value = 99;
  EXPECT_TRUE(spectrum512::read_big32(input, &value));
  EXPECT_EQ(value, 0x12345678);
  EXPECT_TRUE(spectrum512::read_big32(input, &value));
  EXPECT_EQ(value, -2);
  std::uint16_t word = 99;
  EXPECT_TRUE(spectrum512::read_big16(input, &word));
  EXPECT_EQ(word, 0xABCD);
  EXPECT_FALSE(input.ended_early());
  EXPECT_FALSE(spectrum512::read_big16(input, &word));  // one byte left
  EXPECT_EQ(word, 0);
  EXPECT_TRUE(input.ended_early());
  value = 99;
  EXPECT_FALSE(spectrum512::read_big32(input, &value));
  EXPECT_EQ(value, 0);
}

}  // namespace
