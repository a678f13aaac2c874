/*
 * Builds picture files for the tests byte by byte. A header is "SP", a reserved word and two
 * big-endian 32-bit section lengths, 12 bytes in all. `file` puts that header before the given
 * sections, taking its lengths from them. `write_uncompressed` takes the library's own
 * uncompressed file and writes caller-chosen bytes over its start. `random_picture` fills a
 * picture with random runs and palette words.
 */
#include "tests/support/spc_writer.h"

#include <algorithm>

using namespace spectrum512;

namespace spc_writer {

namespace {

// Writes the low `count` bytes of `value`, most significant first; 490 with count 4 gives 00 00 01
// EA.
void put_big_endian(bytes& out, std::uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

bytes header(std::int32_t bitmap_size, std::int32_t palette_size, std::uint16_t reserved) {
  bytes out = {'S', 'P'};
  put_big_endian(out, reserved, 2);
  // A negative size goes through the unsigned cast, so -1 is written as FF FF FF FF.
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

bytes write_uncompressed(const picture& p, std::string_view line_zero) {
  bytes out = write_picture(p, picture_form::uncompressed);
  std::copy_n(line_zero.begin(), std::min(line_zero.size(), kBytesPerRow), out.begin());
  return out;
}

picture random_picture(std::mt19937& random, unsigned longest_run) {
  const auto below = [&](unsigned limit) {
    return std::uniform_int_distribution<unsigned>(0, limit - 1)(random);
  };
  picture p;
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth;) {
      const auto colour = static_cast<std::uint8_t>(below(16));
      // Each run is 1 to `longest_run` pixels long and is cut off at the row's end, so runs never
      // span two lines.
      for (unsigned n = 1 + below(longest_run); n > 0 && x < kWidth; --n) {
        p.set_colour_number(x++, y, colour);
      }
    }
  }
  for (auto& line : p.line_palettes) {
    // The full 0 to 0xFFFF range is drawn, so any bit of a palette word may be set.
    for (auto& entry : line) entry = static_cast<std::uint16_t>(below(0x10000));
  }
  return p;
}

}  // namespace spc_writer
