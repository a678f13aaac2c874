/*
 * Reads the compressed form's header and both its sections into the picture, then checks whether
 * the unpacked bitmap agrees with the header's bitmap_size.
 */
#include "spectrum512/compressed_reader.h"

#include "spectrum512/palette_reader.h"

namespace spectrum512 {

bool bitmap_matches_header(const bitmap_extent& extent, std::int32_t bitmap_size) {
  if (extent.unpacked != kUnpackedBytes) return false;
  const std::int64_t size = bitmap_size;
  // With bitmap_size 1000, a last record ending at 1000 or 999 matches; with 1001, only one ending
  // at 1001 does.
  return extent.last_record_end == size || (size % 2 == 0 && extent.last_record_end == size - 1);
}

bool read_compressed_picture(memory_reader& input, spectrum_picture& picture) {
  input.getc();  // two reserved bytes
  input.getc();
  spc_header header{};
  read_big32(input, &header.bitmap_size);
  read_big32(input, &header.palette_size);
  const bitmap_extent extent = unpack_bitmap(input, header.bitmap_size, picture);
  read_line_palettes(input, picture);
  return bitmap_matches_header(extent, header.bitmap_size);
}

}  // namespace spectrum512
