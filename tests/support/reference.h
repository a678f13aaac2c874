// The conversion worked out again from the format's rules, the plain way:
// the compressed bitmap record by record and byte by byte, the palettes
// value by value, every pixel by the colour rule with its switch columns
// written out. Tests compare the converter with it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reference {

inline constexpr std::size_t kScreenBytes = 32000;
using screen = std::array<std::uint8_t, kScreenBytes>;

// The screen bytes that a compressed bitmap section gives, for a claimed
// bitmap_size, with every byte past the end of `section` reading as 0xFF.
// `ended_early` (when given) tells whether a byte past the end was read.
screen unpack(std::string_view section, std::int64_t bitmap_size, bool* ended_early = nullptr);

// How colour words become levels: the ST keeps the low three bits of each
// nibble (levels 0 to 7); the STE adds bit 3 of the nibble below them
// (levels 0 to 15).
enum class reading { st, ste };

struct outcome {
  bool recognised = false;  // false: "not a Spectrum picture"
  bool uncompressed = false;
  bool ended_early = false;
  // For the compressed form: whether the bitmap section unpacked to exactly
  // 31,840 bytes with its last record ending exactly at bitmap_size, or one
  // byte before an even bitmap_size.
  bool bitmap_matches_header = true;
  std::string image;  // the PPM image when recognised
};

// The whole conversion of a file; nullopt when the header claims a bitmap
// larger than `largest_claim` beyond the end of the input, which the plain
// way takes too long to follow.
std::optional<outcome> convert(std::string_view file, std::int64_t largest_claim = 1'000'000,
                               reading how = reading::st);

}  // namespace reference
