// The bitmap section: the four bitplanes of scan lines 1 to 199, one plane
// after another, run-length encoded as one byte stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "spectrum512/memory_reader.h"
#include "spectrum512/picture.h"

namespace spectrum512 {

// A bitplane holds 20 words a scan line for scan lines 1 to 199.
inline constexpr std::size_t kBitplaneBytes = (kRows - 1) * kGroupsPerRow * 2;
inline constexpr std::size_t kUnpackedBytes = kPlanes * kBitplaneBytes;
static_assert(kBitplaneBytes == 7960 && kUnpackedBytes == 31840);

// Where the n-th unpacked byte goes in screen_bytes: past scan line 0, to the
// 8-byte group of its word, the word of its bitplane, the high or low byte.
// Bytes past the 31,840th (only a malformed section has them) follow the same
// formula and may land outside the screen.
constexpr std::uint64_t unpacked_position(std::uint64_t n) {
  return kBytesPerRow + 8 * ((n % kBitplaneBytes) / 2) + 2 * (n / kBitplaneBytes) + n % 2;
}

// From this count on, every unpacked byte lands past the end of the screen:
// the bitplane term 2·(n div 7960) alone reaches it.
inline constexpr std::uint64_t kUnpackedReach =
    (kScreenBytes - kBytesPerRow) / 2 * std::uint64_t{kBitplaneBytes};
static_assert(unpacked_position(kUnpackedReach) >= kScreenBytes);
static_assert(unpacked_position(kUnpackedReach - kBitplaneBytes) < kScreenBytes);

// A literal record holds at most 128 bytes, and is read whole even past
// bitmap_size. Its header counts within bitmap_size, and a header on the
// last byte of it starts no record, so the section is read at most
// kLongestLiteral − 1 bytes past bitmap_size.
inline constexpr std::size_t kLongestLiteral = 128;

using screen_span = std::span<std::uint8_t, kScreenBytes>;

// Writes b at unpacked_position(n); a position outside the screen drops it.
void store_unpacked_byte(screen_span screen, std::uint64_t n, std::uint8_t b);

// The effect of store_unpacked_byte(n, value) for every n from `first` on,
// `count` of them, in at most about 32,000 steps however large count is.
void fill_unpacked_range(screen_span screen, std::uint64_t first, std::uint64_t count,
                         std::uint8_t value);

// How the records of a bitmap section came out: a well-formed section
// unpacks to exactly kUnpackedBytes, and its last record ends exactly at
// bitmap_size.
struct bitmap_extent {
  std::uint64_t unpacked = 0;
  // The input bytes up to the end of the last record read whole; a last
  // header byte that is only counted is not part of it.
  std::int64_t last_record_end = 0;
};

// Decodes the bitmap section into the picture's screen, which starts zeroed,
// reading until bitmap_size input bytes are counted, and leaves the input at
// the first byte it did not consume. Scan line 0 and the places that the
// section does not reach stay 0.
bitmap_extent unpack_bitmap(memory_reader& input, std::int32_t bitmap_size,
                            spectrum_picture& picture);

}  // namespace spectrum512
