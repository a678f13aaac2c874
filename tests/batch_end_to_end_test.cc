// Batches through the real program: what a terminal shows (progress, one
// summary) and what anything else is spared, the exit status of a batch and
// of its second run, signals in the middle of one, names that would break a
// line, and the small mends of -o and --help.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/test_paths.h"

namespace {

using fixtures::as_string;
using test_process::names_in;
using test_process::run;
using namespace std::chrono_literals;

// What a terminal's reader gets, with the terminal's "\r\n" for "\n" undone.
std::string as_written(std::string screen) {
  std::string text;
  for (std::size_t i = 0; i < screen.size(); ++i) {
    if (screen[i] == '\r' && i + 1 < screen.size() && screen[i + 1] == '\n') continue;
    text.push_back(screen[i]);
  }
  return text;
}

class BatchEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_process::make_temp_dir(); }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string at(const std::string& name) const { return dir_ + "/" + name; }

  // `count` pictures named p000.spc and on in `folder`, and their names.
  std::vector<std::string> pictures(const std::string& folder, std::size_t count) const {
    mkdir(at(folder).c_str(), 0755);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string number = std::to_string(1000 + i).substr(1);
      names.push_back(at(folder + "/p" + number + ".spc"));
      test_process::write_file(
          names.back(),
          as_string(spc_writer::write(fixtures::random_picture(static_cast<std::uint32_t>(i)))));
    }
    return names;
  }

  test_process::options on_terminal() const {
    test_process::options how;
    how.stderr_terminal = true;
    return how;
  }

  std::string dir_;
};

TEST_F(BatchEndToEnd, ATerminalSeesProgressInPlaceThenOneSummary) {
  std::vector<std::string> args = pictures("many", 30);
  test_process::write_file(at("many/bad.spc"), "not a picture");
  args.insert(args.begin() + 10, at("many/bad.spc"));
  // A name that cannot be opened is counted in the total it is counted in.
  args.push_back(at("many/missing.spc"));
  const auto result = run(kSpcconvPath, args, on_terminal());
  EXPECT_EQ(result.status, 1);
  const std::string missing =
      "spcconv: cannot open '" + at("many/missing.spc") + "': No such file or directory\n";
  ASSERT_EQ(as_written(result.err).rfind(missing, 0), 0U) << result.err;
  const std::string err = as_written(result.err).substr(missing.size());
  // More than a handful: shown from the start, then redrawn in place.
  EXPECT_EQ(err.rfind("\rspcconv: 1 of 32 pictures, 1 failed", 0), 0U) << err;
  EXPECT_EQ(err.find(" of 31 pictures"), std::string::npos) << "the total counts every name";
  // The failure is a line of its own, from the start of the line, over the
  // progress it wipes.
  const std::string report = "spcconv: '" + at("many/bad.spc") +
                             "': not a Spectrum picture, nor a PNG, PPM or PGM image\n";
  const std::size_t at_report = err.find(report);
  ASSERT_NE(at_report, std::string::npos) << err;
  EXPECT_EQ(err[at_report - 1], '\r');
  EXPECT_EQ(err.find('\n'), at_report + report.size() - 1) << "only the report ends a line";
  // Cleared at the end, then the summary.
  const std::string summary = "spcconv: 30 converted, 0 warned, 0 skipped, 2 failed\n";
  ASSERT_GE(err.size(), summary.size());
  EXPECT_EQ(err.substr(err.size() - summary.size()), summary) << err;
  const std::string before = err.substr(0, err.size() - summary.size());
  const std::size_t wipe = before.find_last_not_of(' ', before.size() - 2);
  EXPECT_EQ(before.back(), '\r');
  EXPECT_EQ(before[wipe], '\r');
  EXPECT_GT(before.size() - 2 - wipe, 20U) << "the whole last line is wiped";
  EXPECT_EQ(names_in(at("many")).size(), 31U + 30U);
}

TEST_F(BatchEndToEnd, NoProgressButOnATerminalAndASummaryUnlessQuiet) {
  std::vector<std::string> args = pictures("many", 12);
  test_process::write_file(at("many/bad.spc"), "not a picture");
  args.push_back(at("many/bad.spc"));
  const std::string report = "spcconv: '" + at("many/bad.spc") +
                             "': not a Spectrum picture, nor a PNG, PPM or PGM image\n";
  // Standard error a file, as a keeper's log: no progress, but the summary.
  const auto to_file = run(kSpcconvPath, args);
  EXPECT_EQ(to_file.status, 1);
  EXPECT_EQ(to_file.err, report + "spcconv: 12 converted, 0 warned, 0 skipped, 1 failed\n");
  for (const char* quiet : {"-q", "--quiet"}) {
    std::vector<std::string> quiet_args = args;
    quiet_args.insert(quiet_args.begin(), quiet);
    const auto quieted = run(kSpcconvPath, quiet_args, on_terminal());
    EXPECT_EQ(quieted.status, 1);
    EXPECT_EQ(as_written(quieted.err), report);
  }
  // A quick batch of a few shows no progress, but its summary.
  const auto few = run(kSpcconvPath, {args[0], args[1]}, on_terminal());
  EXPECT_EQ(few.status, 0);
  EXPECT_EQ(as_written(few.err), "spcconv: 2 converted, 0 warned, 0 skipped, 0 failed\n");
}

