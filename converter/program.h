// The whole program on its standard streams: the command line read, then a
// single conversion, a batch, or a look at the pictures without writing.
#pragma once

#include "converter/conversion.h"
#include "portable_map/streams.h"

// One whole run on the given standard streams; returns the exit status (0,
// 1, or 2 for a wrong command line), and writes its reports to standard
// error. Each run decodes into a picture of its own, so it may be called
// again.
int spcconv_main(int argc, char** argv, const pm_streams& standard, const run_policy& policy = {});
