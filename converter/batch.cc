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

#include "converter/folder_walk.h"
#include "converter/output_names.h"
#include "converter/progress.h"
#include "portable_map/output_file.h"
#include "portable_map/paths.h"
#include "portable_map/reports.h"

using namespace spectrum512;

namespace {

using steady = std::chrono::steady_clock;

static_assert(kMostJobs <= kUnfinishedOutputs, "each job may have one output unfinished");

// Signals that a fault raises in the thread that caused it: never held back,
// so that the fault's own handler runs there.
constexpr std::array<int, 7> kFaultSignals = {SIGILL, SIGTRAP, SIGABRT, SIGBUS,
                                              SIGFPE, SIGSEGV, SIGSYS};

// How long a signal that ends the batch waits for the pictures under way:
// about the longest a picture takes, short enough for a user's ^C.
constexpr std::chrono::milliseconds kStopGrace{250};

// The paths of a batch's pictures, in one block of memory: a path a picture
// and a little more, however many there are.
class picture_list {
 public:
  void add(std::string_view path) {
    starts_.push_back(paths_.size());
    paths_.append(path).push_back('\0');
  }
  std::size_t size() const { return starts_.size(); }
  // Valid until the next add.
  const char* path(std::size_t i) const { return paths_.c_str() + starts_[i]; }

 private:
  std::string paths_;
  std::vector<std::size_t> starts_;
};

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

// Letters folded to lower case, as the file systems that do not tell case
// apart (FAT, where archives of the ST often are) fold ASCII.
std::string folded(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// Where an image goes: its folder as the file system knows it, so that two
// spellings of one folder are one, and its name with case folded.
struct image_place {
  std::optional<pm_file_identity> folder;
  std::string folder_path;  // compared only when the folder cannot be looked up
  std::string name;
  friend bool operator==(const image_place&, const image_place&) = default;
};

class image_places {
 public:
  // `suffix` for the image of a Spectrum picture; `picture_suffix` for the
  // picture an image (known by its name) is encoded into.
  image_places(std::string_view suffix, std::string_view picture_suffix, const char* output_dir)
      : suffix_(suffix), picture_suffix_(picture_suffix), output_dir_(output_dir) {}

  std::string image_of(const char* picture) const {
    return image_name_for(picture, has_image_suffix(picture) ? picture_suffix_ : suffix_,
                          output_dir_);
  }

  image_place place_of(const char* picture) {
    const std::string image = image_of(picture);
    std::string folder = folder_of(image);
    if (folder != last_folder_ || !looked_up_) {
      last_folder_ = std::move(folder);
      looked_up_ = true;
      last_identity_ = pm_identity_of_path(last_folder_.c_str());
    }
    return {last_identity_, last_identity_ ? std::string() : last_folder_,
            folded(std::string(last_path_component(image)))};
  }

 private:
  std::string_view suffix_;
  std::string_view picture_suffix_;
  const char* output_dir_;
  // Most pictures share their folder with the one before.
  std::string last_folder_;
  bool looked_up_ = false;
  std::optional<pm_file_identity> last_identity_;
};

std::uint64_t hash_of(const image_place& place) {
  // FNV-1a, 64 bits.
  constexpr std::uint64_t kOffset = 14695981039346656037U;
  constexpr std::uint64_t kPrime = 1099511628211U;
  std::uint64_t hash = kOffset;
  const auto mix = [&](std::uint64_t value) {
    for (int byte = 0; byte < 8; ++byte) {
      hash = (hash ^ (value & 0xFFU)) * kPrime;
      value >>= 8;
    }
  };
  if (place.folder) {
    mix(static_cast<std::uint64_t>(place.folder->device));
    mix(static_cast<std::uint64_t>(place.folder->inode));
  }
  for (const std::string* text : {&place.folder_path, &place.name}) {
    for (const char c : *text) hash = (hash ^ static_cast<std::uint8_t>(c)) * kPrime;
    hash = (hash ^ 0xFFU) * kPrime;
  }
  return hash;
}

// What becomes of each picture before any is converted.
enum class fate : std::uint8_t { convert, refused, duplicate };

// "'a' and 'b'", "'a', 'b' and 'c'".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += pm_quote(names[i]);
  }
  return text;
}

