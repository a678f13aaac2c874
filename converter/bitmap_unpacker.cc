#include "converter/bitmap_unpacker.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>

#include "converter/conversion.h"

void store_unpacked_byte(std::uint64_t n, std::uint8_t b) {
  const std::uint64_t position = unpacked_position(n);
  if (position < kScreenBytes) screen_bytes[position] = b;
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

void fill_unpacked_range(std::uint64_t first, std::uint64_t count, std::uint8_t value) {
  const std::uint64_t last = std::min(saturating_add(first, count), kUnpackedReach);
  if (first >= last) return;
  if (last - first <= kScreenBytes) {
    for (std::uint64_t n = first; n < last; ++n) store_unpacked_byte(n, value);
    return;
  }
  for (std::uint64_t position = kBytesPerRow; position < kScreenBytes; ++position) {
    if (range_reaches(position, first, last)) screen_bytes[position] = value;
  }
}

namespace {

// The first 31,840 unpacked bytes, the four bitplanes in stream order. They
// land on distinct screen bytes, so they are collected here with block copies
// and interleaved into the screen in one pass, before any later byte (which
// may land on the same places) is stored.
std::array<std::uint8_t, kUnpackedBytes> planes;

class unpacked_stream {
 public:
  void literal(const std::uint8_t* bytes, std::size_t count) {
    const std::size_t staged = stage_room(count);
    if (staged > 0) std::memcpy(&planes[n_], bytes, staged);
    n_ += staged;
    if (staged == count) return;
    finish();
    for (std::size_t i = staged; i < count; ++i) store_unpacked_byte(n_++, bytes[i]);
  }

  void repeat(std::uint8_t value, std::uint64_t count) {
    const std::size_t staged = stage_room(count);
    if (staged > 0) std::memset(&planes[n_], value, staged);
    n_ += staged;
    if (staged == count) return;
    finish();
    fill_unpacked_range(n_, count - staged, value);
    n_ = saturating_add(n_, count - staged);
  }

  // Interleaves the staged bytes into the screen. Bytes that the stream
  // never reached are 0, as they are on a screen before any picture, so the
  // whole screen past scan line 0 is written: group j takes word j of each
  // plane in turn, the places that unpacked_position gives.
  void finish() {
    if (interleaved_) return;
    interleaved_ = true;
    const auto staged = static_cast<std::size_t>(std::min<std::uint64_t>(n_, kUnpackedBytes));
    std::fill(planes.begin() + static_cast<std::ptrdiff_t>(staged), planes.end(), std::uint8_t{0});
    std::uint8_t* group = &screen_bytes[kBytesPerRow];
    for (std::size_t word = 0; word < kBitplaneBytes / 2; ++word, group += 2 * kPlanes) {
      for (std::size_t plane = 0; plane < kPlanes; ++plane) {
        std::memcpy(group + 2 * plane, &planes[plane * kBitplaneBytes + 2 * word], 2);
      }
    }
  }

 private:
  // How many of the next `count` bytes still belong to the four bitplanes.
  std::size_t stage_room(std::uint64_t count) const {
    const std::uint64_t room = n_ < kUnpackedBytes ? kUnpackedBytes - n_ : 0;
    return static_cast<std::size_t>(std::min(count, room));
  }

  std::uint64_t n_ = 0;
  bool interleaved_ = false;
};

// A header byte from 0x00 to 0x7F starts a literal of h + 1 bytes; one from
// 0x80 to 0xFF, taken as a signed h, a repeat of one byte 2 − h times.
constexpr int kLiteralLimit = 0x80;
constexpr std::size_t kLongestLiteral = 128;
constexpr std::uint8_t kEndByte = 0xFF;  // what getc's end of input is, cut to a byte

}  // namespace

void unpack_bitmap(pm_input& input) {
  std::fill_n(screen_bytes.begin(), kBytesPerRow, std::uint8_t{0});
  const std::int64_t size = picture_header.bitmap_size;
  std::int64_t consumed = 0;
  unpacked_stream out;
  while (consumed < size) {
    const int header = input.getc();
    if (header == pm_input::kEnd) {
      // Past the end every byte reads as 0xFF, so each remaining record is a
      // repeat of three 0xFF that counts a header and a data byte; a last lone
      // header byte has no effect. Apply them all at once.
      out.repeat(kEndByte, 3 * static_cast<std::uint64_t>((size - consumed) / 2));
      break;
    }
    ++consumed;
    if (consumed >= size) break;  // a last header byte is counted, its record never read
    if (header < kLiteralLimit) {
      const auto count = static_cast<std::size_t>(header) + 1;
      const std::span<const std::uint8_t> ahead = input.buffered();
      if (ahead.size() >= count) {
        // The whole literal is buffered: unpack it from there.
        consumed += static_cast<std::int64_t>(count);
        out.literal(ahead.data(), count);
        input.consume(count);
        continue;
      }
      std::array<std::uint8_t, kLongestLiteral> bytes;
      const std::size_t got = input.read(bytes.data(), count);
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got),
                bytes.begin() + static_cast<std::ptrdiff_t>(count), kEndByte);
      consumed += static_cast<std::int64_t>(count);
      out.literal(bytes.data(), count);
    } else {
      const int byte = input.getc();
      ++consumed;
      const auto value = byte == pm_input::kEnd ? kEndByte : static_cast<std::uint8_t>(byte);
      out.repeat(value, static_cast<std::uint64_t>(2 * kLiteralLimit + 2 - header));
    }
  }
  out.finish();

  for (std::size_t i = 0; i < kScreenWords; ++i) {
    screen_words[i] =
        static_cast<std::uint16_t>(screen_bytes[2 * i] << 8 | screen_bytes[2 * i + 1]);
  }
}
