#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <vector>

#include "converter/program.h"
#include "portable_map/output_file.h"

namespace {

// Descriptors 0, 1 and 2 that the program was started without are opened on
// /dev/null, so that no file the program opens takes their place: a
// temporary file on descriptor 2 would get the reports, one on descriptor 0
// would be read as the picture. Returns which were closed.
std::array<bool, 3> open_closed_standard_descriptors() {
  std::array<bool, 3> closed{};
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed[static_cast<std::size_t>(fd)] = true;
    // open() takes the lowest free descriptor, which is this one: the ones
    // below it are open by now.
    const int null = open("/dev/null", O_RDWR);
    if (null != fd && null >= 0) close(null);
  }
  return closed;
}

// Every signal whose default action ends the process, but SIGKILL and
// SIGSTOP, which cannot be caught, and SIGXFSZ, which the program ignores
// so that a write past the file-size limit is reported instead. Those that
// come from outside (a user, a timer, a parent) end a run by taking back
// its unfinished output first; so do those a fault raises, which may also
// be sent from outside (kFaultSignals).
constexpr std::array<int, 14> kOutsideSignals = {SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2,
                                                 SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                                 SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

// The signals that end a run from outside, the real-time ones included.
std::vector<int> outside_signals() {
  std::vector<int> signals(kOutsideSignals.begin(), kOutsideSignals.end());
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
  return signals;
}

extern "C" void undo_and_die(int signal_number) {
  pm_undo_unfinished_outputs();
  // Ends the run by the same signal, as the parent expects of an interrupted
  // program: it is held back until the handler returns.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Only a signal at its default action is handled: one the parent told the
// program to ignore stays ignored, and one that something else set up before
// main (a sanitizer's fault handler) keeps its handler.
void handle_ending_signals(const std::vector<int>& outside) {
  struct sigaction action {};
  action.sa_handler = undo_and_die;
  sigfillset(&action.sa_mask);
  const auto handle = [&](int s) {
    struct sigaction previous {};
    if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL &&
        (previous.sa_flags & SA_SIGINFO) == 0) {
      sigaction(s, &action, nullptr);
    }
  };
  for (const int s : outside) handle(s);
  for (const int s : kFaultSignals) handle(s);
}

// Once the -o file has its name the run has done its work, and a signal from
// outside must no longer end it as if it had not: those the program handles
// are ignored from then on, which also discards one that came while they
// were held back for the rename. A fault still ends the run.
void ignore_outside_signals(const std::vector<int>& handled_outside_signals) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int s : handled_outside_signals) {
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == undo_and_die) {
      sigaction(s, &ignore, nullptr);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::array<bool, 3> closed = open_closed_standard_descriptors();
  // A write past the file-size limit then fails with EFBIG and is reported,
  // instead of killing the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<int> outside = outside_signals();
  handle_ending_signals(outside);
  // A stream whose descriptor was closed keeps the descriptor -1, so that
  // using it fails as it would have: "Bad file descriptor".
  pm_input in(closed[0] ? -1 : 0, {}, false);
  pm_output out(closed[1] ? -1 : 1, true);
  pm_output err(closed[2] ? -1 : 2, false);
  return spcconv_main(argc, argv, {&in, &out, &err},
                      {[&outside] { ignore_outside_signals(outside); }, closed});
}
