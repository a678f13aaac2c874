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
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "portable_map/paths.h"
#include "portable_map/reports.h"

namespace {

// What a signal must take back: the one state this layer keeps outside its
// objects, because a signal handler is given nothing but the signal's
// number. A name slot holds the name of a temporary file to remove, or
// null; a descriptor slot one more than the descriptor of a file written in
// place that must be emptied again, or 0.
std::array<std::atomic<const char*>, kUnfinishedOutputs> unfinished_names{};
std::array<std::atomic<int>, kUnfinishedOutputs> unfinished_descriptors{};
static_assert(std::atomic<const char*>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "read in a signal handler");

// Takes a free slot for `value`; false when all are taken.
template <typename T>
bool watch(std::array<std::atomic<T>, kUnfinishedOutputs>& slots, T value, std::size_t& slot) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    T empty{};
    if (slots[i].compare_exchange_strong(empty, value)) {
      slot = i;
      return true;
    }
  }
  return false;
}

// The process ends by a signal while another thread's handler takes the
// outputs back; this thread must not free or reuse what that handler reads.
[[noreturn]] void wait_for_the_end() {
  for (;;) pause();
}

// Gives the slot up. A signal handler that took it first is taking the
// output back, and the process is about to end by the signal.
template <typename T>
void unwatch(std::array<std::atomic<T>, kUnfinishedOutputs>& slots, std::size_t slot) {
  if (slots[slot].exchange(T{}) == T{}) wait_for_the_end();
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

// A hidden name beside `path`, short enough for any file system's limit,
// ending in six characters that make it unlikely to be taken.
std::string temporary_beside(std::string_view path) {
  constexpr std::size_t kKeptNameBytes = 200;
  constexpr std::string_view kNameCharacters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t kRandomCharacters = 6;
  std::string temporary = folder_of(path);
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

// Follows a chain of symbolic links from `path`, calling visit(name) for
// each name on the way, the first one included, until visit returns true
// or the chain ends. Relative targets are taken from the folder of the link
// that names them. Returns the last name, which need not exist; empty
// after more links than the system follows itself (ELOOP).
template <typename Visit>
std::string follow_links(std::string path, Visit visit) {
  constexpr int kMostLinks = 40;
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    if (visit(path)) return path;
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

// The file a chain of symbolic links ends at: the links stay links, and the
// file behind them is what is replaced.
std::string behind_links(const char* path) {
  return follow_links(path, [](const std::string&) { return false; });
}

// Whether the kernel would refuse to follow the link `link` (lstat's
// answer for it) under fs.protected_symlinks: a link in a sticky folder that
// every user may write, owned neither by the one who follows it nor by the
// folder's owner, may have been planted to lead a victim's write elsewhere.
// The program follows links itself (to replace the file behind them whole),
// so it applies the rule itself.
bool planted_link(const std::string& name, const struct stat& link) {
  struct stat folder {};
  if (stat(folder_of(name).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return shared && link.st_uid != geteuid() && link.st_uid != folder.st_uid;
}

// The first link on the chain from `path` that planted_link refuses, if any.
std::optional<std::string> first_planted_link(const char* path) {
  std::optional<std::string> planted;
  follow_links(path, [&](const std::string& name) {
    struct stat link {};
    if (lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && planted_link(name, link)) {
      planted = name;
    }
    return planted.has_value();
  });
  return planted;
}

std::string system_reason(int error) {
  return std::strerror(error);
}

[[noreturn]] void cannot_write(std::string_view path, int error) {
  pm_error("cannot write " + pm_quote(path) + ": " + system_reason(error));
}

// What a replaced file keeps.
struct replaced_file {
  mode_t mode;
  uid_t owner;
  gid_t group;
};

// Flushes a folder's entries to the disk, so that a rename in it survives a
// power loss. 0, or the errno of what failed.
int sync_folder(const std::string& file, const pm_system_calls& calls) {
  const int fd = ::open(folder_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = calls.sync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

class whole_file final : public pm_output {
 public:
  // `final` is the file behind any links of the name asked for, `shown`
  // that name, for reports.
  whole_file(std::string final, const pm_output_request& request,
             const std::optional<replaced_file>& replaced, const pm_system_calls& calls)
      : pm_output(-1, true, calls),
        calls_(calls),
        final_(std::move(final)),
        shown_(request.path),
        replaced_(replaced),
        no_clobber_(request.no_clobber),
        sync_(request.sync),
        times_(request.times),
        after_in_place_(request.after_in_place) {
    if (sync_) sync_on_close();
  }

  ~whole_file() override {
    if (temporary_.empty()) return;
    // Never completed: the temporary file goes, and `final_` stays as it was.
    abandon();
    unwatch(unfinished_names, slot_);
    unlink(temporary_.c_str());
  }
  whole_file(const whole_file&) = delete;
  whole_file& operator=(const whole_file&) = delete;

  void open() {
    constexpr int kTries = 100;
    for (int attempt = 0; attempt < kTries; ++attempt) {
      int fd = -1;
      int error = 0;
      {
        // Watched from the moment it exists, and only if it is ours: signals
        // wait while the name is taken and the file made.
        const signals_held held;
        temporary_ = temporary_beside(final_);
        if (!watch(unfinished_names, static_cast<const char*>(temporary_.c_str()), slot_)) {
          temporary_.clear();
          cannot_write(EMFILE);
        }
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                    replaced_ ? 0600 : 0666);
        error = errno;
        if (fd < 0) {
          unwatch(unfinished_names, slot_);
          temporary_.clear();
        }
      }
      if (fd >= 0) {
        attach(fd);
        fd_ = fd;
        if (replaced_) keep_owner_and_mode(fd);
        return;
      }
      if (error != EEXIST) cannot_write(error);
    }
    cannot_write(EEXIST);
  }

  // The name is taken only after the last write, the flush to the disk and
  // the close have succeeded: a file system may report a failed write only
  // at the close. Signals wait while it is taken, so that one either comes
  // before, and the file never has the name, or after the program's policy
  // for a finished file is in force.
  void close() override {
    // The times go on after the last write, which would change them, and
    // before the flush to the disk, which then keeps them too.
    if (times_ && !temporary_.empty()) {
      flush();
      if (futimens(fd_, times_->data()) != 0) cannot_write(errno);
    }
    pm_output::close();
    if (temporary_.empty()) return;
    bool named = false;
    int error = 0;
    {
      const signals_held held;
      // Without --no-clobber the file replaces whatever has the name; with
      // it, link() takes the name only if nothing has it, in the same step.
      named = no_clobber_ ? calls_.link(temporary_.c_str(), final_.c_str()) == 0
                          : calls_.rename(temporary_.c_str(), final_.c_str()) == 0;
      error = errno;
      if (named) {
        if (no_clobber_) unlink(temporary_.c_str());
        unwatch(unfinished_names, slot_);
        temporary_.clear();
        if (after_in_place_) after_in_place_();
      }
    }
    if (!named) cannot_write(error);
    // The file is complete under its name; only its name may not yet be on
    // the disk.
    if (sync_) {
      if (const int failed = sync_folder(final_, calls_); failed != 0) cannot_write(failed);
    }
  }

 private:
  [[noreturn]] void cannot_write(int error) const { ::cannot_write(shown_, error); }

  // The owner and group go first: changing them clears setuid and setgid,
  // which the new file never has anyway. Only root may give a file to
  // another user, and a user only to a group of theirs; otherwise the new
  // file is the process's, as a new file would be.
  void keep_owner_and_mode(int fd) const {
    if (fchown(fd, replaced_->owner, replaced_->group) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), replaced_->group) != 0) {
      // Neither: the file stays the process's.
    }
    constexpr mode_t kPermissionBits = 0777;
    if (fchmod(fd, replaced_->mode & kPermissionBits) != 0) cannot_write(errno);
  }

  pm_system_calls calls_;
  std::string final_;
  std::string shown_;
  // The file the bytes go to until close(); empty once it has the final name
  // or was never made.
  std::string temporary_;
  std::size_t slot_ = 0;
  std::optional<replaced_file> replaced_;
  bool no_clobber_;
  bool sync_;
  std::optional<std::array<timespec, 2>> times_;
  int fd_ = -1;  // the temporary file's, until the close
  std::function<void()> after_in_place_;
};

// An existing empty file, written where it is. A program that made it and
// reads the result through a descriptor it keeps open (as XFCE's thumbnail
// service does) sees the bytes; a new inode would show it nothing.
class in_place_file final : public pm_output {
 public:
  in_place_file(int fd, std::string final, const pm_output_request& request,
                const pm_system_calls& calls)
      : pm_output(fd, true, calls),
        fd_(fd),
        final_(std::move(final)),
        shown_(request.path),
        times_(request.times),
        after_in_place_(request.after_in_place) {
    if (request.sync) sync_on_close();
  }

  ~in_place_file() override {
    if (!watched_) return;
    // Never completed: what was written goes, and the file is empty again.
    abandon_emptied();
  }
  in_place_file(const in_place_file&) = delete;
  in_place_file& operator=(const in_place_file&) = delete;

  // Watched before anything is written, so that a signal empties it again.
  bool watch_descriptor(int fd) {
    const signals_held held;
    watched_ = watch(unfinished_descriptors, fd + 1, slot_);
    return watched_;
  }

  void close() override {
    try {
      if (times_) {
        flush();
        if (futimens(fd_, times_->data()) != 0) cannot_write(shown_, errno);
      }
      pm_output::close();
    } catch (const pm_exit&) {
      // The descriptor is closed; the name still leads to the same file.
      if (truncate(final_.c_str(), 0) != 0) {
        // Nothing more can be done: the report says the write failed.
      }
      forget();
      throw;
    }
    const signals_held held;
    forget();
    if (after_in_place_) after_in_place_();
  }

 private:
  void forget() {
    if (!watched_) return;
    unwatch(unfinished_descriptors, slot_);
    watched_ = false;
  }

  void abandon_emptied() {
    const int fd = unfinished_descriptors[slot_].load() - 1;
    if (fd >= 0 && ftruncate(fd, 0) != 0) {
      // The report of the failure that got here is what the user sees.
    }
    forget();
    abandon();
  }

  int fd_;
  std::string final_;
  std::string shown_;
  std::optional<std::array<timespec, 2>> times_;
  std::function<void()> after_in_place_;
  std::size_t slot_ = 0;
  bool watched_ = false;
};

// A target that is not a regular file, such as a FIFO or a device, is
// written as it is: it cannot be replaced whole.
std::unique_ptr<pm_output> open_special(const char* path, const pm_system_calls& calls) {
  const int fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) cannot_write(path, errno);
  return std::make_unique<pm_output>(fd, true, calls);
}

// An existing empty regular file opened where it is; null when it is no
// longer empty, or no longer a regular file, by the time it is open.
std::unique_ptr<pm_output> open_in_place(const std::string& final, const pm_output_request& request,
                                         const pm_system_calls& calls) {
  const int fd = ::open(final.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) cannot_write(request.path, errno);
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size != 0) {
    ::close(fd);
    return nullptr;
  }
  // Written by the program, the file is no longer what setuid or setgid was
  // given for; the kernel clears them on a write only for other users than
  // root.
  constexpr mode_t kSetIds = S_ISUID | S_ISGID;
  if ((opened.st_mode & kSetIds) != 0 && fchmod(fd, opened.st_mode & 07777 & ~kSetIds) != 0) {
    const int error = errno;
    ::close(fd);
    cannot_write(request.path, error);
  }
  auto file = std::make_unique<in_place_file>(fd, final, request, calls);
  if (!file->watch_descriptor(fd)) cannot_write(request.path, EMFILE);
  return file;
}

}  // namespace

std::unique_ptr<pm_output> pm_openw_whole(const pm_output_request& request,
                                          const pm_system_calls& calls) {
  const char* path = request.path;
  if (*path == '\0') cannot_write(path, ENOENT);
  struct stat named {};
  if (request.no_clobber && lstat(path, &named) == 0) cannot_write(path, EEXIST);
  if (const std::optional<std::string> planted = first_planted_link(path)) {
    pm_error("cannot write " + pm_quote(path) + ": " + system_reason(EACCES) + " (" +
             pm_quote(*planted) +
             " is a link in a shared sticky folder that neither this user nor the folder's "
             "owner owns, which the system does not follow)");
  }
  struct stat target {};
  if (stat(path, &target) == 0 && !S_ISREG(target.st_mode)) {
    if (request.regular_only) {
      pm_error("cannot write " + pm_quote(path) + ": not a regular file, which a batch never " +
               "writes");
    }
    return open_special(path, calls);
  }
  const std::string final = behind_links(path);
  if (final.empty()) cannot_write(path, ELOOP);
  std::optional<replaced_file> replaced;
  struct stat existing {};
  if (stat(final.c_str(), &existing) == 0) {
    // As a shell's redirection would refuse it: the effective user's right
    // to write, not the folder's, decides.
    if (faccessat(AT_FDCWD, final.c_str(), W_OK, AT_EACCESS) != 0) cannot_write(path, errno);
    if (existing.st_size == 0) {
      if (auto file = open_in_place(final, request, calls)) return file;
    }
    replaced = replaced_file{existing.st_mode, existing.st_uid, existing.st_gid};
  }
  auto file = std::make_unique<whole_file>(final, request, replaced, calls);
  file->open();
  return file;
}

void pm_undo_unfinished_outputs() noexcept {
  for (std::atomic<const char*>& slot : unfinished_names) {
    const char* name = slot.exchange(nullptr);
    if (name != nullptr) unlink(name);
  }
  for (std::atomic<int>& slot : unfinished_descriptors) {
    const int fd = slot.exchange(0) - 1;
    if (fd >= 0 && ftruncate(fd, 0) != 0) {
      // Nothing is left to do in a handler.
    }
  }
}

namespace {

// The descriptor that one of the system's names for a standard descriptor
// stands for: /dev/stdin, /dev/stdout, /dev/stderr, and N under /dev/fd/,
// /proc/self/fd/, /proc/thread-self/fd/ and this process's /proc/PID/fd/.
std::optional<int> standard_descriptor(std::string_view name) {
  constexpr std::array<std::string_view, 3> kDeviceNames = {"/dev/stdin", "/dev/stdout",
                                                            "/dev/stderr"};
  for (std::size_t fd = 0; fd < kDeviceNames.size(); ++fd) {
    if (name == kDeviceNames[fd]) return static_cast<int>(fd);
  }
  const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
  for (const std::string_view folder :
       {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
        std::string_view("/proc/thread-self/fd/"), std::string_view(own)}) {
    if (name.size() == folder.size() + 1 && name.starts_with(folder)) {
      const char digit = name.back();
      if (digit >= '0' && digit <= '2') return digit - '0';
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> pm_standard_descriptor_named(const char* path) {
  std::optional<int> found;
  follow_links(path, [&](const std::string& name) {
    found = standard_descriptor(name);
    return found.has_value();
  });
  return found;
}

std::string pm_file_behind_links(const char* path) {
  return behind_links(path);
}

std::optional<pm_file_identity> pm_identity_of_path(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) return std::nullopt;
  return pm_identity_of(status);
}
