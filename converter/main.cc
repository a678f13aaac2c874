#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "converter/conversion.h"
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

// The signals that end a run the way users end one: they remove the
// temporary file of -o first, and end the run by the same signal.
constexpr std::array<int, 3> kCleanupSignals = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporaries_and_die(int signal_number) {
  pm_remove_temporaries();
  // Ends the run by the same signal, as the parent expects of an interrupted program.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void handle_cleanup_signals() {
  struct sigaction action {};
  action.sa_handler = remove_temporaries_and_die;
  sigemptyset(&action.sa_mask);
  for (const int s : kCleanupSignals) sigaddset(&action.sa_mask, s);
  for (const int s : kCleanupSignals) {
    struct sigaction previous {};
    sigaction(s, nullptr, &previous);
    // A signal the parent told the program to ignore stays ignored.
    if (previous.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
  }
}

// Once the file has its name the run has done its work, and a signal must no
// longer end it as if it had not: the signals are ignored from then on, which
// also discards one that came while they were held back for the rename.
void ignore_cleanup_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int s : kCleanupSignals) sigaction(s, &ignore, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const std::array<bool, 3> closed = open_closed_standard_descriptors();
  // A write past the file-size limit then fails with EFBIG and is reported,
  // instead of killing the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  handle_cleanup_signals();
  // A stream whose descriptor was closed keeps the descriptor -1, so that
  // using it fails as it would have: "Bad file descriptor".
  pm_input in(closed[0] ? -1 : 0, {}, false);
  pm_output out(closed[1] ? -1 : 1, true);
  pm_output err(closed[2] ? -1 : 2, false);
  return spcconv_main(argc, argv, {&in, &out, &err}, {ignore_cleanup_signals});
}
