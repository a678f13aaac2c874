// The entry flow: arguments, the picture in either of its forms, then the
// image as PPM or PNG.
#pragma once

#include "portable_map/streams.h"

// One whole run on the given standard streams; returns the exit status, and
// writes the report that ends a failed run to standard error. Each run
// decodes into a picture of its own, so it may be called again.
int spcconv_main(int argc, char** argv, const pm_streams& standard);
