// The pieces of a compressed file, which write_picture (codec.h) puts
// together: the screen's bitplanes as the stream that the bitmap section
// encodes, the shortest records for a stream, and the palette section.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "spectrum512/bitmap_unpacker.h"
#include "spectrum512/picture.h"

namespace spectrum512 {

// Scan lines 1 to 199 of bitplanes 0 to 3, one plane after another: byte n
// is the screen byte at unpacked_position(n).
std::vector<std::uint8_t> bitplane_stream(const spectrum_picture& picture);

// Records that unpack to exactly `stream`, as few bytes as records allow: a
// literal costs one byte more than its bytes, a repeat two bytes, so an
// optimal parse weighs every record that can start at each place.
std::vector<std::uint8_t> pack_records(std::span<const std::uint8_t> stream);

// The palette section: for scan lines 1 to 199 and palettes 0 to 2, a mask
// of the colours 0 to 14 whose words are not 0, then those words. A word of
// 0 is black, as a colour the mask leaves out reads; colour 15 is never
// stored.
std::vector<std::uint8_t> palette_section(const spectrum_picture& picture);

}  // namespace spectrum512
