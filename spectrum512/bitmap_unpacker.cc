#include "spectrum512/bitmap_unpacker.h"

#include <algorithm>
#include <array>
#include <limits>

namespace spectrum512 {

void store_unpacked_byte(screen_span screen, std::uint64_t n, std::uint8_t b) {
  const std::uint64_t position = unpacked_position(n);
  if (position < kScreenBytes) screen[position] = b;
}

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Stepping j words back in a bitplane and one plane forward moves 31,838
// places back in the unpacked stream and lands on the same screen byte.
constexpr std::uint64_t kSamePositionStride = 4 * kBitplaneBytes - 2;

// Whether some n in [first, last) lands on screen byte `position`.
//
// A position p at or past 160 is 160 + 2e + bit with e = 4j + q, where j is
// the word within a bitplane and q the bitplane term; the n that land on it
// are e·7960 + bit − 31838·j for j from 0 to e div 4 (q stays ≥ 0).
bool range_reaches(std::uint64_t position, std::uint64_t first, std::uint64_t last) {
  const std::uint64_t offset = position - kBytesPerRow;
  const std::uint64_t e = offset / 2;
  const std::uint64_t top = e * kBitplaneBytes + offset % 2;  // the n for j = 0
  if (top < first) return false;
  const std::uint64_t j_high = std::min(e / 4, (top - first) / kSamePositionStride);
  const std::uint64_t j_low =
      top < last ? 0 : (top - last + kSamePositionStride) / kSamePositionStride;
  return j_low <= j_high;
}

}  // namespace

void fill_unpacked_range(screen_span screen, std::uint64_t first, std::uint64_t count,
                         std::uint8_t value) {
  const std::uint64_t last = std::min(saturating_add(first, count), kUnpackedReach);
  if (first >= last) return;
  if (last - first <= kScreenBytes) {
    for (std::uint64_t n = first; n < last; ++n) store_unpacked_byte(screen, n, value);
    return;
  }
  for (std::uint64_t position = kBytesPerRow; position < kScreenBytes; ++position) {
    if (range_reaches(position, first, last)) screen[position] = value;
  }
}

namespace {

// A header byte from 0x00 to 0x7F starts a literal of h + 1 bytes; one from
// 0x80 to 0xFF, taken as a signed h, a repeat of one byte 2 − h times.
constexpr int kLiteralLimit = 0x80;
constexpr std::uint8_t kEndByte = 0xFF;  // what getc's end of input is, cut to a byte

}  // namespace

bitmap_extent unpack_bitmap(memory_reader& input, std::int32_t bitmap_size,
                            spectrum_picture& picture) {
  spectrum_picture::screen_writer writer(picture);
  const screen_span screen = writer.bytes();
  const std::int64_t size = bitmap_size;
  std::int64_t consumed = 0;
  std::int64_t last_record_end = 0;
  // Each record counts at least two input bytes and unpacks at most 130, and
  // fewer than 2^31 + 128 bytes are counted, so n stays far below 2^64.
  std::uint64_t n = 0;
  while (consumed < size) {
    const int header = input.getc();
    if (header == memory_reader::kEnd) {
      // Past the end every byte reads as 0xFF, so each remaining record is a
      // repeat of three 0xFF that counts a header and a data byte; a last lone
      // header byte has no effect. Apply them all at once.
      const auto records = static_cast<std::uint64_t>((size - consumed) / 2);
      fill_unpacked_range(screen, n, 3 * records, kEndByte);
      n = saturating_add(n, 3 * records);
      break;
    }
    ++consumed;
    if (consumed >= size) break;  // a last header byte is counted, its record never read
    if (header < kLiteralLimit) {
      // A literal is read whole, even past bitmap_size; bytes past the end
      // of input read as 0xFF.
      const auto count = static_cast<std::size_t>(header) + 1;  // at most kLongestLiteral
      std::array<std::uint8_t, kLongestLiteral> bytes;
      bytes.fill(kEndByte);
      input.read(bytes.data(), count);
      consumed += static_cast<std::int64_t>(count);
      for (std::size_t i = 0; i < count; ++i) store_unpacked_byte(screen, n++, bytes[i]);
    } else {
      const int byte = input.getc();
      ++consumed;
      const auto value = byte == memory_reader::kEnd ? kEndByte : static_cast<std::uint8_t>(byte);
      const auto count = static_cast<std::uint64_t>(2 * kLiteralLimit + 2 - header);
      for (std::uint64_t i = 0; i < count; ++i) store_unpacked_byte(screen, n++, value);
    }
    last_record_end = consumed;
  }
  return {n, last_record_end};
}

}  // namespace spectrum512
