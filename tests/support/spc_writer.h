// Picture files for the tests, the fuzzing seeds and the benchmarks' inputs:
// whole files as the library writes them, and the byte-level pieces for
// files that are wrong on purpose (a header claiming another size, a section
// cut or extended, fields that do not matter set to anything).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "spectrum512/codec.h"
#include "spectrum512/writer.h"

namespace spc_writer {

using bytes = std::vector<std::uint8_t>;
using picture = spectrum512::spectrum_picture;

inline constexpr std::size_t kWidth = spectrum512::kColumns;
inline constexpr std::size_t kHeight = spectrum512::kRows;
inline constexpr std::size_t kEntries = spectrum512::kPaletteEntries;

// The four bitplanes of scan lines 1 to 199, one plane after another: the
// stream that the bitmap section encodes (31,840 bytes).
inline bytes bitplanes(const picture& p) {
  return spectrum512::bitplane_stream(p);
}

// The shortest records for a byte stream.
inline bytes compress(std::span<const std::uint8_t> stream) {
  return spectrum512::pack_records(stream);
}

// The palette section: per scan line 1 to 199 and palette 0 to 2, a mask of
// the entries that are not black, then their colour words.
inline bytes palette_section(const picture& p) {
  return spectrum512::palette_section(p);
}

// The 12-byte header followed by the two sections, bitmap_size the length
// of the bitmap section as given (no padding).
bytes file(std::span<const std::uint8_t> bitmap_section, std::span<const std::uint8_t> palettes);
bytes header(std::int32_t bitmap_size, std::int32_t palette_size, std::uint16_t reserved = 0);

// The whole compressed file for a picture, as the library writes it.
inline bytes write(const picture& p) {
  return spectrum512::write_picture(p, spectrum512::picture_form::compressed);
}

// The uncompressed file (51,104 bytes). Scan line 0 holds `line_zero` at
// its start (such as "5BIT") and zeros after it.
bytes write_uncompressed(const picture& p, std::string_view line_zero = {});

// Colour numbers in runs of random length up to `longest_run` (1 gives
// noise) under random colour words: more colours than a palette holds, and a
// bitmap section of literal and repeat records both.
picture random_picture(std::mt19937& random, unsigned longest_run);

}  // namespace spc_writer
