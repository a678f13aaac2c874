/*
 * Runs the program once: the command line becomes a request, which is sent on to inspection, a
 * batch or a single conversion, and the exit status comes back. All reports go through one sink
 * that names the program. A pm_exit thrown anywhere below ends the run with its message and
 * status, and running out of memory ends it with a failure.
 */
#include "converter/program.h"

#include <new>
#include <string>
#include <string_view>

#include "converter/batch.h"
#include "converter/command_line.h"
#include "converter/inspection.h"
#include "converter/messages.h"
#include "converter/version.h"
#include "portable_map/report_output.h"
#include "portable_map/reports.h"

int spcconv_main(int argc, char** argv, const pm_streams& standard, const run_policy& policy) {
  // Made first, so that every report below can name the program; without
  // memory for it, reports use the product's name.
  std::string program_name;
  const report_sink report = [&](std::string_view message) {
    pm_message(*standard.err, program_name.empty() ? kProgramName : program_name, message);
  };
  try {
    program_name = pm_program_name(argc, argv, kProgramName);
    const request asked = read_command_line(argc, argv, standard, program_name);
    // Modes other than convert only look at the pictures, using the batch the request carries.
    if (asked.mode != run_mode::convert) {
      return inspect_pictures(asked.mode, asked.options, *asked.batch, standard, program_name);
    }
    if (asked.batch) return run_batch(asked.options, *asked.batch, standard, policy, program_name);
    const picture_result result = convert_picture(asked.input_path, asked.output_path,
                                                  asked.options, standard, policy, report);
    // A warned or skipped picture still gets its verbose line; only a failed one does not.
    if (asked.verbose && result != picture_result::failed) {
      report(conversion_line(asked.input_path, asked.output_path));
    }
    return result == picture_result::failed ? kFailureStatus : kSuccessStatus;
  } catch (const pm_exit& end) {
    if (!end.message.empty()) report(end.message);
    return end.status;
  } catch (const std::bad_alloc&) {
    report("out of memory");
    return kFailureStatus;
  }
}
