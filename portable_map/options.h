// The program's options and usage: the program describes itself and its
// options, and ppm_init takes them out of the argument vector with the
// platform's getopt_long, answering --help and --version itself.
#pragma once

#include <span>
#include <string_view>

#include "portable_map/streams.h"

// An option of the program's own. `flag` is set when an option without a
// value is given; `value` points at the value of one that takes it
// ("-o FILE", "-oFILE", "--output FILE", "--output=FILE"; the last one given
// counts).
struct pm_option {
  std::string_view long_name;  // without the leading "--"
  char short_name;             // '\0' for none
  bool* flag;
  const char** value;
  // What the value is, for the report of an option given without it: "a file
  // name", "a number".
  std::string_view value_name = {};
};

// What the program tells the library about itself.
struct pm_program {
  std::string_view name;      // for reports when argv[0] gives none
  std::string_view synopsis;  // the usage line after the program's name
  std::string_view help;      // what --help prints after the usage line
  std::string_view version;   // the line --version prints
  std::span<const pm_option> options;
};

// Takes the options out of the argument vector, as getopt_long takes them:
// options and names in any order, short flags together ("-nr"), a long
// option by any prefix that names one option alone, "--" ending the options
// and "-" alone an ordinary argument. "--help"/"-h" and "--version" print
// to `out` and end the run with status 0; any other argument starting with
// '-' that is not one of the program's options is a usage error. The
// program's name in the texts is pm_program_name's.
void ppm_init(int* argc, char** argv, pm_output& out, const pm_program& program);

// Ends the run with kUsageStatus and a report of three lines: `problem`, what
// was wrong with the command line; "usage: PROGRAM synopsis"; and where to
// read more, "Try 'PROGRAM --help' for more.".
[[noreturn]] void pm_usage(std::string_view program_name, std::string_view synopsis,
                           std::string_view problem);
