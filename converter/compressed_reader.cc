/*
 * Reads a compressed picture after its signature: skips two reserved bytes, reads both length
 * fields, unpacks the bitmap into a new picture, reads the line palettes, and reports whether the
 * unpacked extent matched bitmap_size.
 */
#include "converter/compressed_reader.h"

#include "converter/bitmap_unpacker.h"
#include "converter/palette_reader.h"

compressed_picture read_compressed_picture(pm_input& input) {
  input.getc();  // two reserved bytes
  input.getc();
  spc_header header{};
  pm_readbiglong(input, &header.bitmap_size);
  pm_readbiglong(input, &header.palette_size);
  auto picture = std::make_unique<spectrum_picture>();
  const bitmap_extent extent = unpack_bitmap(input, header.bitmap_size, *picture);
  read_line_palettes(input, *picture);
  const bool matches =
      extent.unpacked == kUnpackedBytes && extent.last_record_end == header.bitmap_size;
  return {std::move(picture), matches};
}
