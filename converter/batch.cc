#include "converter/batch.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "converter/batch_plan.h"
#include "converter/messages.h"
#include "converter/output_names.h"
#include "converter/progress.h"
#include "portable_map/output_file.h"
#include "portable_map/paths.h"
#include "portable_map/reports.h"

using namespace spectrum512;

namespace {

using steady = std::chrono::steady_clock;

static_assert(kMostJobs <= kUnfinishedOutputs, "each job may have one output unfinished");

// How long a signal that ends the batch waits for the pictures under way:
// about the longest a picture takes, short enough for a user's ^C.
constexpr std::chrono::milliseconds kStopGrace{250};

// Whether a signal has a handler now, rather than its default or being
// ignored.
bool has_handler(int signal_number) {
  struct sigaction now {};
  if (sigaction(signal_number, nullptr, &now) != 0) return false;
  if ((now.sa_flags & SA_SIGINFO) != 0) return now.sa_sigaction != nullptr;
  return now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
}

// The signals the program handles, but faults: those the batch holds back.
sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP ||
        // A fault is raised in the thread that caused it: never held back,
        // so that the fault's own handler runs there.
        std::find(kFaultSignals.begin(), kFaultSignals.end(), s) != kFaultSignals.end()) {
      continue;
    }
    if (has_handler(s)) sigaddset(&set, s);
  }
  return set;
}

bool is_empty(const sigset_t& set) {
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&set, s) == 1) return false;
  }
  return true;
}

// One for each processor this process may run on, as taskset and cgroups'
// cpusets allow.
std::size_t usable_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return static_cast<std::size_t>(std::max(CPU_COUNT(&allowed), 1));
}

// A picture's conversion as a worker hands it over: how it ended and its
// reports, in their order.
struct finished {
  picture_result result;
  std::vector<std::string> reports;
};

// The state the workers share with the thread that runs the batch.
struct shared_state {
  shared_state(const std::vector<planned_picture>& p, const conversion_options& o,
               const batch_request& b, run_policy w, int fd)
      : pictures(p), options(o), batch(b), worker_policy(std::move(w)), wake_fd(fd) {}

  const std::vector<planned_picture>& pictures;
  const conversion_options& options;
  const batch_request& batch;
  run_policy worker_policy;
  int wake_fd;  // an eventfd, written once a result is in `done` or a worker is idle
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopping{false};
  // Workers that may be converting a picture: each counts itself in before
  // it looks at `stopping`, so that once `stopping` is set and this is 0,
  // no picture is under way or will be begun.
  std::atomic<std::size_t> under_way{0};
  // Results that could not be handed over for want of memory: failures.
  std::atomic<std::size_t> lost{0};
  std::mutex lock;
  std::vector<finished> done;  // under `lock`
};

void hand_over(shared_state& state, finished&& result) {
  try {
    const std::lock_guard<std::mutex> held(state.lock);
    state.done.push_back(std::move(result));
  } catch (const std::bad_alloc&) {
    state.lost.fetch_add(1);
  }
}

