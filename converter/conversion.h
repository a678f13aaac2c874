// The entry flow: arguments, the picture in either of its forms, then the
// image as PPM or PNG.
#pragma once

#include <functional>

#include "portable_map/streams.h"

// What the program's main decides beyond the standard streams.
struct run_policy {
  // Called once the -o file has its name, with every signal held back (see
  // pm_output_request::after_in_place). May be empty.
  std::function<void()> after_output_in_place;
};

// One whole run on the given standard streams; returns the exit status, and
// writes the report that ends a failed run to standard error. Each run
// decodes into a picture of its own, so it may be called again.
int spcconv_main(int argc, char** argv, const pm_streams& standard, const run_policy& policy = {});
