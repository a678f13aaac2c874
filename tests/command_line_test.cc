// The command line and its targets through the real program: reports that
// name their input, --strict, --no-clobber, "-o -", terminals, closed
// standard descriptors, links and special files as -o targets, signals once
// the file is in place, and the README's folder recipe.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/test_paths.h"

namespace {

using fixtures::as_string;
using test_process::input_source;
using test_process::names_in;
using test_process::output_target;
using test_process::run;
using namespace std::chrono_literals;

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

bool exists(const std::string& path) {
  struct stat any {};
  return lstat(path.c_str(), &any) == 0;
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_process::make_temp_dir();
    file_ = as_string(spc_writer::write(fixtures::random_picture(31)));
    image_ = fixtures::expected_image(spc_writer::bytes(file_.begin(), file_.end()));
    path_ = dir_ + "/picture.spc";
    test_process::write_file(path_, file_);
    cut_ = dir_ + "/cut.spc";
    test_process::write_file(cut_, file_.substr(0, 5000));
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string dir_;
  std::string file_;
  std::string image_;  // the PPM image of file_
  std::string path_;
  std::string cut_;
};

TEST_F(CommandLine, WarningsNameTheFileAndStrictMakesThemFailures) {
  const std::string out = dir_ + "/out.png";
  const auto warned = run(kSpcconvPath, {"-o", out, cut_});
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.err, "spcconv: warning: '" + cut_ + "' ends early; the picture is incomplete\n");
  EXPECT_TRUE(exists(out));
  unlink(out.c_str());

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--strict", "-o", out, cut_}, {"--strict", cut_}}) {
    SCOPED_TRACE(args.size());
    const auto strict = run(kSpcconvPath, args);
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.out, "");
    EXPECT_EQ(strict.err, "spcconv: '" + cut_ + "' ends early; the picture is incomplete\n");
    EXPECT_FALSE(exists(out));
  }
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"cut.spc", "picture.spc"}));
}

TEST_F(CommandLine, NoClobberLeavesAnExistingFileAlone) {
  const std::string target = dir_ + "/taken.ppm";
  test_process::write_file(target, "old contents");
  const std::string dangling = dir_ + "/dangling.ppm";
  ASSERT_EQ(symlink("nowhere.ppm", dangling.c_str()), 0);
  for (const std::string& name : {target, dangling}) {
    SCOPED_TRACE(name);
    for (const char* option : {"-n", "--no-clobber"}) {
      const auto refused = run(kSpcconvPath, {option, "-o", name, path_});
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err, "spcconv: cannot write '" + name + "': File exists\n");
    }
  }
  EXPECT_EQ(test_process::read_file(target), "old contents");
  EXPECT_FALSE(exists(dir_ + "/nowhere.ppm"));
  const std::string fresh = dir_ + "/fresh.ppm";
  const auto written = run(kSpcconvPath, {"-n", "-o", fresh, path_});
  EXPECT_EQ(written.status, 0);
  EXPECT_TRUE(fixtures::same_bytes(test_process::read_file(fresh), image_));
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"cut.spc", "dangling.ppm", "fresh.ppm",
                                                   "picture.spc", "taken.ppm"}));
}

TEST_F(CommandLine, DashAsOutputIsStandardOutput) {
  const auto ppm = run(kSpcconvPath, {"-o", "-", path_});
  EXPECT_EQ(ppm.status, 0);
  EXPECT_TRUE(fixtures::same_bytes(ppm.out, image_));
  const auto png = run(kSpcconvPath, {"--png", "-o", "-", path_});
  EXPECT_EQ(png.status, 0);
  EXPECT_EQ(png.out.substr(0, kPngSignature.size()), kPngSignature);
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"cut.spc", "picture.spc"}));
}

