#include "converter/uncompressed_reader.h"

#include <algorithm>
#include <vector>

std::unique_ptr<spectrum_picture> decode_uncompressed(
    std::span<const std::uint8_t, kUncompressedBytes> file) {
  auto picture = std::make_unique<spectrum_picture>();
  std::copy(file.begin() + kBytesPerRow, file.begin() + kScreenBytes,
            picture->screen_bytes.begin() + kBytesPerRow);
  fill_screen_words(*picture);
  const std::uint8_t* word = file.data() + kScreenBytes;
  // kUncompressedBytes holds exactly (kRows - 1) × kPaletteEntries words.
  for (std::size_t r = 1; r < kRows; ++r) {
    for (std::uint16_t& entry : picture->line_palettes[r]) {
      // High byte first: the bytes 0x07 0x70 give the word 0x0770.
      entry = static_cast<std::uint16_t>(word[0] << 8 | word[1]);
      word += 2;
    }
  }
  return picture;
}

std::unique_ptr<spectrum_picture> read_uncompressed_picture(pm_input& input,
                                                            std::span<const std::uint8_t> start) {
  // On the heap, not the stack: 51,104 bytes.
  std::vector<std::uint8_t> file(kUncompressedBytes);
  if (start.size() > file.size()) return nullptr;
  std::copy(start.begin(), start.end(), file.begin());
  const std::size_t wanted = file.size() - start.size();
  // A short read or any byte left over means a different length, so no picture.
  if (input.read(file.data() + start.size(), wanted) != wanted || !input.at_end()) {
    return nullptr;
  }
  return decode_uncompressed(std::span<const std::uint8_t, kUncompressedBytes>(file));
}
