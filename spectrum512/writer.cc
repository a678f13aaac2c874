#include "spectrum512/writer.h"

#include <algorithm>
#include <array>
#include <limits>

#include "spectrum512/bitmap_unpacker.h"
#include "spectrum512/codec.h"
#include "spectrum512/palette_reader.h"
#include "spectrum512/uncompressed_reader.h"

namespace spectrum512 {

namespace {

constexpr std::size_t kShortestRepeat = 3;
constexpr std::size_t kLongestRepeat = 130;
// A literal of n bytes has the header n − 1; a repeat of n copies the header
// 2 − n taken as a signed byte, which is 258 − n.
constexpr std::size_t kRepeatHeaderBase = 258;
constexpr std::uint8_t kPaddingByte = 0x00;

void put_big_endian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

struct record_choice {
  std::uint32_t cost;   // bytes from here to the end of the stream
  std::uint8_t length;  // of the record that starts here
  bool repeat;
};

}  // namespace

std::vector<std::uint8_t> bitplane_stream(const spectrum_picture& picture) {
  std::vector<std::uint8_t> stream(kUnpackedBytes);
  // unpacked_position(n) < kScreenBytes for every n below kUnpackedBytes.
  for (std::size_t n = 0; n < kUnpackedBytes; ++n) {
    stream[n] = picture.screen_bytes()[unpacked_position(n)];
  }
  return stream;
}

std::vector<std::uint8_t> pack_records(std::span<const std::uint8_t> stream) {
  const std::size_t size = stream.size();
  // best[i]: the cheapest records for stream[i..size); best[size] costs 0.
  // A cost is at most 2 · size, which a stream of a screen keeps far below 2^32.
  std::vector<record_choice> best(size + 1, record_choice{0, 0, false});
  std::size_t run = 0;  // how many bytes from i on equal stream[i]
  for (std::size_t i = size; i-- > 0;) {
    run = i + 1 < size && stream[i + 1] == stream[i] ? run + 1 : 1;
    // Of records that cost the same, the first tried is kept: repeats before
    // literals, the longest first, so that the choice does not depend on
    // anything but the stream.
    record_choice choice{std::numeric_limits<std::uint32_t>::max(), 0, false};
    for (std::size_t n = std::min(run, kLongestRepeat); n >= kShortestRepeat; --n) {
      const std::uint32_t cost = 2 + best[i + n].cost;
      if (cost < choice.cost) choice = {cost, static_cast<std::uint8_t>(n), true};
    }
    for (std::size_t n = std::min(size - i, kLongestLiteral); n >= 1; --n) {
      const auto cost = static_cast<std::uint32_t>(1 + n + best[i + n].cost);
      if (cost < choice.cost) choice = {cost, static_cast<std::uint8_t>(n), false};
    }
    best[i] = choice;
  }
  std::vector<std::uint8_t> records;
  records.reserve(best[0].cost);
  for (std::size_t i = 0; i < size; i += best[i].length) {
    const record_choice& choice = best[i];
    if (choice.repeat) {
      records.push_back(static_cast<std::uint8_t>(kRepeatHeaderBase - choice.length));
      records.push_back(stream[i]);
    } else {
      records.push_back(static_cast<std::uint8_t>(choice.length - 1));
      records.insert(records.end(), stream.begin() + static_cast<std::ptrdiff_t>(i),
                     stream.begin() + static_cast<std::ptrdiff_t>(i + choice.length));
    }
  }
  return records;
}

std::vector<std::uint8_t> palette_section(const spectrum_picture& picture) {
  std::vector<std::uint8_t> palettes;
  for (std::size_t r = 1; r < kRows; ++r) {
    for (std::size_t p = 0; p < kPalettesPerRow; ++p) {
      const auto* words = &picture.line_palettes[r][p * kColoursPerPalette];
      std::uint32_t mask = 0;
      for (std::size_t k = 0; k < kStoredColours; ++k) {
        if (words[k] != 0) mask |= 1U << k;
      }
      put_big_endian(palettes, mask, 2);
      for (std::size_t k = 0; k < kStoredColours; ++k) {
        if (words[k] != 0) put_big_endian(palettes, words[k], 2);
      }
    }
  }
  return palettes;
}

namespace {

std::vector<std::uint8_t> write_compressed(const spectrum_picture& picture) {
  std::vector<std::uint8_t> bitmap = pack_records(bitplane_stream(picture));
  // The machine reads the palettes a word at a time, from an even offset.
  if (bitmap.size() % 2 != 0) bitmap.push_back(kPaddingByte);
  const std::vector<std::uint8_t> palettes = palette_section(picture);
  std::vector<std::uint8_t> file = {'S', 'P', 0, 0};
  // Both sections are far shorter than 2^31 bytes.
  put_big_endian(file, static_cast<std::uint32_t>(bitmap.size()), 4);
  put_big_endian(file, static_cast<std::uint32_t>(palettes.size()), 4);
  file.insert(file.end(), bitmap.begin(), bitmap.end());
  file.insert(file.end(), palettes.begin(), palettes.end());
  return file;
}

std::vector<std::uint8_t> write_uncompressed(const spectrum_picture& picture) {
  std::vector<std::uint8_t> file(picture.screen_bytes().begin(), picture.screen_bytes().end());
  file.reserve(kUncompressedBytes);
  for (std::size_t r = 1; r < kRows; ++r) {
    for (const std::uint16_t word : picture.line_palettes[r]) put_big_endian(file, word, 2);
  }
  return file;
}

}  // namespace

std::vector<std::uint8_t> write_picture(const spectrum_picture& picture, picture_form form) {
  return form == picture_form::compressed ? write_compressed(picture) : write_uncompressed(picture);
}

}  // namespace spectrum512