TEST_F(CommandLine, NoImageGoesToATerminalAndNobodyIsWaitedFor) {
  // Nobody reads the terminal while the program runs: a program that wrote
  // to it would wait once its buffer is full, and is killed in time.
  test_process::options terminal_out;
  terminal_out.stdout_target = output_target::terminal;
  terminal_out.signal_number = SIGKILL;
  terminal_out.signal_after = 10s;
  const std::string advice = "; redirect standard output or use -o FILE\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{path_}, {"--png", path_}, {"-o", "-", path_}}) {
    SCOPED_TRACE(args.size());
    const auto result = run(kSpcconvPath, args, terminal_out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "") << "nothing reaches the screen";
    EXPECT_EQ(result.err, "spcconv: an image is not written to a terminal" + advice);
  }
  // Standard output's own link, as /dev/stdout is (ours, so that a program
  // that replaced links could replace nothing of the system's), is the
  // terminal itself here: written directly, it is refused too.
  const std::string own_stdout = dir_ + "/stdout";
  ASSERT_EQ(symlink("/proc/self/fd/1", own_stdout.c_str()), 0);
  const auto device = run(kSpcconvPath, {"--png", "-o", own_stdout, path_}, terminal_out);
  EXPECT_EQ(device.status, 1);
  EXPECT_EQ(device.out, "");
  EXPECT_EQ(device.err,
            "spcconv: an image is not written to a terminal such as '" + own_stdout + "'" + advice);
  // A file is still written from a terminal session.
  const auto to_file = run(kSpcconvPath, {"-o", dir_ + "/out.ppm", path_}, terminal_out);
  EXPECT_EQ(to_file.status, 0);

  // Nobody types a picture into a terminal: the program says how to give
  // one. A run that waited would be killed by the signal and show it.
  test_process::options terminal_in;
  terminal_in.stdin_source = input_source::terminal;
  terminal_in.signal_number = SIGKILL;
  terminal_in.signal_after = 10s;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-"}, {"--png", "-o", dir_ + "/x.png"}, {"--info"}}) {
    SCOPED_TRACE(args.size());
    const auto result = run(kSpcconvPath, args, terminal_in);
    EXPECT_FALSE(result.signalled);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "spcconv: no picture named, and standard input is a terminal\n"
              "usage: spcconv [OPTION]... [spcfile]...\nTry 'spcconv --help' for more.\n");
  }
  const auto named = run(kSpcconvPath, {path_}, terminal_in);
  EXPECT_EQ(named.status, 0);
  EXPECT_TRUE(fixtures::same_bytes(named.out, image_));
  EXPECT_FALSE(exists(dir_ + "/x.png"));
}

TEST_F(CommandLine, ClosedStandardDescriptorsAreNotTakenByFiles) {
  // With standard error closed, the warning must not go into the image.
  test_process::options no_stderr;
  no_stderr.stderr_closed = true;
  no_stderr.stdin_bytes = file_.substr(0, 5000);
  const std::string ppm = dir_ + "/out.ppm";
  const std::string png = dir_ + "/out.png";
  EXPECT_EQ(run(kSpcconvPath, {"-o", ppm}, no_stderr).status, 0);
  const std::string ppm_bytes = test_process::read_file(ppm);
  EXPECT_EQ(ppm_bytes.size(), fixtures::kImageBytes);
  EXPECT_EQ(ppm_bytes.substr(0, fixtures::kPpmHeader.size()), fixtures::kPpmHeader);
  EXPECT_EQ(run(kSpcconvPath, {"-o", png}, no_stderr).status, 0);
  EXPECT_EQ(test_process::read_file(png).substr(0, kPngSignature.size()), kPngSignature);

  // With standard input closed, the output file must not be read as the input.
  test_process::options no_stdin;
  no_stdin.stdin_source = input_source::closed;
  unlink(png.c_str());
  const auto closed_in = run(kSpcconvPath, {"-o", png}, no_stdin);
  EXPECT_EQ(closed_in.status, 1);
  EXPECT_EQ(closed_in.err, "spcconv: error reading standard input: Bad file descriptor\n");
  EXPECT_FALSE(exists(png));
  // A named picture needs no standard input.
  EXPECT_EQ(run(kSpcconvPath, {"-o", png, path_}, no_stdin).status, 0);

  test_process::options no_stdout;
  no_stdout.stdout_target = output_target::closed;
  const auto closed_out = run(kSpcconvPath, {path_}, no_stdout);
  EXPECT_EQ(closed_out.status, 1);
  EXPECT_EQ(closed_out.err, "spcconv: error writing output: Bad file descriptor\n");
}

