#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <new>

#include "spectrum512/bitmap_unpacker.h"
#include "spectrum512/codec.h"
#include "spectrum512/compressed_reader.h"
#include "spectrum512/palette_reader.h"
#include "spectrum512/uncompressed_reader.h"

namespace spectrum512 {

namespace {

constexpr int kSignatureFirst = 0x53;   // 'S'
constexpr int kSignatureSecond = 0x50;  // 'P'
// "SP", two reserved bytes, bitmap_size and palette_size.
constexpr std::size_t kHeaderBytes = 12;
// Where bitmap_size ends, big-endian and signed.
constexpr std::size_t kBitmapSizeEnd = 8;

// The one place where the two forms are told apart: the compressed form
// starts with "SP"; anything else must be the uncompressed form's length.
decoded_picture decode_from(memory_reader& input) {
  decoded_picture result;
  // Both bytes are read before either is compared.
  const int first = input.getc();
  const int second = input.getc();
  result.picture.reset(new (std::nothrow) spectrum_picture);
  if (!result.picture) {
    result.status = decode_status::out_of_memory;
    return result;
  }
  if (first == kSignatureFirst && second == kSignatureSecond) {
    result.form = picture_form::compressed;
    const bool matches = read_compressed_picture(input, *result.picture);
    // An input cut short rarely unpacks as its header says; that it ended
    // is what its reader needs to know.
    result.outcome = input.ended_early() ? decode_outcome::ended_early
                     : matches           ? decode_outcome::complete
                                         : decode_outcome::bitmap_mismatch;
    return result;
  }
  std::array<std::uint8_t, 2> start{};
  std::size_t started = 0;
  for (const int byte : {first, second}) {
    if (byte != memory_reader::kEnd) start[started++] = static_cast<std::uint8_t>(byte);
  }
  if (!read_uncompressed_picture(input, std::span(start).first(started), *result.picture)) {
    result.picture.reset();
    result.status = decode_status::not_a_picture;
    return result;
  }
  result.form = picture_form::uncompressed;
  return result;
}

}  // namespace

decoded_picture decode(std::span<const std::uint8_t> file) noexcept {
  memory_reader input(file);
  decoded_picture decoded = decode_from(input);
  decoded.used = input.position();
  return decoded;
}

std::size_t readable_length(std::span<const std::uint8_t> start) noexcept {
  if (start.size() < 2) return kBitmapSizeEnd;
  if (start[0] != kSignatureFirst || start[1] != kSignatureSecond) {
    return kUncompressedBytes + kLongestPadding;
  }
  if (start.size() < kBitmapSizeEnd) return kBitmapSizeEnd;
  const std::uint32_t claimed = std::uint32_t{start[4]} << 24 | std::uint32_t{start[5]} << 16 |
                                std::uint32_t{start[6]} << 8 | start[7];
  // A negative bitmap_size counts no bitmap. Below 2^31, the sum cannot wrap.
  const std::size_t bitmap = claimed > INT32_MAX ? 0 : claimed;
  return kHeaderBytes + bitmap + (kLongestLiteral - 1) + kLongestPaletteSection;
}

file_identity identify(std::span<const std::uint8_t> start) noexcept {
  file_identity identity;
  identity.readable = readable_length(start);
  if (start.size() >= 2 && start[0] == kSignatureFirst && start[1] == kSignatureSecond) {
    identity.kind = file_kind::compressed;
  } else if (start.size() < kUncompressedBytes) {
    // Fewer than two bytes may still begin "SP"; more that do not may still
    // grow to the uncompressed form's length.
    identity.kind = file_kind::need_more;
  } else {
    const std::span<const std::uint8_t> padding = start.subspan(kUncompressedBytes);
    const bool padded =
        padding.empty() ||
        (padding.size() <= kLongestPadding &&
         std::any_of(kPaddingBytes.begin(), kPaddingBytes.end(), [&](std::uint8_t pad) {
           return std::all_of(padding.begin(), padding.end(),
                              [pad](std::uint8_t byte) { return byte == pad; });
         }));
    identity.kind = padded ? file_kind::uncompressed : file_kind::not_a_picture;
  }
  return identity;
}

}  // namespace spectrum512