struct refusal {
  std::size_t first;  // the first picture refused, for the order of reports
  std::string report;
};

// Finds the pictures whose images would be one file. One picture named
// twice is a duplicate, converted once; pictures that differ are all
// refused, with one report naming them and the file.
std::vector<refusal> find_collisions(const picture_list& pictures, image_places& places,
                                     std::vector<fate>& fates) {
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed(pictures.size());
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    keyed[i] = {hash_of(places.place_of(pictures.path(i))), i};
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<refusal> refusals;
  for (std::size_t run = 0; run < keyed.size();) {
    std::size_t end = run + 1;
    while (end < keyed.size() && keyed[end].first == keyed[run].first) ++end;
    if (end - run > 1) {
      // Pictures of one hash, in their order, then in groups of one place.
      std::vector<std::pair<std::size_t, image_place>> members;
      for (std::size_t k = run; k < end; ++k) {
        members.emplace_back(keyed[k].second, places.place_of(pictures.path(keyed[k].second)));
      }
      std::vector<bool> grouped(members.size(), false);
      for (std::size_t a = 0; a < members.size(); ++a) {
        if (grouped[a]) continue;
        std::vector<std::size_t> group{members[a].first};
        for (std::size_t b = a + 1; b < members.size(); ++b) {
          if (!grouped[b] && members[b].second == members[a].second) {
            grouped[b] = true;
            group.push_back(members[b].first);
          }
        }
        if (group.size() < 2) continue;
        // The same file under any of its names is one picture.
        std::vector<std::pair<std::optional<pm_file_identity>, std::size_t>> distinct;
        for (const std::size_t picture : group) {
          const std::optional<pm_file_identity> identity =
              pm_identity_of_path(pictures.path(picture));
          const bool seen =
              identity && std::any_of(distinct.begin(), distinct.end(),
                                      [&](const auto& d) { return d.first == identity; });
          if (seen) {
            fates[picture] = fate::duplicate;
          } else {
            distinct.emplace_back(identity, picture);
          }
        }
        if (distinct.size() < 2) continue;
        std::sort(distinct.begin(), distinct.end(),
                  [](const auto& x, const auto& y) { return x.second < y.second; });
        std::vector<std::string> names;
        std::vector<std::string> images;
        for (const auto& [identity, picture] : distinct) {
          fates[picture] = fate::refused;
          names.emplace_back(pictures.path(picture));
          // Names that differ only in case are each shown once.
          std::string image = places.image_of(pictures.path(picture));
          const std::string_view name = last_path_component(image);
          if (std::none_of(images.begin(), images.end(),
                           [&](const std::string& i) { return last_path_component(i) == name; })) {
            images.push_back(std::move(image));
          }
        }
        const bool two = names.size() == 2;
        std::string report =
            listed(names) + (two ? " would both be written as " : " would all be written as ");
        report += listed(images);
        if (images.size() > 1) report += ", one file where case is not told apart";
        report += two ? "; neither is converted" : "; none is converted";
        refusals.push_back({distinct.front().second, std::move(report)});
      }
    }
    run = end;
  }
  std::sort(refusals.begin(), refusals.end(),
            [](const refusal& x, const refusal& y) { return x.first < y.first; });
  return refusals;
}

// A picture's conversion as a worker hands it over: how it ended and its
// reports, in their order.
struct finished {
  picture_result result;
  std::vector<std::string> reports;
};

// The state the workers share with the thread that runs the batch.
struct shared_state {
  shared_state(const picture_list& p, const std::vector<fate>& f, const image_places& i,
               const conversion_options& o, run_policy w, int fd)
      : pictures(p), fates(f), places(i), options(o), worker_policy(std::move(w)), wake_fd(fd) {}

