#include "tests/support/spc_writer.h"

#include <algorithm>

namespace spc_writer {

namespace {

constexpr std::size_t kPlaneBytes = 7960;
constexpr std::size_t kLongestLiteral = 128;
constexpr std::size_t kLongestRepeat = 130;

void put_big_endian(bytes& out, std::uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

bytes bitplanes(const picture& p) {
  bytes planes(4 * kPlaneBytes, 0);
  for (std::size_t plane = 0; plane < 4; ++plane) {
    for (std::size_t y = 1; y < kHeight; ++y) {
      for (std::size_t x = 0; x < kWidth; ++x) {
        if (((p.colours[y][x] >> plane) & 1U) == 0) continue;
        // Word x div 16 of the line, high byte first, leftmost pixel in the top bit.
        const std::size_t index = plane * kPlaneBytes + (y - 1) * 40 + x / 8;
        planes[index] = static_cast<std::uint8_t>(planes[index] | (0x80U >> (x % 8)));
      }
    }
  }
  return planes;
}

bytes compress(std::span<const std::uint8_t> stream) {
  bytes out;
  std::size_t i = 0;
  std::size_t literal_start = 0;
  auto flush_literal = [&](std::size_t end) {
    while (literal_start < end) {
      const std::size_t count = std::min(kLongestLiteral, end - literal_start);
      out.push_back(static_cast<std::uint8_t>(count - 1));
      out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(literal_start),
                 stream.begin() + static_cast<std::ptrdiff_t>(literal_start + count));
      literal_start += count;
    }
  };
  while (i < stream.size()) {
    std::size_t run = 1;
    while (i + run < stream.size() && run < kLongestRepeat && stream[i + run] == stream[i]) ++run;
    if (run >= 3) {
      flush_literal(i);
      out.push_back(static_cast<std::uint8_t>(258 - run));  // 2 − h copies, h signed
      out.push_back(stream[i]);
      i += run;
      literal_start = i;
    } else {
      i += run;
    }
  }
  flush_literal(stream.size());
  return out;
}

bytes palette_section(const picture& p) {
  bytes out;
  for (std::size_t y = 1; y < kHeight; ++y) {
    for (std::size_t palette = 0; palette < 3; ++palette) {
      std::uint16_t mask = 0;
      for (std::size_t k = 0; k < 15; ++k) {
        if (p.palettes[y][16 * palette + k] != 0) mask = static_cast<std::uint16_t>(mask | 1U << k);
      }
      put_big_endian(out, mask, 2);
      for (std::size_t k = 0; k < 15; ++k) {
        if (((mask >> k) & 1U) != 0) put_big_endian(out, p.palettes[y][16 * palette + k], 2);
      }
    }
  }
  return out;
}

bytes header(std::int32_t bitmap_size, std::int32_t palette_size, std::uint16_t reserved) {
  bytes out = {'S', 'P'};
  put_big_endian(out, reserved, 2);
  put_big_endian(out, static_cast<std::uint32_t>(bitmap_size), 4);
  put_big_endian(out, static_cast<std::uint32_t>(palette_size), 4);
  return out;
}

bytes file(std::span<const std::uint8_t> bitmap_section, std::span<const std::uint8_t> palettes) {
  bytes out = header(static_cast<std::int32_t>(bitmap_section.size()),
                     static_cast<std::int32_t>(palettes.size()));
  out.insert(out.end(), bitmap_section.begin(), bitmap_section.end());
  out.insert(out.end(), palettes.begin(), palettes.end());
  return out;
}

bytes write(const picture& p) {
  const bytes planes = bitplanes(p);
  return file(compress(planes), palette_section(p));
}

bytes write_uncompressed(const picture& p, std::string_view line_zero) {
  // The screen interleaves the planes: group g of scan line y is the words of
  // planes 0 to 3 at byte 160·y + 8·g.
  constexpr std::size_t kLineBytes = 160;
  const bytes planes = bitplanes(p);
  bytes out(kHeight * kLineBytes, 0);
  std::copy(line_zero.begin(),
            line_zero.begin() + static_cast<std::ptrdiff_t>(std::min(line_zero.size(), kLineBytes)),
            out.begin());
  for (std::size_t plane = 0; plane < 4; ++plane) {
    for (std::size_t y = 1; y < kHeight; ++y) {
      for (std::size_t g = 0; g < kWidth / 16; ++g) {
        const std::size_t from = plane * kPlaneBytes + (y - 1) * 40 + 2 * g;
        const std::size_t to = y * kLineBytes + 8 * g + 2 * plane;
        out[to] = planes[from];
        out[to + 1] = planes[from + 1];
      }
    }
  }
  for (std::size_t y = 1; y < kHeight; ++y) {
    for (const std::uint16_t word : p.palettes[y]) put_big_endian(out, word, 2);
  }
  return out;
}

}  // namespace spc_writer
