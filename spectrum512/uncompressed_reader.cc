#include "spectrum512/uncompressed_reader.h"

#include <algorithm>
#include <array>

namespace spectrum512 {

namespace {

// Whether the bytes after the picture, all there were up to one past the
// longest padding, are padding.
bool is_padding(std::span<const std::uint8_t> after) {
  if (after.empty()) return true;
  // More than kLongestPadding bytes after the picture means the input is too long for any transfer
  // padding.
  if (after.size() > kLongestPadding) return false;
  return std::any_of(kPaddingBytes.begin(), kPaddingBytes.end(), [&](std::uint8_t pad) {
    return std::all_of(after.begin(), after.end(), [pad](std::uint8_t b) { return b == pad; });
  });
}

}  // namespace

bool read_uncompressed_picture(memory_reader& input, std::span<const std::uint8_t> start,
                               spectrum_picture& picture) {
  {
    spectrum_picture::screen_writer writer(picture);
    const auto screen = writer.bytes();
    if (start.size() > screen.size()) return false;
    std::copy(start.begin(), start.end(), screen.begin());
    const std::size_t wanted = screen.size() - start.size();
    // With two start bytes, 31,998 more screen bytes are wanted.
    if (input.read(screen.data() + start.size(), wanted) != wanted) return false;
  }
  for (std::size_t r = 1; r < kRows; ++r) {
    std::array<std::uint8_t, kPaletteEntries * 2> words;
    if (input.read(words.data(), words.size()) != words.size()) return false;
    for (std::size_t e = 0; e < kPaletteEntries; ++e) {
      // The bytes 0x07 and 0x70 give the word 0x0770.
      picture.line_palettes[r][e] =
          static_cast<std::uint16_t>(words[2 * e] << 8 | words[2 * e + 1]);
    }
  }
  std::array<std::uint8_t, kLongestPadding + 1> after;
  // Asking for one byte more than the longest padding lets an over-long input show up as 97 bytes.
  const std::size_t trailing = input.read(after.data(), after.size());
  return is_padding(std::span(after).first(trailing));
}

}  // namespace spectrum512
