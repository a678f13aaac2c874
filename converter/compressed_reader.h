// The compressed form: the 12-byte header after which its bitmap and palette
// sections follow in file order.
#pragma once

#include <cstdint>
#include <memory>

#include "converter/screen_model.h"
#include "portable_map/portable_map.h"

// The two length fields of the header, after the "SP" signature and two
// reserved bytes. palette_size is read and never used: the palette section
// is read by its structure.
struct spc_header {
  std::int32_t bitmap_size;
  std::int32_t palette_size;
};

struct compressed_picture {
  std::unique_ptr<spectrum_picture> picture;
  // Whether the bitmap section unpacked to exactly one screen with its last
  // record ending exactly at bitmap_size, as every picture that Spectrum 512
  // wrote does. One that does not is damaged, or of another kind that shares
  // the signature (smooshed pictures), which this reader does not decode.
  bool bitmap_matches_header;
};

// Reads a compressed picture whose two signature bytes have been read:
// the reserved bytes, bitmap_size and palette_size, then both sections.
compressed_picture read_compressed_picture(pm_input& input);
