#include "tests/support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace test_process {

std::string make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/spcconv-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) return names;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(folder);
  return names;
}

namespace {

using steady = std::chrono::steady_clock;

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kStderr = 2;
constexpr int kExecFailed = 127;       // what a shell reports for a command it could not run
constexpr int kSignalledStatus = 128;  // plus the signal number, as a shell reports it
// How often to look for the program's exit when the kernel gives no pidfd.
constexpr std::chrono::milliseconds kReapInterval{5};

class descriptor {
 public:
  descriptor() = default;
  explicit descriptor(int fd) : fd_(fd) {}
  descriptor(descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  descriptor& operator=(descriptor&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor() { reset(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Every descriptor the parent makes is close-on-exec, so that a program run
// from another thread at the same time cannot hold our pipe ends open.
descriptor open_file(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return descriptor(fd);
}

struct pipe_ends {
  descriptor read;
  descriptor write;
};

pipe_ends make_pipe() {
  std::array<int, 2> ends{-1, -1};
  if (pipe2(ends.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {descriptor(ends[0]), descriptor(ends[1])};
}

// O_NONBLOCK belongs to one end's open file description, so setting it on
// one end leaves the other end blocking.
void make_nonblocking(const descriptor& end) {
  const int flags = fcntl(end.get(), F_GETFL);
  if (flags < 0 || fcntl(end.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    throw std::runtime_error("fcntl O_NONBLOCK failed");
  }
}

// All the child needs, made before fork: after fork only async-signal-safe
// calls are allowed, so nothing may allocate.
struct child_plan {
  const char* program;
  char* const* argv;
  const char* working_dir;  // null: stay
  int in;                   // -1: descriptor 0 closed
  int out;                  // -1: descriptor 1 closed
  int err;                  // -1: descriptor 2 closed
  rlim_t stack_limit;       // 0: keep
  rlim_t file_size_limit;
  rlim_t address_space_limit;
};

void complain(std::string_view message) {
  const ssize_t ignored = write(kStderr, message.data(), message.size());
  static_cast<void>(ignored);
}

bool move_to(int fd, int target) {
  // dup2 onto itself would keep close-on-exec set.
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

bool lower_soft_limit(int resource, rlim_t limit) {
  if (limit == 0) return true;
  rlimit now{};
  if (getrlimit(resource, &now) != 0) return false;
  now.rlim_cur = limit;
  return setrlimit(resource, &now) == 0;
}

[[noreturn]] void become_program(const child_plan& plan) {
  // Each descriptor is moved to its place or closed there; none of the
  // sources is 0, 1 or 2, since the test process keeps its own open.
  for (const auto& [fd, target] :
       {std::pair{plan.in, kStdin}, std::pair{plan.out, kStdout}, std::pair{plan.err, kStderr}}) {
    if (fd < 0) {
      close(target);
    } else if (!move_to(fd, target)) {
      _exit(kExecFailed);
    }
  }
  close_range(kStderr + 1, ~0U, 0);

  // A shell user's program starts this way, whatever the test runner ignores
  // or blocks (SIGPIPE and SIGXFSZ matter most here).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (plan.working_dir != nullptr && chdir(plan.working_dir) != 0) {
    complain("test_process: cannot enter the working directory\n");
    _exit(kExecFailed);
  }
  if (!lower_soft_limit(RLIMIT_STACK, plan.stack_limit) ||
      !lower_soft_limit(RLIMIT_FSIZE, plan.file_size_limit) ||
      !lower_soft_limit(RLIMIT_AS, plan.address_space_limit)) {
    complain("test_process: cannot set a resource limit\n");
    _exit(kExecFailed);
  }
  execv(plan.program, plan.argv);
  _exit(kExecFailed);
}

// Writing to a pipe whose reader has gone raises SIGPIPE in the writing
// thread. While this lives, it is held back, and then thrown away, so the
// test process survives whatever action the test runner gave SIGPIPE.
class sigpipe_held {
 public:
  sigpipe_held() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
    already_pending_ = pending();
  }
  ~sigpipe_held() {
    if (!already_pending_ && pending()) {
      const timespec no_wait{};
      sigtimedwait(&pipe_only_, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  sigpipe_held(const sigpipe_held&) = delete;
  sigpipe_held& operator=(const sigpipe_held&) = delete;

 private:
  static bool pending() {
    sigset_t set;
    sigemptyset(&set);
    return sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
  }

  sigset_t pipe_only_{};
  sigset_t previous_{};
  bool already_pending_ = false;
};

// Polls readable once the child has exited; not open where the kernel has no
// pidfd. Through syscall(), as glibc 2.36's <sys/pidfd.h> lacks C++ linkage.
descriptor exit_notice_for(pid_t child) {
  return descriptor(static_cast<int>(syscall(SYS_pidfd_open, child, 0U)));
}

// A pseudo-terminal: the program gets the terminal end, the test keeps the
// other, non-blocking, to read back what reached the screen.
struct terminal_ends {
  descriptor master;
  descriptor terminal;
};

terminal_ends make_terminal() {
  descriptor master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.is_open() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) {
    throw std::runtime_error("cannot make a pseudo-terminal");
  }
  const char* name = ptsname(master.get());
  if (name == nullptr) throw std::runtime_error("ptsname failed");
  descriptor terminal = open_file(name, O_RDWR | O_NOCTTY);
  make_nonblocking(master);
  return {std::move(master), std::move(terminal)};
}

std::string read_what_is_there(const descriptor& fd) {
  std::string got;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
    if (n <= 0) return got;
    got.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

bool transient(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Feeds stdin, drains stdout, sends the signal and reaps the child, all at
// once, until the child has exited and the stdout pipe is at its end.
// Returns the wait status.
int supervise(pid_t child, descriptor feed, descriptor drain, const options& how,
              std::string& drained) {
  const sigpipe_held held;
  const auto start = steady::now();
  const descriptor exit_notice = exit_notice_for(child);

  std::string_view unfed = how.stdin_bytes;
  const std::size_t piece_bytes = std::max<std::size_t>(how.piece_bytes, 1);
  std::size_t piece_left = std::min(piece_bytes, unfed.size());
  steady::time_point feed_due = start;
  std::string buffer(std::max<std::size_t>(how.drain_bytes, 1), '\0');
  steady::time_point drain_due = start;
  bool signal_waiting = how.signal_number != 0;
  const steady::time_point signal_due = start + how.signal_after;
  std::optional<int> wait_status;

  for (;;) {
    const auto now = steady::now();
    if (signal_waiting && now >= signal_due) {
      kill(child, how.signal_number);
      signal_waiting = false;
    }
    if (feed.is_open() && unfed.empty()) feed.reset();
    if (feed.is_open() && now >= feed_due) {
      const ssize_t n = write(feed.get(), unfed.data(), piece_left);
      if (n > 0) {
        const auto written = static_cast<std::size_t>(n);
        unfed.remove_prefix(written);
        piece_left -= written;
        if (piece_left == 0) {
          piece_left = std::min(piece_bytes, unfed.size());
          feed_due = now + how.piece_pause;
        }
      } else if (!transient(errno)) {
        feed.reset();  // EPIPE: the program will read no more
      }
    }
    if (drain.is_open() && now >= drain_due) {
      const ssize_t n = read(drain.get(), buffer.data(), buffer.size());
      if (n > 0) {
        drained.append(buffer.data(), static_cast<std::size_t>(n));
        // Once the program has gone, nothing is gained by waiting.
        drain_due = wait_status ? now : now + how.drain_pause;
      } else if (n == 0 || !transient(errno)) {
        drain.reset();
      }
    }
    if (!wait_status) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        wait_status = status;
        feed.reset();
        drain_due = now;
      }
    }
    if (wait_status && !drain.is_open()) return *wait_status;

    std::array<pollfd, 3> watched{};
    nfds_t count = 0;
    std::optional<steady::time_point> wake;
    const auto wake_by = [&wake](steady::time_point t) { wake = wake ? std::min(*wake, t) : t; };
    std::optional<nfds_t> feed_slot;
    if (feed.is_open()) {
      // Polled even while pausing, for the POLLERR of a reader that has gone.
      feed_slot = count;
      const bool due = now >= feed_due;
      watched[count++] = {feed.get(), static_cast<short>(due ? POLLOUT : 0), 0};
      if (!due) wake_by(feed_due);
    }
    if (drain.is_open()) {
      // Not polled while pausing: a pipe at its end would wake us at once.
      if (now >= drain_due) {
        watched[count++] = {drain.get(), POLLIN, 0};
      } else {
        wake_by(drain_due);
      }
    }
    if (signal_waiting) wake_by(signal_due);
    if (!wait_status) {
      if (exit_notice.is_open()) {
        watched[count++] = {exit_notice.get(), POLLIN, 0};
      } else {
        wake_by(now + kReapInterval);
      }
    }
    int timeout_ms = -1;
    if (wake) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - steady::now());
      timeout_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
          left.count(), 0, std::numeric_limits<int>::max()));
    }
    if (poll(watched.data(), count, timeout_ms) < 0 && errno != EINTR) {
      throw std::runtime_error("poll failed");
    }
    if (feed_slot && (watched[*feed_slot].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      feed.reset();
    }
  }
}

}  // namespace

result run(const std::string& program, const std::vector<std::string>& args, const options& how) {
  const std::string dir = make_temp_dir();
  const std::string in_path = dir + "/stdin";
  const std::string out_path = dir + "/stdout";
  const std::string err_path = dir + "/stderr";

  descriptor child_in;
  descriptor feed;
  descriptor input_terminal;
  if (how.stdin_source == input_source::file) {
    write_file(in_path, how.stdin_bytes);
    child_in = open_file(in_path, O_RDONLY);
  } else if (how.stdin_source == input_source::terminal) {
    auto ends = make_terminal();
    input_terminal = std::move(ends.master);
    child_in = std::move(ends.terminal);
  } else if (how.stdin_source == input_source::closed) {
  } else {
    auto ends = make_pipe();
    make_nonblocking(ends.write);
    if (how.stdin_source == input_source::slow_nonblocking_pipe) make_nonblocking(ends.read);
    child_in = std::move(ends.read);
    feed = std::move(ends.write);
  }

  descriptor child_out;
  descriptor drain;
  descriptor output_terminal;
  switch (how.stdout_target) {
    case output_target::terminal: {
      auto ends = make_terminal();
      output_terminal = std::move(ends.master);
      child_out = std::move(ends.terminal);
      break;
    }
    case output_target::capture:
      child_out = open_file(out_path, O_WRONLY | O_CREAT | O_TRUNC);
      break;
    case output_target::dev_full:
      child_out = open_file("/dev/full", O_WRONLY);
      break;
    case output_target::closed:
      break;
    case output_target::broken_pipe:
      child_out = make_pipe().write;
      break;
    case output_target::slow_nonblocking_pipe: {
      auto ends = make_pipe();
      make_nonblocking(ends.read);
      make_nonblocking(ends.write);
      child_out = std::move(ends.write);
      drain = std::move(ends.read);
      break;
    }
  }
  descriptor child_err;
  descriptor error_terminal;
  if (how.stderr_terminal) {
    auto ends = make_terminal();
    error_terminal = std::move(ends.master);
    child_err = std::move(ends.terminal);
  } else if (!how.stderr_closed) {
    child_err = open_file(err_path, O_WRONLY | O_CREAT | O_TRUNC);
  }

  std::vector<std::string> words;
  words.push_back(how.argv0.empty() ? program : how.argv0);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const child_plan plan{program.c_str(),
                        argv.data(),
                        how.working_dir.empty() ? nullptr : how.working_dir.c_str(),
                        child_in.get(),
                        child_out.get(),
                        child_err.get(),
                        static_cast<rlim_t>(how.stack_limit_bytes),
                        static_cast<rlim_t>(how.file_size_limit_bytes),
                        static_cast<rlim_t>(how.address_space_limit_bytes)};

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) become_program(plan);

  // The program must hold the only copies of its ends, or it would never
  // see the end of its input and we would never see the end of its output.
  child_in.reset();
  child_out.reset();
  child_err.reset();
  std::string drained;
  const int wait_status = supervise(child, std::move(feed), std::move(drain), how, drained);

  result outcome;
  if (WIFSIGNALED(wait_status)) {
    outcome.signalled = true;
    outcome.status = kSignalledStatus + WTERMSIG(wait_status);
  } else {
    outcome.status = WEXITSTATUS(wait_status);
  }
  if (how.stdout_target == output_target::slow_nonblocking_pipe) {
    outcome.out = drained;
  } else if (how.stdout_target == output_target::terminal) {
    outcome.out = read_what_is_there(output_terminal);
  } else {
    outcome.out = read_file(out_path);
  }
  if (how.stderr_terminal) {
    outcome.err = read_what_is_there(error_terminal);
  } else if (!how.stderr_closed) {
    outcome.err = read_file(err_path);
  }
  for (const auto& path : {in_path, out_path, err_path}) unlink(path.c_str());
  rmdir(dir.c_str());
  return outcome;
}

}  // namespace test_process
