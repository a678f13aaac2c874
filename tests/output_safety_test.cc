// What -o may never cost the user, through the real program and a real
// shell: standard output is the descriptor the shell opened, whatever name
// reaches it; the input is never the output; protected files stay
// protected; every signal that ends a run takes back its unfinished output,
// and one the parent ignores stays ignored; a lack of memory anywhere is
// "out of memory" with nothing written; an empty file that a thumbnail
// service holds open gets the image through its descriptor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/test_paths.h"

namespace {

using test_process::names_in;
using test_process::run;
using namespace std::chrono_literals;

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
// The user nobody, whose rights a file's protections are for.
constexpr uid_t kNobody = 65534;

struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

class OutputSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_process::make_temp_dir();
    file_ = fixtures::as_string(spc_writer::write(fixtures::random_picture(61)));
    picture_ = dir_ + "/picture.spc";
    test_process::write_file(picture_, file_);
    here_.working_dir = dir_;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // `script` run by sh in the folder, with $0 the program.
  test_process::result shell(const std::string& script) const {
    return run("/bin/sh", {"-c", script, kSpcconvPath}, here_);
  }

  std::string dir_;
  std::string file_;
  std::string picture_;
  test_process::options here_;
};

TEST_F(OutputSafety, StandardOutputByAnyNameIsTheDescriptorAsTheShellOpenedIt) {
  const std::string png = run(kSpcconvPath, {"--png", picture_}).out;
  const std::string ppm = run(kSpcconvPath, {picture_}).out;
  ASSERT_TRUE(png.starts_with(kPngSignature));
  symlink("/dev/stdout", (dir_ + "/to-stdout").c_str());
  struct Case {
    const char* name;
    std::string options;
    std::string expected;
  };
  const Case cases[] = {
      {"/dev/stdout", "--png -o /dev/stdout", png},
      {"/dev/fd/1", "--png -o /dev/fd/1", png},
      {"/proc/self/fd/1", "--png -o /proc/self/fd/1", png},
      {"a link to /dev/stdout", "--png -o to-stdout", png},
      {"the file standard output holds open", "--png -o log", png},
      {"the same file through another path", "--png -o ./log", png},
      // A name that tells no format gives standard output's default.
      {"/dev/stdout without --png", "-o /dev/stdout", ppm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_process::write_file(dir_ + "/log", "keep\n");
    const ino_t inode = status_of(dir_ + "/log").st_ino;
    const auto result = shell("\"$0\" " + c.options + " picture.spc >> log");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(status_of(dir_ + "/log").st_ino, inode) << "the file is not replaced";
    EXPECT_TRUE(
        fixtures::same_bytes(test_process::read_file(dir_ + "/log"), "keep\n" + c.expected));
  }
  // Standard output on a file that is gone: nothing is made in its place.
  const auto deleted = shell("exec >> gone; rm gone; \"$0\" --png -o /dev/stdout picture.spc");
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"log", "picture.spc", "to-stdout"}));
}

TEST_F(OutputSafety, AClosedStandardOutputStaysAnErrorByAnyName) {
  for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    const auto result = shell("\"$0\" --png -o " + name + " picture.spc >&-");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "spcconv: error writing output: Bad file descriptor\n");
  }
  const auto error = shell("\"$0\" --png -o /dev/stderr picture.spc 2>&- || echo failed");
  EXPECT_EQ(error.out, "failed\n");
}

