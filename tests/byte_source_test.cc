// The byte source the decoder reads: bytes in memory or chunks of a stream,
// read a byte or many at a time, and bytes looked at and put back, which
// come again before the rest, also across the chunks of a stream.
#include "spectrum512/byte_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace spectrum512;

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

TEST(ByteSource, BigEndianReadsStoreZeroWhenCutShort) {
  const std::vector<std::uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFE, 0x01};
  byte_source source(bytes);
  std::int32_t value = 7;
  EXPECT_EQ(pm_readbiglong(source, &value), 0);
  EXPECT_EQ(value, 0x12345678);
  std::uint16_t word = 7;
  EXPECT_EQ(pm_readbigshort(source, &word), 0);
  EXPECT_EQ(word, 0xFFFE);
  EXPECT_EQ(pm_readbigshort(source, &word), -1);
  EXPECT_EQ(word, 0);
}

}  // namespace
