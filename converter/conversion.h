// The conversion of one picture, and the entry flow of a whole run:
// arguments, the picture in either of its forms, then the image as PPM or
// PNG.
#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <functional>
#include <string_view>

#include "converter/command_line.h"
#include "converter/image_writer.h"
#include "portable_map/streams.h"

// What the program's main decides beyond the standard streams.
struct run_policy {
  // Called once an output file has its name, with every signal held back
  // (see pm_output_request::after_in_place). May be empty.
  std::function<void()> after_output_in_place;
  // The standard descriptors the program was started without; the streams
  // of such a descriptor fail as it would have.
  std::array<bool, 3> closed_at_start{};
};

// The signals a fault raises, in the thread that caused it.
inline constexpr std::array<int, 7> kFaultSignals = {SIGILL, SIGTRAP, SIGABRT, SIGBUS,
                                                     SIGFPE, SIGSEGV, SIGSYS};

// How one picture's conversion ended: converted cleanly, or with a warning
// (which --strict makes a failure). A picture left alone, because its
// output exists and --no-clobber was given, is skipped.
enum class picture_result { converted, warned, skipped, failed };

// Takes a report of the conversion, a line without the program's name, as
// it comes: a warning ("warning: …") or the failure that ends it.
using report_sink = std::function<void(std::string_view)>;

// Converts the picture at `input_path` (null: standard input) into an
// image at `output_path` (null: standard output) as `options` ask. Never
// throws: every failure goes to `report` and gives `failed`. The output is
// refused, before anything is read or written, when it is the input: the
// same file by any name, or a name that differs from the input's in case
// alone (one file where case is not told apart). A file written gets the
// input's access and modification times, when the input is a file. A
// batch's worker gives its `workspace`, kept from picture to picture.
picture_result convert_picture(const char* input_path, const char* output_path,
                               const conversion_options& options, const pm_streams& standard,
                               const run_policy& policy, const report_sink& report,
                               image_workspace* workspace = nullptr);