TEST_F(OutputSafety, TheInputIsNeverTheOutputByAnyPathOrLink) {
  symlink("picture.spc", (dir_ + "/link.spc").c_str());
  link(picture_.c_str(), (dir_ + "/hard.spc").c_str());
  const std::set<std::string> before = names_in(dir_);
  struct Case {
    std::string script;
    std::string shown;
  };
  const Case cases[] = {
      {"\"$0\" -o picture.spc picture.spc", "picture.spc"},
      {"\"$0\" -o ./picture.spc picture.spc", "./picture.spc"},
      {"\"$0\" -o " + picture_ + " picture.spc", picture_},
      {"\"$0\" -o link.spc picture.spc", "link.spc"},
      {"\"$0\" -o picture.spc link.spc", "picture.spc"},
      {"\"$0\" -o hard.spc picture.spc", "hard.spc"},
      {"\"$0\" -o picture.spc < picture.spc", "picture.spc"},
      {"\"$0\" -o /dev/stdin < picture.spc", "/dev/stdin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto result = shell(c.script);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "spcconv: cannot write '" + c.shown + "': it is the input\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(test_process::read_file(picture_), file_);
    EXPECT_EQ(names_in(dir_), before);
  }
}

// Runs `script` as the user nobody when the tests run as root, who may
// write anything; as the user running them otherwise.
std::string as_ordinary_user(const std::string& script) {
  if (geteuid() != 0) return script;
  return "exec setpriv --reuid=" + std::to_string(kNobody) + " --regid=" + std::to_string(kNobody) +
         " --clear-groups -- sh -c '" + script + "' \"$0\"";
}

TEST_F(OutputSafety, AFileTheUserMayNotWriteIsRefusedAsAShellRefusesIt) {
  // Anyone may make and remove files in the folder; the file itself is
  // read-only.
  chmod(dir_.c_str(), 01777 & ~01000);
  const std::string target = dir_ + "/kept.png";
  test_process::write_file(target, "old contents");
  chmod(target.c_str(), 0444);
  const auto redirect = shell(as_ordinary_user("echo x > kept.png"));
  ASSERT_NE(redirect.status, 0) << "the shell refuses it too";
  // Root runs the program as another user, who may not be able to enter
  // the folders of the build (root's own home, say): a copy in a folder of
  // its own that anyone may enter is the same program.
  std::string program = kSpcconvPath;
  std::string copy_dir;
  if (geteuid() == 0) {
    copy_dir = test_process::make_temp_dir();
    chmod(copy_dir.c_str(), 0755);
    program = copy_dir + "/spcconv";
    test_process::write_file(program, test_process::read_file(kSpcconvPath));
    chmod(program.c_str(), 0755);
  }
  const auto remove_copy = [&] {
    if (copy_dir.empty()) return;
    unlink(program.c_str());
    rmdir(copy_dir.c_str());
  };
  const auto runs =
      run("/bin/sh", {"-c", as_ordinary_user("\"$0\" --version >/dev/null"), program}, here_);
  if (runs.status != 0) {
    remove_copy();
    GTEST_SKIP() << "the user " << kNobody << " cannot run " << program
                 << " (a folder on its way that other users cannot enter?): status " << runs.status;
  }
  const auto result = run(
      "/bin/sh", {"-c", as_ordinary_user("\"$0\" --png -o kept.png picture.spc"), program}, here_);
  remove_copy();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "spcconv: cannot write 'kept.png': Permission denied\n");
  EXPECT_EQ(test_process::read_file(target), "old contents");
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"kept.png", "picture.spc"}));
}

TEST_F(OutputSafety, AReplacedFileKeepsItsOwnerAndItsPermissionsWithoutSpecialBits) {
  struct Case {
    mode_t mode;
    mode_t kept;
  };
  const Case cases[] = {{0640, 0640}, {04755, 0755}, {02750, 0750}, {01644, 0644}, {06777, 0777}};
  const std::string target = dir_ + "/replaced.ppm";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    test_process::write_file(target, "old contents");
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    const auto result = run(kSpcconvPath, {"-o", target, picture_});
    ASSERT_EQ(result.status, 0) << result.err;
    const struct stat replaced = status_of(target);
    EXPECT_EQ(replaced.st_mode & 07777, c.kept);
    if (root) {
      EXPECT_EQ(replaced.st_uid, kNobody);
      EXPECT_EQ(replaced.st_gid, kNobody);
    } else {
      EXPECT_EQ(replaced.st_uid, geteuid());
    }
    EXPECT_TRUE(
        fixtures::same_bytes(test_process::read_file(target), run(kSpcconvPath, {picture_}).out));
  }
}

TEST_F(OutputSafety, EverySignalThatEndsARunRemovesItsTemporaryFile) {
  const std::string target = dir_ + "/kept.png";
  test_process::write_file(target, "old contents");
  const std::set<std::string> before = names_in(dir_);
  for (const int signal_number :
       {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM,
        SIGPROF, SIGIO, SIGPWR, SIGTRAP, SIGSYS, SIGRTMIN + 3, SIGRTMAX}) {
    SCOPED_TRACE(strsignal(signal_number));
    test_process::options how;
    how.stdin_bytes = file_;
    how.stdin_source = test_process::input_source::pipe_in_pieces;
    how.piece_bytes = 100;
    how.piece_pause = 10s;  // still reading when the signal comes
    how.signal_number = signal_number;
    how.signal_after = 200ms;
    const auto result = run(kSpcconvPath, {"-o", target}, how);
    EXPECT_TRUE(result.signalled);
    EXPECT_EQ(result.status, 128 + signal_number);
    EXPECT_EQ(names_in(dir_), before) << "no temporary file is left";
    EXPECT_EQ(test_process::read_file(target), "old contents");
  }
}

