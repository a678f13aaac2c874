// The compressed form: the 12-byte header after which its bitmap and palette
// sections follow in file order.
#pragma once

#include <cstdint>

#include "spectrum512/bitmap_unpacker.h"
#include "spectrum512/memory_reader.h"
#include "spectrum512/picture.h"

namespace spectrum512 {

// The two length fields of the header, after the "SP" signature and two
// reserved bytes. palette_size is read and never used: the palette section
// is read by its structure.
struct spc_header {
  std::int32_t bitmap_size;
  std::int32_t palette_size;
};

// Whether a bitmap section came out as every picture that Spectrum 512 and
// its contemporaries wrote: exactly one screen, with the last record ending
// at bitmap_size, or one byte before an even bitmap_size, that last byte
// padding the section so that the palettes start on a word boundary. One
// that does not is damaged, or of another kind that shares the signature
// (smooshed pictures), which this reader does not decode.
bool bitmap_matches_header(const bitmap_extent& extent, std::int32_t bitmap_size);

// Reads a compressed picture whose two signature bytes have been read into
// `picture`, which starts zero: the reserved bytes, bitmap_size and
// palette_size, then both sections. Returns bitmap_matches_header.
bool read_compressed_picture(memory_reader& input, spectrum_picture& picture);

}  // namespace spectrum512