TEST_F(CommandLine, LinksAreFollowedAndSpecialFilesWrittenDirectly) {
  // A link to a file in another folder: the file is replaced, the link stays.
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  const std::string real = elsewhere + "/real.ppm";
  test_process::write_file(real, "old contents");
  chmod(real.c_str(), 0640);
  const std::string link = dir_ + "/link.ppm";
  ASSERT_EQ(symlink("elsewhere/real.ppm", link.c_str()), 0);
  // A link to a link that points at nothing yet: the file is made there.
  const std::string chain = dir_ + "/chain.ppm";
  ASSERT_EQ(symlink("dangling.ppm", chain.c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (dir_ + "/to-elsewhere").c_str()), 0);
  ASSERT_EQ(symlink("to-elsewhere/new.ppm", (dir_ + "/dangling.ppm").c_str()), 0);

  for (const std::string& name : {link, chain}) {
    SCOPED_TRACE(name);
    const auto result = run(kSpcconvPath, {"-o", name, path_});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    struct stat named {};
    ASSERT_EQ(lstat(name.c_str(), &named), 0);
    EXPECT_TRUE(S_ISLNK(named.st_mode)) << "the link stays a link";
    EXPECT_TRUE(fixtures::same_bytes(test_process::read_file(name), image_));
  }
  struct stat replaced {};
  ASSERT_EQ(stat(real.c_str(), &replaced), 0);
  EXPECT_EQ(replaced.st_mode & 0777, 0640U) << "the file behind the link keeps its mode";
  EXPECT_EQ(names_in(elsewhere), (std::set<std::string>{"new.ppm", "real.ppm"}))
      << "no temporary file is left beside the files";

  // A FIFO stays a FIFO, and its reader gets the image. The reader holds
  // the FIFO open for writing too, so that it never waits on an open; it
  // reads until it has an image's bytes, or for ten seconds at most.
  const std::string fifo = dir_ + "/fifo.ppm";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string through_fifo;
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    std::array<char, 4096> buffer{};
    while (through_fifo.size() < image_.size() && std::chrono::steady_clock::now() < give_up) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      const ssize_t got = read(fd, buffer.data(), buffer.size());
      if (got > 0) through_fifo.append(buffer.data(), static_cast<std::size_t>(got));
    }
    close(fd);
  });
  const auto to_fifo = run(kSpcconvPath, {"-o", fifo, path_});
  reader.join();
  EXPECT_EQ(to_fifo.status, 0);
  EXPECT_TRUE(fixtures::same_bytes(through_fifo, image_));
  struct stat still {};
  ASSERT_EQ(lstat(fifo.c_str(), &still), 0);
  EXPECT_TRUE(S_ISFIFO(still.st_mode));

  // Standard output's own link, as /dev/stdout is (ours, for the reason
  // above): a pipe, written directly, or a file, replaced whole. Its name
  // says no format, so --png says it.
  const std::string own_stdout = dir_ + "/stdout";
  ASSERT_EQ(symlink("/proc/self/fd/1", own_stdout.c_str()), 0);
  const std::string png = run(kSpcconvPath, {"--png", path_}).out;
  test_process::options pipe_out;
  pipe_out.stdout_target = output_target::slow_nonblocking_pipe;
  pipe_out.drain_pause = 0ms;
  for (const auto& how : {pipe_out, test_process::options{}}) {
    const auto result = run(kSpcconvPath, {"--png", "-o", own_stdout, path_}, how);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, png);
  }
}

