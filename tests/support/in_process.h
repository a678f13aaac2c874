// Whole runs of spcconv inside the calling process, as the program runs on
// its standard streams: the arguments after the program's name, the input,
// and what the run wrote to standard output and standard error. Used by the
// tests, the fuzz target and the benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "portable_map/streams.h"

namespace in_process {

struct run_result {
  int status;
  std::string out;
  std::string err;
};

// `input` as standard input.
run_result run(std::span<const std::uint8_t> input, std::vector<std::string> args = {});
run_result run(std::string_view input, std::vector<std::string> args = {});
// The same into `result`, whose strings keep their memory from run to run, so
// that repeated runs (a benchmark's) do not time fresh memory for the image.
void run(std::span<const std::uint8_t> input, std::vector<std::string> args, run_result& result);

// Called just before spcconv_main and just after it, once the run's
// arguments and sinks are made: for tests that make allocations fail within
// the run alone. `out` and `err` of the result keep `reserve` bytes of room,
// so that what the run writes needs no allocation.
struct run_hooks {
  std::function<void()> before;
  std::function<void()> after;
  std::size_t reserve = 0;
};
run_result run(std::string_view input, std::vector<std::string> args, const run_hooks& hooks);

// The descriptors of standard input and output in a run on system calls.
inline constexpr int kInputFd = 0;
inline constexpr int kOutputFd = 1;

// Standard input and output are the descriptors kInputFd and kOutputFd, read
// and written through `calls` (which stand in for them: nothing reaches the
// real descriptors unless `calls` pass it on); standard error is captured as
// in the other runs. `out` is left empty: what was written went to `calls`.
run_result run_on_descriptors(const pm_system_calls& calls, std::vector<std::string> args = {});

}  // namespace in_process
