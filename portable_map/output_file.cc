#include "portable_map/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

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

class whole_file final : public pm_output {
 public:
  whole_file(const char* path, const pm_system_calls& calls)
      : pm_output(-1, true, calls), final_(path), temporary_(temporary_beside(final_)) {}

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
  void close() override {
    pm_output::close();
    if (temporary_.empty()) return;
    if (std::rename(temporary_.c_str(), final_.c_str()) != 0) cannot_write(errno);
    temporary_.clear();
    unwatch_temporary();
  }

 private:
  [[noreturn]] void cannot_write(int error) const {
    pm_error("cannot write " + pm_quote(final_) + ": " + system_reason(error));
  }

  std::string final_;
  // The file the bytes go to until close(); empty once it has the final name
  // or was never made.
  std::string temporary_;
};

}  // namespace

std::unique_ptr<pm_output> pm_openw_whole(const char* path, const pm_system_calls& calls) {
  auto file = std::make_unique<whole_file>(path, calls);
  file->open();
  return file;
}