TEST_F(OutputSafety, ASignalTheParentIgnoresStaysIgnored) {
  for (const std::string name : {"USR1", "TERM", "INT"}) {
    SCOPED_TRACE(name);
    test_process::options how = here_;
    how.stdin_bytes = file_;
    how.stdin_source = test_process::input_source::pipe_in_pieces;
    how.piece_bytes = 8000;
    how.piece_pause = 150ms;  // the signal comes while the picture arrives
    // As nohup and `trap ''` leave it: ignored before the program starts.
    // The signal comes once the shell has become the program and the
    // program has set its handlers for the signals it catches (SigCgt), so
    // that it tests the program whatever the machine's load; a watcher in
    // the background sends it, and says so in a file.
    const std::string watch =
        "while [ -e /proc/$$ ]; do"
        "  if [ \"$(readlink -f /proc/$$/exe)\" = \"$(readlink -f \"$0\")\" ] &&"
        "     grep -q '^SigCgt:.*[1-9a-f]' /proc/$$/status; then"
        "    kill -" +
        name +
        " $$ && : > signalled; break;"
        "  fi; sleep 0.01;"
        "done";
    const auto result =
        run("/bin/sh",
            {"-c", "trap '' " + name + "; { " + watch + "; } & exec \"$0\" --png -o out.png",
             kSpcconvPath},
            how);
    EXPECT_FALSE(result.signalled);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(test_process::read_file(dir_ + "/out.png").starts_with(kPngSignature));
    unlink((dir_ + "/out.png").c_str());
    // The watcher may still be writing its file as the program ends.
    for (int tries = 0; tries < 500 && access((dir_ + "/signalled").c_str(), F_OK) != 0; ++tries) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(access((dir_ + "/signalled").c_str(), F_OK), 0) << "no signal was sent";
    unlink((dir_ + "/signalled").c_str());
  }
}

TEST_F(OutputSafety, AnEmptyNameIsNoSuchFile) {
  const auto result = run(kSpcconvPath, {"--png", "-o", "", picture_});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "spcconv: cannot write '': No such file or directory\n");
}

// Under every address-space limit from one the program cannot even start
// with to one it needs no more than, a run either converts, or says it ran
// out of memory and writes nothing: not libpng's or zlib's own words, not
// a header.
TEST_F(OutputSafety, RunningOutOfMemoryAnywhereIsOutOfMemoryAndWritesNothing) {
  if (kSanitizedBuild) {
    GTEST_SKIP() << "the sanitizers' runtime cannot start under a small address-space limit";
  }
  const std::string png = run(kSpcconvPath, {"--png", picture_}).out;
  const std::string ppm = run(kSpcconvPath, {picture_}).out;
  int converted = 0;
  int out_of_memory = 0;
  for (const bool as_png : {false, true}) {
    for (std::uint64_t kib = 1400; kib <= 4096; kib += 8) {
      SCOPED_TRACE(std::to_string(kib) + " KiB" + (as_png ? " --png" : ""));
      test_process::options how;
      how.address_space_limit_bytes = kib * 1024;
      const auto result = run(
          kSpcconvPath,
          as_png ? std::vector<std::string>{"--png", picture_} : std::vector<std::string>{picture_},
          how);
      // Below some limit the C library cannot start the program at all.
      const bool never_started = result.err.empty() && (result.signalled || result.status == 127);
      if (never_started || result.err.starts_with("Fatal glibc error") ||
          result.err.starts_with("cannot allocate TLS") ||
          result.err.find("error while loading shared libraries") != std::string::npos) {
        continue;
      }
      if (result.status == 0) {
        ++converted;
        ASSERT_TRUE(fixtures::same_bytes(result.out, as_png ? png : ppm));
        ASSERT_EQ(result.err, "");
      } else {
        ++out_of_memory;
        ASSERT_EQ(result.status, 1);
        ASSERT_EQ(result.err, "spcconv: out of memory\n");
        ASSERT_EQ(result.out, "");
      }
    }
  }
  EXPECT_GT(converted, 0);
  EXPECT_GT(out_of_memory, 0);
}

// XFCE's thumbnail service makes the thumbnail's file, keeps it open, and
// reads the result back through that descriptor.
TEST_F(OutputSafety, AnEmptyFileHeldOpenGetsTheImageThroughItsDescriptor) {
  const std::string thumbnail = run(kSpcconvPath, {"--png", "--size", "128", picture_}).out;
  ASSERT_TRUE(thumbnail.starts_with(kPngSignature));
  const auto result =
      shell(": > t.png; exec 3< t.png; \"$0\" --png --size 128 -o t.png picture.spc && cat <&3");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fixtures::same_bytes(result.out, thumbnail));
  EXPECT_EQ(test_process::read_file(dir_ + "/t.png"), thumbnail);
  // A run that fails leaves it empty, as it was, and makes nothing else.
  test_process::write_file(dir_ + "/not-a-picture.spc", "no picture");
  const auto failed = shell(": > t.png; \"$0\" --png -o t.png not-a-picture.spc; wc -c < t.png");
  EXPECT_EQ(failed.out, "0\n");
  EXPECT_EQ(failed.err,
            "spcconv: 'not-a-picture.spc': not a Spectrum picture, nor a PNG, PPM or PGM image\n");
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"not-a-picture.spc", "picture.spc", "t.png"}));
}

TEST_F(OutputSafety, SyncWritesTheSameFile) {
  const auto result = run(kSpcconvPath, {"--sync", "--png", "-o", dir_ + "/out.png", picture_});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(test_process::read_file(dir_ + "/out.png"), run(kSpcconvPath, {"--png", picture_}).out);
}

}  // namespace