// The window between putting the file in place and exiting: a signal there
// must not end the run as if it had failed. Signals at many moments of the
// run: whenever the file exists afterwards, the run ended with status 0.
TEST_F(CommandLine, ASignalOnceTheFileIsInPlaceChangesNothing) {
  const std::string target = dir_ + "/out.ppm";
  // The signals fall from the start to just past the end of a run, however
  // long a run takes on this build (the sanitizers' is far slower).
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run(kSpcconvPath, {"-o", target, path_}).status, 0);
  const auto run_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
  unlink(target.c_str());
  const int moments = static_cast<int>(run_ms) + 2;
  int completed = 0;
  int interrupted = 0;
  for (int trial = 0; trial < 150; ++trial) {
    test_process::options how;
    how.signal_number = trial % 2 == 0 ? SIGTERM : SIGINT;
    how.signal_after = std::chrono::milliseconds(trial % moments);
    const auto result = run(kSpcconvPath, {"-o", target, path_}, how);
    if (exists(target)) {
      ++completed;
      ASSERT_FALSE(result.signalled) << "trial " << trial << ": killed with the file in place";
      ASSERT_EQ(result.status, 0) << "trial " << trial;
      ASSERT_TRUE(fixtures::same_bytes(test_process::read_file(target), image_));
      unlink(target.c_str());
    } else {
      ++interrupted;
      ASSERT_TRUE(result.signalled)
          << "trial " << trial << ": no file, yet status " << result.status;
    }
    ASSERT_EQ(names_in(dir_), (std::set<std::string>{"cut.spc", "picture.spc"}));
  }
  // Both outcomes came up, so the signals fell on both sides of the rename.
  EXPECT_GT(completed, 0);
  EXPECT_GT(interrupted, 0);
}

// The README's recipe for a whole folder, as the README gives it: broken
// files and two pictures that would make the same PNG are named, and no
// broken picture leaves a PNG behind.
TEST_F(CommandLine, TheReadmeFolderRecipeReportsBrokenFilesAndCollisions) {
  std::ifstream readme(std::string(kProjectSource) + "/README.md");
  const std::string text{std::istreambuf_iterator<char>(readme), std::istreambuf_iterator<char>()};
  const auto start = text.find("```sh\nfind pictures");
  ASSERT_NE(start, std::string::npos) << "the README's folder recipe starts with find pictures";
  const auto body = start + 6;
  const std::string recipe = text.substr(body, text.find("```", body) - body);
  EXPECT_NE(recipe.find("--strict"), std::string::npos);
  EXPECT_NE(recipe.find("--no-clobber"), std::string::npos);

  const std::string pictures = dir_ + "/pictures";
  ASSERT_EQ(mkdir(pictures.c_str(), 0700), 0);
  test_process::write_file(pictures + "/pic1.spc", file_);
  test_process::write_file(pictures + "/pic1.spu",
                           as_string(spc_writer::write_uncompressed(fixtures::random_picture(32))));
  test_process::write_file(pictures + "/cut.spc", file_.substr(0, 5000));
  test_process::write_file(pictures + "/notes.spc", "SPAM and eggs\n");
  test_process::write_file(pictures + "/good.SPU",
                           as_string(spc_writer::write_uncompressed(spc_writer::picture{})));
  const std::string program_dir =
      std::string(kSpcconvPath).substr(0, std::string(kSpcconvPath).find_last_of('/'));
  test_process::options here;
  here.working_dir = dir_;
  const auto result =
      run("/bin/sh", {"-c", "PATH='" + program_dir + "':$PATH; export PATH\n" + recipe}, here);
  EXPECT_NE(result.status, 0);
  // The collision: one of the two pic1 pictures made pic1.png, the other is named.
  const bool spc_won = result.err.find("pictures/pic1.spu: not converted") != std::string::npos;
  const bool spu_won = result.err.find("pictures/pic1.spc: not converted") != std::string::npos;
  EXPECT_TRUE(spc_won != spu_won) << result.err;
  for (const char* broken :
       {"pictures/cut.spc: not converted", "pictures/notes.spc: not converted"}) {
    EXPECT_NE(result.err.find(broken), std::string::npos) << result.err;
  }
  EXPECT_EQ(names_in(pictures),
            (std::set<std::string>{"cut.spc", "good.SPU", "good.png", "notes.spc", "pic1.png",
                                   "pic1.spc", "pic1.spu"}));
}

}  // namespace
