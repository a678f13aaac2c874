// The entry flow: arguments, the picture in either of its forms, then the
// image as PPM or PNG.
#pragma once

#include <cstdint>

#include "portable_map/streams.h"

// The two length fields of the compressed form's header, after the "SP"
// signature and two reserved bytes. palette_size is read and never used: the
// palette section is read by its structure.
struct spc_header {
  std::int32_t bitmap_size;
  std::int32_t palette_size;
};

// One whole run on the given standard streams; returns the exit status, and
// writes the report that ends a failed run to standard error. Each run
// decodes into a picture of its own, so it may be called again.
int spcconv_main(int argc, char** argv, const pm_streams& standard);
