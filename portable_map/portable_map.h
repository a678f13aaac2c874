// The whole portable-map layer in one include, for code that uses much of
// it: the program's options and usage, reports, byte streams, the output
// file that appears only when complete, the parts of a path name, and PPM
// output. It knows nothing of the program that uses it: the program hands
// over its name, synopsis, help, version and options, and the streams of
// the run.
#pragma once

#include "portable_map/options.h"
#include "portable_map/output_file.h"
#include "portable_map/paths.h"
#include "portable_map/ppm.h"
#include "portable_map/reports.h"
#include "portable_map/streams.h"
