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

// Real pictures are shorter than 100 KB. A header that claims a bitmap
// section of megabytes, followed by that much data, is refused rather than
// held in memory.
inline constexpr std::size_t kLongestKept = 4 * 1024 * 1024;

inline bool is_compressed(const std::uint8_t* kept, std::size_t length) {
  return length >= 2 && kept[0] == 'S' && kept[1] == 'P';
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
  const std::size_t readable = spectrum512_readable_length(kept, length);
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
  return is_compressed(kept, length) && length >= spectrum512_readable_length(kept, length);
}

}  // namespace picture_bytes