  const picture_list& pictures;
  const std::vector<fate>& fates;
  const image_places& places;
  const conversion_options& options;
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

void work(shared_state& state) {
  // Nothing of a batch is read from standard input or written to standard
  // output: these stand in for them, and fail if a name leads there.
  pm_input no_input(-1, {}, false);
  pm_output no_output(-1, false);
  const pm_streams streams{&no_input, &no_output, &no_output};
  for (;;) {
    state.under_way.fetch_add(1);
    const std::size_t i = state.stopping.load() ? state.pictures.size() : state.next.fetch_add(1);
    if (i >= state.pictures.size()) {
      stop_counting(state);
      return;
    }
    if (state.fates[i] != fate::convert) {
      state.under_way.fetch_sub(1);
      continue;
    }
    finished result{picture_result::failed, {}};
    try {
      const char* picture = state.pictures.path(i);
      const std::string image = state.places.image_of(picture);
      struct stat existing {};
      if (state.options.no_clobber && lstat(image.c_str(), &existing) == 0) {
        result.result = picture_result::skipped;
      } else {
        result.result = convert_picture(picture, image.c_str(), state.options, streams,
                                        state.worker_policy, [&](std::string_view line) {
                                          try {
                                            result.reports.emplace_back(line);
                                          } catch (const std::bad_alloc&) {
                                            // The failure still counts.
                                          }
                                        });
      }
    } catch (const std::bad_alloc&) {
      result.reports.clear();
    }
    hand_over(state, std::move(result));
    stop_counting(state);
  }
}

// Standard error, and the progress line on it when it is a terminal. Writes
// that fail are lost, as every report's are.
class batch_display {
 public:
  batch_display(pm_output& err, std::string_view program_name, bool progress)
      : err_(err), program_name_(program_name), progress_(progress) {}

  void report(std::string_view message) { reports({std::string(message)}); }

  void reports(const std::vector<std::string>& messages) {
    if (messages.empty()) return;
    std::string bytes = line_.clear();
    for (const std::string& message : messages) {
      bytes.append(program_name_).append(": ").append(message).append("\n");
    }
    if (shown_text_) bytes += line_.draw(*shown_text_);
    emit(bytes);
  }

  // Draws the progress when it is due; returns when it is next due.
  std::optional<steady::time_point> progress(const batch_counts& counts, std::size_t total,
                                             steady::time_point start, steady::time_point now) {
    if (!progress_) return std::nullopt;
    if (!line_.shown() && total <= kHandful && now - start < kLongWork) return start + kLongWork;
    if (line_.shown() && now < last_drawn_ + kRedrawInterval) return last_drawn_ + kRedrawInterval;
    shown_text_ = program_name_ + ": " + progress_text(counts, total, now - start);
    emit(line_.draw(*shown_text_));
    last_drawn_ = now;
    return now + kRedrawInterval;
  }

  void finish(const batch_counts& counts, bool summary) {
    std::string bytes = line_.clear();
    shown_text_.reset();
    if (summary) bytes.append(program_name_).append(": ").append(summary_text(counts)).append("\n");
    emit(bytes);
  }

 private:
  void emit(const std::string& bytes) {
    if (bytes.empty()) return;
    try {
      err_.write(bytes);
      err_.flush();
    } catch (...) {
      // Nowhere is left to say so.
    }
  }

  pm_output& err_;
  std::string program_name_;
  bool progress_;
  progress_line line_;
  std::optional<std::string> shown_text_;
  steady::time_point last_drawn_{};
};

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

}  // namespace