void wake(const shared_state& state) {
  const std::uint64_t one = 1;
  while (write(state.wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Counts the worker out of `under_way`, and lets the batch's thread know.
void stop_counting(shared_state& state) {
  state.under_way.fetch_sub(1);
  wake(state);
}

// Makes the folders of `output` below DIR that are not there yet, as
// `mkdir -p` would; 0, or the errno of the one that could not be made,
// whose name is left in `failed`.
int make_folders(std::string_view output_dir, const std::string& output, std::string& failed) {
  const std::string folder = folder_of(output);
  for (std::size_t slash = output_dir.size(); slash != std::string::npos;) {
    slash = folder.find('/', slash + 1);
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      failed = part;
      return errno;
    }
  }
  return 0;
}

// Converts one planned picture; its reports go to `report`.
picture_result convert_one(const planned_picture& picture, const shared_state& state,
                           const pm_streams& streams, image_workspace& workspace,
                           const report_sink& report) {
  const char* output = picture.output.c_str();
  struct stat existing {};
  if (state.options.no_clobber && lstat(output, &existing) == 0) {
    if (state.batch.verbose)
      report(pm_quote(picture.input) + ": " + pm_quote(output) + " exists, skipped");
    return picture_result::skipped;
  }
  if (state.batch.output_dir != nullptr && state.batch.pictures.recursive) {
    std::string failed;
    if (const int error = make_folders(state.batch.output_dir, picture.output, failed)) {
      report("cannot make the folder " + pm_quote(failed) + ": " + std::strerror(error));
      return picture_result::failed;
    }
  }
  const picture_result result = convert_picture(picture.input.c_str(), output, state.options,
                                                streams, state.worker_policy, report, &workspace);
  if (state.batch.verbose && result != picture_result::failed) {
    report(conversion_line(picture.input.c_str(), output));
  }
  return result;
}

void work(shared_state& state) {
  // Nothing of a batch is read from standard input or written to standard
  // output: these stand in for them, and fail if a name leads there.
  pm_input no_input(-1, {}, false);
  pm_output no_output(-1, false);
  const pm_streams streams{&no_input, &no_output, &no_output};
  image_workspace workspace;
  for (;;) {
    state.under_way.fetch_add(1);
    const std::size_t i = state.stopping.load() ? state.pictures.size() : state.next.fetch_add(1);
    if (i >= state.pictures.size()) {
      stop_counting(state);
      return;
    }
    finished result{picture_result::failed, {}};
    try {
      result.result =
          convert_one(state.pictures[i], state, streams, workspace, [&](std::string_view line) {
            try {
              result.reports.emplace_back(line);
            } catch (const std::bad_alloc&) {
              // The failure still counts.
            }
          });
    } catch (const std::bad_alloc&) {
      result.reports.clear();
    }
    hand_over(state, std::move(result));
    stop_counting(state);
  }
}

// Holds the handled signals back in this thread, and in the threads it
// starts, while alive; they are then read from a signalfd.
class held_signals {
 public:
  held_signals() : set_(handled_signals()) {
    pthread_sigmask(SIG_BLOCK, &set_, &before_);
    if (!is_empty(set_)) fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  ~held_signals() {
    if (fd_ >= 0) close(fd_);
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;

  int fd() const { return fd_; }

  // A signal that came and that the program still handles, if any.
  std::optional<int> take() const {
    signalfd_siginfo info{};
    while (fd_ >= 0 && read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const auto number = static_cast<int>(info.ssi_signo);
      // One the program has come to ignore (after the last output) is gone.
      if (has_handler(number)) return number;
    }
    return std::nullopt;
  }

  // Lets the handler take `signal_number` now, in this thread.
  void deliver(int signal_number) const {
    raise(signal_number);
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    // A handler that returns (not the program's, which ends the run) lets
    // the batch go on being held.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }

 private:
  sigset_t set_{};
  sigset_t before_{};
  int fd_ = -1;
};

class event_fd {
 public:
  event_fd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~event_fd() {
    if (fd_ >= 0) close(fd_);
  }
  event_fd(const event_fd&) = delete;
  event_fd& operator=(const event_fd&) = delete;
  int fd() const { return fd_; }
  void drain() const {
    std::uint64_t count = 0;
    while (read(fd_, &count, sizeof count) > 0) {
    }
  }

 private:
  int fd_;
};

int poll_timeout(std::optional<steady::time_point> until) {
  if (!until) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - steady::now()).count();
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left, 0, 60000));
}

// The workers of a batch, started at once and joined when the batch is done.
class workers {
 public:
  // False, with the reason in `failure`, when not even one could start.
  bool start(shared_state& state, std::size_t count, std::string& failure) {
    try {
      for (std::size_t j = 0; j < count; ++j) threads_.emplace_back(work, std::ref(state));
    } catch (const std::system_error& error) {
      failure = error.code().message();
    }
    return !threads_.empty();
  }
  void join() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

// What the batch's thread keeps of the results: the counts and the reports,
// shown as they come.
class results {
 public:
  results(shared_state& state, const event_fd& wake, batch_display& display,
          std::size_t outstanding)
      : state_(state), wake_(wake), display_(display), outstanding_(outstanding) {}

  batch_counts& counts() { return counts_; }
  std::size_t outstanding() const { return outstanding_; }

  void take() {
    wake_.drain();
    std::vector<finished> got;
    {
      const std::lock_guard<std::mutex> held(state_.lock);
      got.swap(state_.done);
    }
    const std::size_t lost = state_.lost.exchange(0);
    counts_.failed += lost;
    outstanding_ -= std::min(outstanding_, lost);
    if (lost > 0) display_.report("out of memory");
    for (const finished& f : got) {
      display_.reports(f.reports);
      counts_.count(f.result);
    }
    outstanding_ -= std::min(outstanding_, got.size());
  }

 private:
  shared_state& state_;
  const event_fd& wake_;
  batch_display& display_;
  std::size_t outstanding_;
  batch_counts counts_;
};

// Waits for the workers' results, showing progress, until none is
// outstanding or a signal ends the batch; returns that signal.
std::optional<int> wait_for_results(results& got, shared_state& state, const event_fd& wake,
                                    const held_signals& signals, batch_display& display,
                                    std::size_t total, steady::time_point start) {
  std::optional<int> ending;
  std::optional<steady::time_point> stop_by;
  while (got.outstanding() > 0) {
    const auto now = steady::now();
    std::optional<steady::time_point> wake_at = display.progress(got.counts(), total, start, now);
    if (stop_by) {
      if (now >= *stop_by || state.under_way.load() == 0) break;
      wake_at = wake_at ? std::min(*wake_at, *stop_by) : *stop_by;
    }
    std::array<pollfd, 2> watched = {{{wake.fd(), POLLIN, 0}, {signals.fd(), POLLIN, 0}}};
    const nfds_t count = signals.fd() >= 0 ? 2 : 1;
    if (poll(watched.data(), count, poll_timeout(wake_at)) < 0 && errno != EINTR) break;
    if (!ending) {
      ending = signals.take();
      if (ending) {
        // Nothing more is begun; what is under way may still finish.
        state.stopping.store(true);
        stop_by = steady::now() + kStopGrace;
      }
    }
    got.take();
  }
  got.take();
  return ending;
}

// Why the output folder cannot be written into, when it is no folder.
std::optional<std::string> output_folder_problem(const char* output_dir) {
  if (output_dir == nullptr) return std::nullopt;
  struct stat folder {};
  const int error = stat(output_dir, &folder) != 0 ? errno : S_ISDIR(folder.st_mode) ? 0 : ENOTDIR;
  if (error == 0) return std::nullopt;
  return "cannot write into " + pm_quote(output_dir) + ": " + std::strerror(error);
}

}  // namespace

int run_batch(const conversion_options& options, const batch_request& batch,
              const pm_streams& standard, const run_policy& policy, std::string_view program_name) {
  batch_display display(*standard.err, program_name, !batch.quiet && standard.err->is_terminal());
  const auto start = steady::now();
  if (const auto problem = output_folder_problem(batch.output_dir)) {
    display.report(*problem);
    return kFailureStatus;
  }
  conversion_options each = options;
  each.regular_files_only = true;
  const batch_plan plan = plan_batch(gather_pictures(batch.pictures, *standard.in), batch,
                                     image_suffix(options.format), options.encoding.form);
  for (const std::string& failure : plan.failures) display.report(failure);
  const std::size_t total = plan.failures.size() + plan.pictures.size();

  const held_signals signals;
  const event_fd wake;
  shared_state state(plan.pictures, each, batch, {{}, policy.closed_at_start}, wake.fd());
  results got(state, wake, display, plan.pictures.size());
  got.counts().failed = plan.failures.size();
  workers started;
  if (!plan.pictures.empty()) {
    std::string failure = wake.fd() < 0 ? std::strerror(errno) : "";
    const std::size_t jobs =
        std::min(batch.jobs == 0 ? usable_processors() : batch.jobs, plan.pictures.size());
    if (wake.fd() < 0 || !started.start(state, jobs, failure)) {
      display.report("cannot start the batch: " + failure);
      return kFailureStatus;
    }
  }
  const std::optional<int> ending =
      wait_for_results(got, state, wake, signals, display, total, start);
  if (ending && got.outstanding() > 0) {
    display.finish(got.counts(), false);
    signals.deliver(*ending);
  }
  state.stopping.store(got.outstanding() > 0);
  started.join();
  got.take();
  if (got.outstanding() > 0) {
    // The batch was stopped by a signal whose handler let it go on.
    got.counts().failed += got.outstanding();
  } else if (policy.after_output_in_place) {
    // Every output is in place: a signal from now on changes nothing.
    policy.after_output_in_place();
  }
  display.finish(got.counts(), !batch.quiet);
  return got.counts().status();
}