TEST_F(BatchEndToEnd, ASecondRunWithNoClobberSkipsEverythingAndSucceeds) {
  const std::vector<std::string> names = pictures("tree", 3);
  pictures("tree/sub", 2);
  const std::vector<std::string> args = {"-r", "-n", "--strict", "--png", at("tree")};
  const auto first = run(kSpcconvPath, args, on_terminal());
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(as_written(first.err), "spcconv: 5 converted, 0 warned, 0 skipped, 0 failed\n");
  const std::string image = test_process::read_file(at("tree/sub/p001.png"));
  const auto second = run(kSpcconvPath, args, on_terminal());
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(as_written(second.err), "spcconv: 0 converted, 0 warned, 5 skipped, 0 failed\n");
  EXPECT_EQ(test_process::read_file(at("tree/sub/p001.png")), image);
  EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// A signal in the middle of a batch ends it as it ends a single picture:
// by the signal, with no temporary file left and every file that is there
// complete; the pictures after it are not begun.
TEST_F(BatchEndToEnd, ASignalEndsTheBatchAndLeavesOnlyCompleteFiles) {
  const std::vector<std::string> names = pictures("in", 300);
  mkdir(at("whole").c_str(), 0755);
  std::vector<std::string> args = {"--png", "-j", "2", "-d", at("whole")};
  args.insert(args.end(), names.begin(), names.end());
  const auto whole = run(kSpcconvPath, args);
  ASSERT_EQ(whole.status, 0) << whole.err;
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    std::system(("rm -rf '" + at("cut") + "'").c_str());
    mkdir(at("cut").c_str(), 0755);
    args[4] = at("cut");
    test_process::options how;
    how.signal_number = signal_number;
    how.signal_after = 150ms;
    const auto cut = run(kSpcconvPath, args, how);
    EXPECT_TRUE(cut.signalled);
    EXPECT_EQ(cut.status, 128 + signal_number);
    const std::set<std::string> left = names_in(at("cut"));
    EXPECT_LT(left.size(), names.size());
    for (const std::string& name : left) {
      EXPECT_NE(name[0], '.') << "a temporary file is left: " << name;
      EXPECT_EQ(test_process::read_file(at("cut/" + name)),
                test_process::read_file(at("whole/" + name)))
          << name;
    }
  }
}

TEST_F(BatchEndToEnd, NamesThatWouldBreakALineAreShownOnOne) {
  const std::vector<std::string> names = pictures("in", 1);
  const std::string odd = at("in/two\nlines\x1b[2J.spc");
  test_process::write_file(odd, "not a picture");
  ASSERT_EQ(symlink(names[0].c_str(), at("in/linked.spc").c_str()), 0);
  const auto result = run(kSpcconvPath, {"-q", odd, at("in/linked.spc")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "spcconv: '" + at("in/two\\nlines\\x1B[2J.spc") +
                            "': not a Spectrum picture, nor a PNG, PPM or PGM image\n");
  EXPECT_TRUE(fixtures::same_bytes(
      test_process::read_file(at("in/linked.ppm")),
      fixtures::expected_image(spc_writer::write(fixtures::random_picture(0)))));
  EXPECT_EQ(names_in(at("in")).count("two\nlines\x1b[2J.ppm"), 0U);
}

TEST_F(BatchEndToEnd, StandardOutputByItsNameOnAPipeGetsPpm) {
  const std::vector<std::string> names = pictures("in", 1);
  test_process::options how;
  how.stdout_target = test_process::output_target::slow_nonblocking_pipe;
  const auto result = run(kSpcconvPath, {"-o", "/dev/stdout", names[0]}, how);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fixtures::same_bytes(
      result.out, fixtures::expected_image(spc_writer::write(fixtures::random_picture(0)))));
}

TEST_F(BatchEndToEnd, HelpNamesThePictureAsItsUsageLineDoes) {
  const auto result = run(kSpcconvPath, {"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("usage: spcconv [OPTION]... [spcfile]...\n", 0), 0U) << result.out;
  EXPECT_NE(result.out.find("spcfile", 40), std::string::npos);
  for (const char* other : {"SPCFILE", "PICTURE", "FILE..."}) {
    EXPECT_EQ(result.out.find(other), std::string::npos) << other;
  }
  for (const char* option :
       {"--output-dir DIR", "--recursive", "--jobs N", "--quiet", "--files-from=LIST", "--null",
        "--verbose", "--test", "--info", "--json"}) {
    EXPECT_NE(result.out.find(option), std::string::npos) << option;
  }
  // The forms as the README states them: the uncompressed one may carry a
  // transfer program's padding.
  EXPECT_EQ(result.out.find("exactly 51,104"), std::string::npos);
  EXPECT_NE(result.out.find("51,104 bytes long, or up to 96\nbytes longer"), std::string::npos);
  EXPECT_NE(result.out.find("2 when the command line was wrong"), std::string::npos);
}

}  // namespace
