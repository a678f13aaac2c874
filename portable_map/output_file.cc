#include "portable_map/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "portable_map/reports.h"

namespace {

// The signal handler's state is global because a handler is given nothing
// but the signal's number: the temporary file it must remove (null when there
// is none) and the actions it stands in for.
std::atomic<const char*> pending_temporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read in a signal handler");

constexpr std::array<int, 3> kCleanupSignals = {SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, kCleanupSignals.size()> previous_actions;

extern "C" void remove_temporary_and_die(int signal_number) {
  const char* temporary = pending_temporary.exchange(nullptr);
  if (temporary != nullptr) unlink(temporary);
  // Ends the run by the same signal, as the parent expects of an interrupted program.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void watch_temporary(const std::string& temporary) {
  pending_temporary = temporary.c_str();
  struct sigaction action {};
  action.sa_handler = remove_temporary_and_die;
  sigemptyset(&action.sa_mask);
  for (const int s : kCleanupSignals) sigaddset(&action.sa_mask, s);
  for (std::size_t i = 0; i < kCleanupSignals.size(); ++i) {
    sigaction(kCleanupSignals[i], nullptr, &previous_actions[i]);
    // A signal the parent told the program to ignore stays ignored.
    if (previous_actions[i].sa_handler != SIG_IGN) {
      sigaction(kCleanupSignals[i], &action, nullptr);
    }
  }
}

void unwatch_temporary() {
  for (std::size_t i = 0; i < kCleanupSignals.size(); ++i) {
    sigaction(kCleanupSignals[i], &previous_actions[i], nullptr);
  }
  pending_temporary = nullptr;
}

sigset_t cleanup_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kCleanupSignals) sigaddset(&set, s);
  return set;
}

// Once the file has its name the run has done its work, and a signal must no
// longer end it as if it had not: the signals are ignored from then on, which
// also discards one that came while they were held back for the rename.
void ignore_cleanup_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int s : kCleanupSignals) sigaction(s, &ignore, nullptr);
  pending_temporary = nullptr;
}

std::string_view last_path_component(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A hidden name beside `path`, short enough for any file system's limit, with
// the six characters mkostemp replaces.
std::string temporary_beside(std::string_view path) {
  constexpr std::size_t kKeptNameBytes = 200;
  const auto slash = path.find_last_of('/');
  std::string temporary(slash == std::string_view::npos ? "." : path.substr(0, slash + 1));
  if (temporary.back() != '/') temporary.push_back('/');
  temporary.append(".")
      .append(last_path_component(path).substr(0, kKeptNameBytes))
      .append(".XXXXXX");
  return temporary;
}

// The file a chain of symbolic links ends at, which need not exist yet: the
// links stay links, and the file behind them is what is replaced. Relative
// targets are taken from the folder of the link that names them. Empty after
// more links than the system follows itself (ELOOP).
std::string behind_links(std::string path) {
  constexpr int kMostLinks = 40;
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    // A target that fills the buffer may have been cut short.
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(length));
    const auto slash = path.find_last_of('/');
    if (target.starts_with('/') || slash == std::string::npos) {
      path = target;
    } else {
      path = path.substr(0, slash + 1) + target;
    }
  }
  return {};
}

// The mode the file will have: a replaced regular file's own, or that of a
// new file.
mode_t mode_for(const char* path) {
  struct stat existing {};
  if (stat(path, &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string system_reason(int error) {
  return std::strerror(error);
}

[[noreturn]] void cannot_write(std::string_view path, int error) {
  pm_error("cannot write " + pm_quote(path) + ": " + system_reason(error));
}

class whole_file final : public pm_output {
 public:
  // `final` is the file behind any links of the name asked for, `shown`
  // that name, for reports.
  whole_file(std::string final, std::string_view shown, bool no_clobber,
             const pm_system_calls& calls)
      : pm_output(-1, true, calls),
        final_(std::move(final)),
        shown_(shown),
        temporary_(temporary_beside(final_)),
        no_clobber_(no_clobber) {}

  ~whole_file() override {
    if (temporary_.empty()) return;
    // Never completed: the temporary file goes, and `final_` stays as it was.
    abandon();
    unlink(temporary_.c_str());
    unwatch_temporary();
  }
  whole_file(const whole_file&) = delete;
  whole_file& operator=(const whole_file&) = delete;

  void open() {
    const mode_t mode = mode_for(final_.c_str());
    // Watched before it exists, so that no signal can leave it behind.
    watch_temporary(temporary_);
    const int fd = mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      temporary_.clear();
      unwatch_temporary();
      cannot_write(error);
    }
    attach(fd);
    if (fchmod(fd, mode) != 0) cannot_write(errno);
  }

  // The name is taken only after the last write and the close have
  // succeeded: a file system may report a failed write only at the close.
  // The signals wait while it is taken, so that one either comes before,
  // and the file never has the name, or is ignored after.
  void close() override {
    pm_output::close();
    if (temporary_.empty()) return;
    const sigset_t held = cleanup_signals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &held, &before);
    // Without --no-clobber the file replaces whatever has the name; with it,
    // link() takes the name only if nothing has it, in the same step.
    const bool named = no_clobber_ ? link(temporary_.c_str(), final_.c_str()) == 0
                                   : std::rename(temporary_.c_str(), final_.c_str()) == 0;
    const int error = errno;
    if (named) {
      if (no_clobber_) unlink(temporary_.c_str());
      temporary_.clear();
      ignore_cleanup_signals();
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (!named) cannot_write(error);
  }

 private:
  [[noreturn]] void cannot_write(int error) const { ::cannot_write(shown_, error); }

  std::string final_;
  std::string shown_;
  // The file the bytes go to until close(); empty once it has the final name
  // or was never made.
  std::string temporary_;
  bool no_clobber_;
};

// A target that is not a regular file, such as a FIFO or a device, is
// written as it is: it cannot be replaced whole.
std::unique_ptr<pm_output> open_special(const char* path, const pm_system_calls& calls) {
  const int fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) cannot_write(path, errno);
  return std::make_unique<pm_output>(fd, true, calls);
}

}  // namespace

std::unique_ptr<pm_output> pm_openw_whole(const char* path, bool no_clobber,
                                          const pm_system_calls& calls) {
  struct stat named {};
  if (no_clobber && lstat(path, &named) == 0) cannot_write(path, EEXIST);
  struct stat target {};
  if (stat(path, &target) == 0 && !S_ISREG(target.st_mode)) return open_special(path, calls);
  std::string final = behind_links(path);
  if (final.empty()) cannot_write(path, ELOOP);
  auto file = std::make_unique<whole_file>(std::move(final), path, no_clobber, calls);
  file->open();
  return file;
}
