#include "portable_map/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "portable_map/reports.h"

namespace {

// The temporary files that a signal must remove: the one state this layer
// keeps outside its objects, because a signal handler is given nothing but
// the signal's number. A slot holds the name of one pending file, or null.
std::array<std::atomic<const char*>, kPendingTemporaries> pending_temporaries{};
static_assert(std::atomic<const char*>::is_always_lock_free, "read in a signal handler");

// Takes a free slot for `name`; false when all are taken.
bool watch_temporary(const char* name, std::size_t& slot) {
  for (std::size_t i = 0; i < pending_temporaries.size(); ++i) {
    const char* empty = nullptr;
    if (pending_temporaries[i].compare_exchange_strong(empty, name)) {
      slot = i;
      return true;
    }
  }
  return false;
}

// Gives the slot up. False when a signal handler took the name first: it is
// removing the file, and the process is about to end by the signal.
bool unwatch_temporary(std::size_t slot) {
  return pending_temporaries[slot].exchange(nullptr) != nullptr;
}

// The process ends by a signal while another thread's handler removes the
// temporaries; this thread must not free the name that handler reads.
[[noreturn]] void wait_for_the_end() {
  for (;;) pause();
}

// Holds every signal back in this thread while alive.
class signals_held {
 public:
  signals_held() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~signals_held() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t before_{};
};

std::string_view last_path_component(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A hidden name beside `path`, short enough for any file system's limit,
// ending in six characters that make it unlikely to be taken.
std::string temporary_beside(std::string_view path) {
  constexpr std::size_t kKeptNameBytes = 200;
  constexpr std::string_view kNameCharacters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t kRandomCharacters = 6;
  const auto slash = path.find_last_of('/');
  std::string temporary(slash == std::string_view::npos ? "." : path.substr(0, slash + 1));
  if (temporary.back() != '/') temporary.push_back('/');
  temporary.append(".").append(last_path_component(path).substr(0, kKeptNameBytes)).append(".");
  std::array<std::uint8_t, kRandomCharacters> random{};
  if (getrandom(random.data(), random.size(), GRND_NONBLOCK) !=
      static_cast<ssize_t>(random.size())) {
    // Without the kernel's randomness, the time and the process still vary.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    auto mixed = static_cast<std::uint64_t>(now.tv_nsec) ^
                 static_cast<std::uint64_t>(now.tv_sec) << 20 ^
                 static_cast<std::uint64_t>(getpid()) << 40;
    for (std::uint8_t& byte : random) {
      byte = static_cast<std::uint8_t>(mixed);
      mixed = mixed * 0x9E3779B97F4A7C15U + 1;
    }
  }
  for (const std::uint8_t byte : random) {
    temporary.push_back(kNameCharacters[byte % kNameCharacters.size()]);
  }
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

// A replaced regular file's mode, which the new one keeps; none for a new
// file, which open() gives 0666 less the umask.
std::optional<mode_t> replaced_mode(const char* path) {
  struct stat existing {};
  if (stat(path, &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  return std::nullopt;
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
  whole_file(std::string final, const pm_output_request& request, const pm_system_calls& calls)
      : pm_output(-1, true, calls),
        final_(std::move(final)),
        shown_(request.path),
        no_clobber_(request.no_clobber),
        after_in_place_(request.after_in_place) {}

  ~whole_file() override {
    if (temporary_.empty()) return;
    // Never completed: the temporary file goes, and `final_` stays as it was.
    abandon();
    if (!unwatch_temporary(slot_)) wait_for_the_end();
    unlink(temporary_.c_str());
  }
  whole_file(const whole_file&) = delete;
  whole_file& operator=(const whole_file&) = delete;

  void open() {
    const std::optional<mode_t> mode = replaced_mode(final_.c_str());
    constexpr int kTries = 100;
    for (int attempt = 0; attempt < kTries; ++attempt) {
      int fd = -1;
      int error = 0;
      {
        // Watched from the moment it exists, and only if it is ours: signals
        // wait while the name is taken and the file made.
        const signals_held held;
        temporary_ = temporary_beside(final_);
        if (!watch_temporary(temporary_.c_str(), slot_)) {
          temporary_.clear();
          cannot_write(EMFILE);
        }
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                    mode ? 0600 : 0666);
        error = errno;
        if (fd < 0) {
          if (!unwatch_temporary(slot_)) wait_for_the_end();
          temporary_.clear();
        }
      }
      if (fd >= 0) {
        attach(fd);
        if (mode && fchmod(fd, *mode) != 0) cannot_write(errno);
        return;
      }
      if (error != EEXIST) cannot_write(error);
    }
    cannot_write(EEXIST);
  }

  // The name is taken only after the last write and the close have
  // succeeded: a file system may report a failed write only at the close.
  // Signals wait while it is taken, so that one either comes before, and
  // the file never has the name, or after the program's policy for a
  // finished file is in force.
  void close() override {
    pm_output::close();
    if (temporary_.empty()) return;
    bool named = false;
    int error = 0;
    {
      const signals_held held;
      // Without --no-clobber the file replaces whatever has the name; with
      // it, link() takes the name only if nothing has it, in the same step.
      named = no_clobber_ ? link(temporary_.c_str(), final_.c_str()) == 0
                          : std::rename(temporary_.c_str(), final_.c_str()) == 0;
      error = errno;
      if (named) {
        if (no_clobber_) unlink(temporary_.c_str());
        if (!unwatch_temporary(slot_)) wait_for_the_end();
        temporary_.clear();
        if (after_in_place_) after_in_place_();
      }
    }
    if (!named) cannot_write(error);
  }

 private:
  [[noreturn]] void cannot_write(int error) const { ::cannot_write(shown_, error); }

  std::string final_;
  std::string shown_;
  // The file the bytes go to until close(); empty once it has the final name
  // or was never made.
  std::string temporary_;
  std::size_t slot_ = 0;
  bool no_clobber_;
  std::function<void()> after_in_place_;
};

// A target that is not a regular file, such as a FIFO or a device, is
// written as it is: it cannot be replaced whole.
std::unique_ptr<pm_output> open_special(const char* path, const pm_system_calls& calls) {
  const int fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) cannot_write(path, errno);
  return std::make_unique<pm_output>(fd, true, calls);
}

}  // namespace

std::unique_ptr<pm_output> pm_openw_whole(const pm_output_request& request,
                                          const pm_system_calls& calls) {
  const char* path = request.path;
  struct stat named {};
  if (request.no_clobber && lstat(path, &named) == 0) cannot_write(path, EEXIST);
  struct stat target {};
  if (stat(path, &target) == 0 && !S_ISREG(target.st_mode)) return open_special(path, calls);
  std::string final = behind_links(path);
  if (final.empty()) cannot_write(path, ELOOP);
  auto file = std::make_unique<whole_file>(std::move(final), request, calls);
  file->open();
  return file;
}

void pm_remove_temporaries() noexcept {
  for (std::atomic<const char*>& slot : pending_temporaries) {
    const char* name = slot.exchange(nullptr);
    if (name != nullptr) unlink(name);
  }
}
