// Reports of a run: how a run ends with a message, and how names from outside
// are shown in a one-line report. A report is thrown as pm_exit and written
// by the top of the run, which alone holds the error stream, so that a run can
// also be driven in-process (tests, fuzzing, benchmarks) without ending the
// process.
#pragma once

#include <string>
#include <string_view>

// Ends a run: `status` is the process exit status, `message` the report
// without the program's name (empty for a run that ends without one, as
// after --help).
struct pm_exit {
  int status;
  std::string message;
};

// The exit statuses of a run: everything done; something failed (a
// picture, a file); the command line was wrong, and nothing was read or
// written.
inline constexpr int kSuccessStatus = 0;
inline constexpr int kFailureStatus = 1;
inline constexpr int kUsageStatus = 2;

// Ends the run with kFailureStatus and `message`.
[[noreturn]] void pm_error(std::string_view message);
// Ends the run with kUsageStatus and `message`: what the command line asks
// cannot be done.
[[noreturn]] void pm_usage_error(std::string_view message);

// The program's name for reports: the last path component of argv[0], or
// `fallback` when argv[0] is absent or gives none; shown with the escapes of
// pm_quote, without the quotes.
std::string pm_program_name(int argc, const char* const* argv, std::string_view fallback);

// A name from outside (a path, an argument) quoted for a one-line report:
// 'name', with control bytes, bytes that are not UTF-8, backslashes and
// quotes shown as escapes (\n, \t, \\, \', \xHH), so that no name can break
// the line or drive the terminal.
std::string pm_quote(std::string_view name);
