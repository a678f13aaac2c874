// Runs a program the way a shell would, with its standard input taken from
// bytes and its standard output and error captured, for end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace test_process {

enum class output_target {
  capture,     // a file read back into `out`
  dev_full,    // /dev/full: every write fails with ENOSPC
  closed,      // descriptor 1 closed
  broken_pipe  // a pipe whose reading end is already closed
};

struct result {
  int status = -1;  // exit status, or 128 + signal number
  bool signalled = false;
  std::string out;
  std::string err;
};

struct options {
  std::string stdin_bytes;
  output_target stdout_target = output_target::capture;
  std::string argv0;  // argv[0] as the program sees it; the program path when empty
};

// Runs `program` with `args`, in the current directory.
result run(const std::string& program, const std::vector<std::string>& args,
           const options& how = {});

// A fresh empty directory under the system's temporary directory.
std::string make_temp_dir();
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

}  // namespace test_process
