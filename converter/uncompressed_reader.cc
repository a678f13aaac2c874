#include "converter/uncompressed_reader.h"

#include <algorithm>
#include <array>

#include "converter/palette_reader.h"

namespace {

// The colour number whose entry the machine never shows in any palette.
constexpr std::size_t kHiddenColour = kColoursPerPalette - 1;

// The whole file, kept out of the stack.
std::array<std::uint8_t, kUncompressedBytes> file_bytes;

}  // namespace

void decode_uncompressed(std::span<const std::uint8_t, kUncompressedBytes> file) {
  std::copy(file.begin() + kBytesPerRow, file.begin() + kScreenBytes,
            screen_bytes.begin() + kBytesPerRow);
  fill_screen_words();
  const std::uint8_t* word = file.data() + kScreenBytes;
  // kUncompressedBytes holds exactly (kRows - 1) × kPaletteEntries words.
  for (std::size_t r = 1; r < kRows; ++r) {
    for (std::size_t e = 0; e < kPaletteEntries; ++e, word += 2) {
      if (e % kColoursPerPalette == kHiddenColour) continue;
      line_palettes[r][e] = colour_from_word(static_cast<std::uint16_t>(word[0] << 8 | word[1]));
    }
  }
}

bool read_uncompressed_picture(pm_input& input, std::span<const std::uint8_t> start) {
  if (start.size() > file_bytes.size()) return false;
  std::copy(start.begin(), start.end(), file_bytes.begin());
  const std::size_t wanted = file_bytes.size() - start.size();
  if (input.read(file_bytes.data() + start.size(), wanted) != wanted || !input.at_end()) {
    return false;
  }
  decode_uncompressed(file_bytes);
  return true;
}
