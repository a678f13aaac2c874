// Runs a program the way a shell would, with its standard input taken from
// bytes and its standard output and error captured, for end-to-end tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace test_process {

// How `stdin_bytes` reach the program.
enum class input_source {
  file,                   // a regular file: every read gets all it asks for
  pipe_in_pieces,         // a pipe fed `piece_bytes` at a time, `piece_pause` apart, then closed
  slow_nonblocking_pipe,  // the same pipe, O_NONBLOCK on the program's end: a read between
                          // pieces fails with EAGAIN
  terminal,               // a pseudo-terminal that nobody types into
  closed                  // descriptor 0 closed
};

enum class output_target {
  capture,                // a file read back into `out`
  dev_full,               // /dev/full: every write fails with ENOSPC
  closed,                 // descriptor 1 closed
  broken_pipe,            // a pipe whose reading end is already closed
  slow_nonblocking_pipe,  // a pipe, O_NONBLOCK on the program's end, read back into `out`
                          // `drain_bytes` at a time, `drain_pause` apart: a write to the full
                          // pipe fails with EAGAIN
  terminal                // a pseudo-terminal; what reaches it is read back into `out`
};

struct result {
  int status = -1;  // exit status, or 128 + signal number
  bool signalled = false;
  std::string out;
  std::string err;
};

struct options {
  std::string stdin_bytes;
  input_source stdin_source = input_source::file;
  std::size_t piece_bytes = 4096;
  std::chrono::milliseconds piece_pause{2};

  output_target stdout_target = output_target::capture;
  std::size_t drain_bytes = 4096;
  std::chrono::milliseconds drain_pause{2};

  bool stderr_closed = false;  // descriptor 2 closed; `err` stays empty
  // Descriptor 2 a pseudo-terminal; what reached it is read back into `err`
  // (the terminal shows each "\n" as "\r\n").
  bool stderr_terminal = false;

  std::string argv0;        // argv[0] as the program sees it; the program path when empty
  std::string working_dir;  // where the program starts; the test's own directory when empty

  // Soft limits for the program; 0 keeps the test's own.
  std::uint64_t stack_limit_bytes = 0;          // RLIMIT_STACK
  std::uint64_t file_size_limit_bytes = 0;      // RLIMIT_FSIZE, which also binds a captured stdout
  std::uint64_t address_space_limit_bytes = 0;  // RLIMIT_AS

  // Sent to the program `signal_after` from its start, even while it waits
  // for more input; 0 sends nothing.
  int signal_number = 0;
  std::chrono::milliseconds signal_after{0};
};

// Runs `program` with `args` and waits until it has exited and its output
// pipe, if any, is drained. The program starts with every signal at its
// default action and none blocked, and with descriptors 0, 1 and 2 only.
result run(const std::string& program, const std::vector<std::string>& args,
           const options& how = {});

// A fresh empty directory under the system's temporary directory.
std::string make_temp_dir();
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
// The names in a directory, without "." and "..".
std::set<std::string> names_in(const std::string& dir);

}  // namespace test_process
