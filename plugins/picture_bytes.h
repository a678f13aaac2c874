// How much of an input the library can read, for plug-ins that are handed
// a picture's bytes in pieces and keep them for one decode at the end: the
// bytes that cannot matter are not kept, and an input that can be no
// picture, or claims more than any picture holds, is refused as soon as it
// shows it.
#pragma once

#include <spectrum512.h>

#include <cstddef>
#include <cstdint>

namespace picture_bytes {

// An uncompressed picture is 51,104 bytes, perhaps with a file transfer's
// padding to a whole block after it: an input longer than this is no
// picture whatever its bytes say.
inline constexpr std::size_t kLongestUncompressed = SPECTRUM512_UNCOMPRESSED_BYTES + 1024;
// A compressed picture's bitmap section starts after the 12-byte header and
// ends at most 129 bytes past bitmap_size (a last literal is read whole);
// its palette section takes at most 19,104 bytes more. The library reads
// nothing after that, so bytes past this slack are never kept.
inline constexpr std::size_t kCompressedHeader = 12;
inline constexpr std::size_t kCompressedSlack = 64 * 1024;
// Real pictures are shorter than 100 KB. A header that claims a bitmap
// section of megabytes, followed by that much data, is refused rather than
// held in memory.
inline constexpr std::size_t kLongestKept = 4 * 1024 * 1024;
// The first bytes that tell how much of an input can matter: "SP" and
// bitmap_size.
inline constexpr std::size_t kTellingBytes = 8;

inline bool is_compressed(const std::uint8_t* kept, std::size_t length) {
  return length >= 2 && kept[0] == 'S' && kept[1] == 'P';
}

// How many bytes of the input the library can read, as far as its first
// `length` bytes tell; before they tell, kTellingBytes.
inline std::size_t readable_length(const std::uint8_t* kept, std::size_t length) {
  if (length < 2) return kTellingBytes;
  if (!is_compressed(kept, length)) return kLongestUncompressed;
  if (length < kTellingBytes) return kTellingBytes;
  // bitmap_size, big-endian and signed: a negative one counts no bitmap.
  const std::uint32_t claimed = static_cast<std::uint32_t>(kept[4]) << 24 |
                                static_cast<std::uint32_t>(kept[5]) << 16 |
                                static_cast<std::uint32_t>(kept[6]) << 8 | kept[7];
  const std::size_t bitmap = claimed > INT32_MAX ? 0 : claimed;
  return kCompressedHeader + bitmap + kCompressedSlack;
}

// What becomes of bytes that are offered and not kept.
enum class rest {
  none,           // all are kept
  unread,         // they follow a compressed picture, which the library never reads past
  not_a_picture,  // the input is too long for the uncompressed form, and not compressed
  too_long        // the header claims more than kLongestKept bytes, and they came
};

struct split {
  std::size_t keep;  // how many of the offered bytes to keep now
  rest then;         // when keep is 0: what becomes of them all
};

// Splits the `offered` bytes that follow the `length` bytes kept at `kept`.
// Keep `keep` of them, then ask again for the others, until they are all
// kept or `then` says what becomes of them.
inline split next_split(const std::uint8_t* kept, std::size_t length, std::size_t offered) {
  const std::size_t readable = readable_length(kept, length);
  if (offered == 0) return {0, rest::none};
  if (length >= readable) {
    return {0, is_compressed(kept, length) ? rest::unread : rest::not_a_picture};
  }
  if (length >= kLongestKept) return {0, rest::too_long};
  std::size_t take = readable - length;
  if (take > kLongestKept - length) take = kLongestKept - length;
  if (take > offered) take = offered;
  return {take, rest::none};
}

// Whether every byte the library can read of a compressed picture is kept,
// so that the rest of the input does not matter.
inline bool all_kept(const std::uint8_t* kept, std::size_t length) {
  return is_compressed(kept, length) && length >= readable_length(kept, length);
}

}  // namespace picture_bytes
