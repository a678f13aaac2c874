// Times two commands as whole processes, one run of each in turn, so that
// any drift of the machine (frequency, caches, other load) falls on both
// alike. Each run's standard input and output are /dev/null, and its time is
// taken from just before the process is spawned to just after it is reaped.
//
//   alternate_runs ROUNDS COMMAND_A... -- COMMAND_B...
//
// Prints the median and quartiles of each command and the ratio of the
// medians, A over B.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kWarmUpRounds = 20;

struct command {
  std::vector<char*> argv;
  std::vector<double> microseconds;
};

// One run; returns false if the command could not be started or failed.
bool run_once(command& c, const posix_spawn_file_actions_t& actions) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, c.argv[0], &actions, nullptr, c.argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  const auto stop = std::chrono::steady_clock::now();
  c.microseconds.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv + 1, argv + argc);
  const auto split = std::find(args.begin(), args.end(), std::string("--"));
  const int rounds = args.empty() ? 0 : std::atoi(args[0]);
  if (rounds <= 0 || split == args.end() || split - args.begin() < 2 || split + 1 == args.end()) {
    std::fputs("usage: alternate_runs ROUNDS COMMAND_A... -- COMMAND_B...\n", stderr);
    return 2;
  }
  command a{{args.begin() + 1, split}, {}};
  command b{{split + 1, args.end()}, {}};
  a.argv.push_back(nullptr);
  b.argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

  for (int round = 0; round < kWarmUpRounds + rounds; ++round) {
    if (!run_once(a, actions) || !run_once(b, actions)) {
      std::fputs("alternate_runs: a command failed\n", stderr);
      return 1;
    }
    if (round + 1 == kWarmUpRounds) {
      a.microseconds.clear();
      b.microseconds.clear();
    }
  }
  for (const command* c : {&a, &b}) {
    std::printf("%-8s median %8.1f us  (quartiles %.1f to %.1f) :", c == &a ? "A" : "B",
                quantile(c->microseconds, 0.5), quantile(c->microseconds, 0.25),
                quantile(c->microseconds, 0.75));
    for (const char* word : c->argv) {
      if (word != nullptr) std::printf(" %s", word);
    }
    std::printf("\n");
  }
  std::printf("median ratio A/B over %d alternating rounds: %.3f\n", rounds,
              quantile(a.microseconds, 0.5) / quantile(b.microseconds, 0.5));
  return 0;
}
