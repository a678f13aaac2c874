// How much of an input to keep, for plug-ins that are handed a picture's
// bytes in pieces and keep them for one decode at the end: the library's
// identification says what the bytes kept so far are and how many of them
// it can read, so that bytes that cannot matter are not kept, and an input
// that can be no picture, or claims more than any picture holds, is refused
// as soon as it shows it. What the bytes mean is the library's alone.
#pragma once

#include <spectrum512.h>

#include <cstddef>
#include <cstdint>

namespace picture_bytes {

// Real pictures are shorter than 100 KB. A header that claims a bitmap
// section of megabytes, followed by that much data, is refused rather than
// held in memory.
inline constexpr std::size_t kLongestKept = 4 * 1024 * 1024;

inline spectrum512_identity identity_of(const std::uint8_t* kept, std::size_t length) {
  spectrum512_identity identity{SPECTRUM512_KIND_NOT_A_PICTURE, 0};
  if (spectrum512_identify(kept, length, &identity) != SPECTRUM512_OK) {
    identity.kind = SPECTRUM512_KIND_NOT_A_PICTURE;
  }
  return identity;
}

// What becomes of bytes that are offered and not kept.
enum class rest {
  none,           // all are kept
  unread,         // they follow all a picture's readable bytes, which the library never reads
  not_a_picture,  // with them the input can be no picture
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
  if (offered == 0) return {0, rest::none};
  const spectrum512_identity identity = identity_of(kept, length);
  if (identity.kind == SPECTRUM512_KIND_NOT_A_PICTURE) return {0, rest::not_a_picture};
  if (length >= identity.readable) {
    // A compressed picture is never read past its readable bytes; anything
    // else that long is as long as the uncompressed form can be.
    return {0, identity.kind == SPECTRUM512_KIND_COMPRESSED ? rest::unread : rest::not_a_picture};
  }
  if (length >= kLongestKept) return {0, rest::too_long};
  std::size_t take = identity.readable - length;
  if (take > kLongestKept - length) take = kLongestKept - length;
  if (take > offered) take = offered;
  return {take, rest::none};
}

// Whether every byte the library can read of a compressed picture is kept,
// so that the rest of the input does not matter.
inline bool all_kept(const std::uint8_t* kept, std::size_t length) {
  const spectrum512_identity identity = identity_of(kept, length);
  return identity.kind == SPECTRUM512_KIND_COMPRESSED && length >= identity.readable;
}

}  // namespace picture_bytes
