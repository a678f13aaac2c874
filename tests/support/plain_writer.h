// Picture files written from the format's description at the top of
// spectrum512.h alone, with nothing of the library's: so that a fault
// mirrored in the library's writer and reader cannot pass the decode tests
// that use these. The bitmap section is written with its own simple choice
// of records (runs of three or more as repeats, the rest as literals).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plain_writer {

using bytes = std::vector<std::uint8_t>;

// A picture as the format describes it: the colour number (0 to 15) of each
// of 320 x 200 pixels, row by row, and 48 colour words for each scan line
// (entry 16 p + k is colour k of palette p). Scan line 0 is never written.
struct picture {
  std::vector<std::uint8_t> numbers = std::vector<std::uint8_t>(320 * 200, 0);
  std::vector<std::uint16_t> words = std::vector<std::uint16_t>(48 * 200, 0);
};

inline void put_word(bytes& out, std::uint16_t word) {
  out.push_back(static_cast<std::uint8_t>(word >> 8));
  out.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

inline void put_long(bytes& out, std::uint32_t value) {
  put_word(out, static_cast<std::uint16_t>(value >> 16));
  put_word(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

// Bitplane p's word of group g (pixels 16 g to 16 g + 15) of scan line r:
// the leftmost pixel is the top bit, and a pixel's number gives bit p.
inline std::uint16_t plane_word(const picture& p, std::size_t r, std::size_t g, std::size_t plane) {
  std::uint16_t word = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint8_t number = p.numbers[r * 320 + g * 16 + i];
    if ((number >> plane & 1) != 0) word = static_cast<std::uint16_t>(word | 0x8000 >> i);
  }
  return word;
}

// The uncompressed form: the screen (scan line 0 as zeros), then all 48
// words of scan lines 1 to 199.
inline bytes uncompressed(const picture& p) {
  bytes out(160, 0);
  for (std::size_t r = 1; r < 200; ++r) {
    for (std::size_t g = 0; g < 20; ++g) {
      for (std::size_t plane = 0; plane < 4; ++plane) put_word(out, plane_word(p, r, g, plane));
    }
  }
  for (std::size_t r = 1; r < 200; ++r) {
    for (std::size_t e = 0; e < 48; ++e) put_word(out, p.words[r * 48 + e]);
  }
  return out;
}

// The compressed form: "SP", two reserved bytes, bitmap_size and
// palette_size, the bitmap section (planes 0 to 3 one after another, scan
// lines 1 to 199 of each, in records; a section of odd length padded with
// one header byte that bitmap_size counts) and the palette section (for each
// scan line and palette a mask of the colours 0 to 14 that are not 0, and
// their words).
inline bytes compressed(const picture& p) {
  bytes stream;
  for (std::size_t plane = 0; plane < 4; ++plane) {
    for (std::size_t r = 1; r < 200; ++r) {
      for (std::size_t g = 0; g < 20; ++g) put_word(stream, plane_word(p, r, g, plane));
    }
  }
  bytes bitmap;
  std::size_t at = 0;
  while (at < stream.size()) {
    std::size_t run = 1;
    while (at + run < stream.size() && run < 130 && stream[at + run] == stream[at]) ++run;
    if (run >= 3) {
      // h from -1 to -128 repeats the next byte 2 - h times.
      bitmap.push_back(static_cast<std::uint8_t>(256 + 2 - run));
      bitmap.push_back(stream[at]);
      at += run;
      continue;
    }
    // A literal up to 128 bytes long, ending before the next run of three.
    std::size_t length = 0;
    while (at + length < stream.size() && length < 128 &&
           !(at + length + 2 < stream.size() && stream[at + length] == stream[at + length + 1] &&
             stream[at + length] == stream[at + length + 2])) {
      ++length;
    }
    bitmap.push_back(static_cast<std::uint8_t>(length - 1));
    bitmap.insert(bitmap.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                  stream.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  if (bitmap.size() % 2 != 0) bitmap.push_back(0x00);
  bytes palettes;
  for (std::size_t r = 1; r < 200; ++r) {
    for (std::size_t palette = 0; palette < 3; ++palette) {
      std::uint16_t mask = 0;
      for (std::size_t k = 0; k < 15; ++k) {
        if (p.words[r * 48 + palette * 16 + k] != 0)
          mask = static_cast<std::uint16_t>(mask | 1 << k);
      }
      put_word(palettes, mask);
      for (std::size_t k = 0; k < 15; ++k) {
        const std::uint16_t word = p.words[r * 48 + palette * 16 + k];
        if (word != 0) put_word(palettes, word);
      }
    }
  }
  bytes out = {'S', 'P', 0, 0};
  put_long(out, static_cast<std::uint32_t>(bitmap.size()));
  put_long(out, static_cast<std::uint32_t>(palettes.size()));
  out.insert(out.end(), bitmap.begin(), bitmap.end());
  out.insert(out.end(), palettes.begin(), palettes.end());
  return out;
}

}  // namespace plain_writer