int run_batch(const conversion_options& options, const batch_request& batch,
              const pm_streams& standard, const run_policy& policy, std::string_view program_name) {
  batch_display display(*standard.err, program_name, !batch.quiet && standard.err->is_terminal());
  const auto start = steady::now();
  if (batch.output_dir != nullptr) {
    struct stat folder {};
    const int error = stat(batch.output_dir, &folder) != 0 ? errno
                      : S_ISDIR(folder.st_mode)            ? 0
                                                           : ENOTDIR;
    if (error != 0) {
      display.report("cannot write into " + pm_quote(batch.output_dir) + ": " +
                     std::strerror(error));
      return 1;
    }
  }

  batch_counts counts;
  picture_list pictures;
  walked_folders walked;
  const walk_sinks sinks{[&](std::string path) { pictures.add(path); },
                         [&](std::string report) {
                           display.report(report);
                           ++counts.failed;
                         }};
  for (const char* name : batch.names) {
    struct stat named {};
    if (stat(name, &named) != 0) {
      sinks.failure("cannot open " + pm_quote(name) + ": " + std::strerror(errno));
    } else if (!S_ISDIR(named.st_mode)) {
      pictures.add(name);
    } else if (batch.recursive) {
      walk_folder(name, walked, sinks);
    } else {
      sinks.failure(pm_quote(name) + " is a folder: -r converts the pictures in it");
    }
  }

  image_places places(image_suffix(options.format),
                      options.encoding.form == picture_form::uncompressed ? ".spu" : ".spc",
                      batch.output_dir);
  std::vector<fate> fates(pictures.size(), fate::convert);
  for (const refusal& r : find_collisions(pictures, places, fates)) display.report(r.report);
  std::size_t total = 0;
  for (const fate f : fates) {
    if (f != fate::duplicate) ++total;
    if (f == fate::refused) ++counts.failed;
  }
  std::size_t outstanding =
      static_cast<std::size_t>(std::count(fates.begin(), fates.end(), fate::convert));

  const held_signals signals;
  const event_fd wake;
  shared_state state(pictures, fates, places, options, {{}, policy.closed_at_start}, wake.fd());
  std::vector<std::thread> workers;
  const std::size_t jobs = std::min(batch.jobs == 0 ? usable_processors() : batch.jobs,
                                    std::max<std::size_t>(outstanding, 1));
  if (outstanding > 0) {
    if (wake.fd() < 0) {
      display.report(std::string("cannot start the batch: ") + std::strerror(errno));
      return 1;
    }
    try {
      for (std::size_t j = 0; j < jobs; ++j) workers.emplace_back(work, std::ref(state));
    } catch (const std::system_error& failure) {
      if (workers.empty()) {
        display.report("cannot start the batch: " + failure.code().message());
        return 1;
      }
    }
  }

  const auto take_results = [&] {
    wake.drain();
    std::vector<finished> got;
    {
      const std::lock_guard<std::mutex> held(state.lock);
      got.swap(state.done);
    }
    const std::size_t lost = state.lost.exchange(0);
    counts.failed += lost;
    outstanding -= std::min(outstanding, lost);
    if (lost > 0) display.report("out of memory");
    for (const finished& f : got) {
      display.reports(f.reports);
      switch (f.result) {
        case picture_result::converted:
          ++counts.converted;
          break;
        case picture_result::skipped:
          ++counts.skipped;
          break;
        case picture_result::failed:
          ++counts.failed;
          break;
      }
    }
    outstanding -= std::min(outstanding, got.size());
  };

  std::optional<int> ending;
  std::optional<steady::time_point> stop_by;
  while (outstanding > 0) {
    const auto now = steady::now();
    std::optional<steady::time_point> wake_at = display.progress(counts, total, start, now);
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
    take_results();
  }
  take_results();
  if (ending && outstanding > 0) {
    display.finish(counts, false);
    signals.deliver(*ending);
  }
  state.stopping.store(outstanding > 0);
  for (std::thread& worker : workers) worker.join();
  take_results();
  if (outstanding > 0) {
    // The batch was stopped by a signal whose handler let it go on.
    counts.failed += outstanding;
  } else if (policy.after_output_in_place) {
    // Every output is in place: a signal from now on changes nothing.
    policy.after_output_in_place();
  }
  display.finish(counts, !batch.quiet && standard.err->is_terminal());
  return counts.failed > 0 ? 1 : 0;
}
