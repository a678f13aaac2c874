// A batch: several pictures, or any number with -d or -r, each converted to
// a file of its own, as many at a time as asked, with every failure named
// and progress on a terminal.
#pragma once

#include <string_view>

#include "converter/command_line.h"
#include "converter/conversion.h"

// Converts every picture the batch names, lists, and finds with -r in the
// folders it names, each into the file plan_batch gives it; returns the
// exit status: 0 when every one was converted or skipped, 1 when any
// failed. Reports go to standard error, each picture's together, each line
// whole; on a terminal, a line of progress; unless -q, a line of summary.
//
// Pictures whose file would be an input, or one file with another's, are
// refused before anything is written; one picture named twice (or found
// twice) is converted once. With --no-clobber a picture whose file exists
// is skipped. An output that is no regular file is refused.
//
// The signals the program handles (all but faults) are held back in every
// thread while the batch runs and taken by the calling thread alone. One
// that ends the run stops the batch from starting more pictures, waits a
// moment for those under way, and is then taken by the program's handler,
// which removes what is unfinished; a batch whose last picture is done by
// then is complete, and policy.after_output_in_place is called.
int run_batch(const conversion_options& options, const batch_request& batch,
              const pm_streams& standard, const run_policy& policy, std::string_view program_name);
