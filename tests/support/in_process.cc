/*
 * Runs spcconv_main inside this process. Each run overload wraps the input in a pm_input and the
 * result's strings in pm_output sinks, then hands them to run_main. run_main puts the program's
 * name first and builds argv.
 */
#include "tests/support/in_process.h"

#include <utility>

#include "converter/program.h"

namespace in_process {

namespace {

// spcconv_main with the program's name before `args`; it takes its options
// out of the vector, so each run builds its own.
int run_main(std::vector<std::string>& args, const pm_streams& standard,
             const run_hooks& hooks = {}) {
  args.insert(args.begin(), "spcconv");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // argv points into the strings of args, so args must stay unchanged until spcconv_main returns;
  // the extra reserved slot holds the closing null.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (hooks.before) hooks.before();
  const int status = spcconv_main(static_cast<int>(args.size()), argv.data(), standard);
  if (hooks.after) hooks.after();
  return status;
}

}  // namespace

void run(std::span<const std::uint8_t> input, std::vector<std::string> args, run_result& result) {
  // Clearing the strings keeps their capacity for the next run.
  result.out.clear();
  result.err.clear();
  pm_input in(input);
  pm_output out(result.out);
  pm_output err(result.err);
  result.status = run_main(args, {&in, &out, &err});
}

run_result run(std::span<const std::uint8_t> input, std::vector<std::string> args) {
  run_result result{};
  run(input, std::move(args), result);
  return result;
}

run_result run(std::string_view input, std::vector<std::string> args) {
  return run(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()),
             std::move(args));
}

run_result run(std::string_view input, std::vector<std::string> args, const run_hooks& hooks) {
  run_result result{};
  // The room is reserved before hooks.before runs, so the run's own writes need no allocation.
  result.out.reserve(hooks.reserve);
  result.err.reserve(hooks.reserve);
  pm_input in(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  pm_output out(result.out);
  pm_output err(result.err);
  result.status = run_main(args, {&in, &out, &err}, hooks);
  return result;
}

run_result run_on_descriptors(const pm_system_calls& calls, std::vector<std::string> args) {
  run_result result{};
  pm_input in(kInputFd, {}, false, calls);
  pm_output out(kOutputFd, true, calls);
  // Standard error is still captured in memory, so result.err holds the run's reports.
  pm_output err(result.err);
  result.status = run_main(args, {&in, &out, &err});
  return result;
}

}  // namespace in_process
