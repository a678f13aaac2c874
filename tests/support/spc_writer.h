// A small writer of Spectrum 512 pictures in both forms, compressed and
// uncompressed, for the example pictures and for test fixtures: every sample
// picture is made by this code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace spc_writer {

using bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kWidth = 320;
inline constexpr std::size_t kHeight = 200;
inline constexpr std::size_t kEntries = 48;

// A picture as the format stores it: a colour number (0 to 15) for every
// pixel and three 16-colour palettes for every scan line, as colour words
// (0x0RGB, three bits a channel). Scan line 0 and entries 15, 31 and 47 are
// not stored by the format.
struct picture {
  std::array<std::array<std::uint8_t, kWidth>, kHeight> colours{};
  std::array<std::array<std::uint16_t, kEntries>, kHeight> palettes{};
};

// The four bitplanes of scan lines 1 to 199, one plane after another: the
// stream that the bitmap section compresses (31,840 bytes).
bytes bitplanes(const picture& p);

// Run-length encodes a byte stream: runs of three or more equal bytes as
// repeat records, everything else as literal records.
bytes compress(std::span<const std::uint8_t> stream);

// The palette section: per scan line 1 to 199 and palette 0 to 2, a mask of
// the entries that are not black, then their colour words.
bytes palette_section(const picture& p);

// The 12-byte header followed by the two sections; bitmap_size is the length
// of the bitmap section unless given.
bytes file(std::span<const std::uint8_t> bitmap_section, std::span<const std::uint8_t> palettes);
bytes header(std::int32_t bitmap_size, std::int32_t palette_size, std::uint16_t reserved = 0);

// The whole compressed file for a picture.
bytes write(const picture& p);

// The uncompressed file (51,104 bytes): the screen of all 200 scan lines,
// then all 48 colour words of scan lines 1 to 199, entries 15, 31 and 47
// included. Scan line 0 holds `line_zero` at its start (such as "5BIT") and
// zeros after it.
bytes write_uncompressed(const picture& p, std::string_view line_zero = {});

}  // namespace spc_writer
