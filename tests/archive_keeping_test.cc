// What a keeper of an archive relies on, through the real program: no run
// writes over its input, by standard output either; links are followed as
// the kernel would follow them in a shared folder; outputs carry their
// input's times; a file written in place loses setuid and setgid; failed
// writes name their file; --test and --info look without writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Another user's, for a link that is not ours.
constexpr uid_t kOtherUser = 65534;

class ArchiveKeeping : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_process::make_temp_dir();
    for (std::uint32_t seed = 0; seed < 2; ++seed) {
      files_.push_back(as_string(spc_writer::write(fixtures::random_picture(300 + seed))));
    }
    test_process::write_file(at("a.spc"), files_[0]);
    test_process::write_file(
        at("b.spu"), as_string(spc_writer::write_uncompressed(fixtures::random_picture(301))));
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  std::string read(const std::string& name) const { return test_process::read_file(at(name)); }
  // A shell's command line in the test's folder, with the program as $0.
  test_process::result shell(const std::string& command) const {
    test_process::options how;
    how.working_dir = dir_;
    return run("/bin/sh", {"-c", command, kSpcconvPath}, how);
  }

  std::string dir_;
  std::vector<std::string> files_;
};

// cat refuses standard output that is its input; so does the program, by
// the file's identity: `>>`, `1<>` and a hard link of the input.
TEST_F(ArchiveKeeping, StandardOutputThatIsTheInputIsRefusedAsCatRefusesIt) {
  const std::string spu = read("b.spu");
  ASSERT_EQ(link(at("b.spu").c_str(), at("h.spu").c_str()), 0);
  struct Case {
    const char* command;
    const char* shown;
  };
  const Case cases[] = {
      {"\"$0\" b.spu >> b.spu", "b.spu"},
      {"\"$0\" b.spu 1<> b.spu", "b.spu"},
      {"\"$0\" b.spu >> h.spu", "b.spu"},
      {"\"$0\" < b.spu >> b.spu", "standard input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto result = shell(c.command);
    EXPECT_EQ(result.status, 1);
    std::string shown(c.shown);
    if (shown != "standard input") shown = std::string("'").append(c.shown).append("'");
    EXPECT_EQ(result.err, "spcconv: " + shown + ": input file is output file\n");
    EXPECT_EQ(read("b.spu"), spu);
  }
  const auto by_name = shell("\"$0\" -o /dev/stdout b.spu >> h.spu");
  EXPECT_EQ(by_name.status, 1);
  EXPECT_EQ(by_name.err, "spcconv: cannot write '/dev/stdout': it is the input\n");
  EXPECT_EQ(read("b.spu"), spu);
  // Standard output that is another file is written as always, and a FILE
  // that is standard output's gets what standard output gets, appended.
  test_process::write_file(at("NAME"), "log: ");
  const auto appended = shell("\"$0\" -o NAME a.spc >> NAME");
  EXPECT_EQ(appended.status, 0) << appended.err;
  const std::string image = run(kSpcconvPath, {at("a.spc")}).out;
  EXPECT_TRUE(fixtures::same_bytes(read("NAME"), "log: " + image));
}

// A single picture's -o is never its input, even by a name that differs in
// case alone, which is the input where case is not told apart.
TEST_F(ArchiveKeeping, OutputFileThatIsTheInputByCaseIsRefused) {
  test_process::write_file(at("x.png"), files_[0]);  // a picture, whatever its name
  const auto result = run(kSpcconvPath, {"-o", at("X.PNG"), at("x.png")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "spcconv: cannot write '" + at("X.PNG") + "': it is the input\n");
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"a.spc", "b.spu", "x.png"}));
}

// The inputs of a batch are the same bytes after any run at any -j, however
// the outputs' names meet them.
TEST_F(ArchiveKeeping, ABatchLeavesEveryInputAsItWas) {
  const std::string png = run(kSpcconvPath, {"--png", at("a.spc")}).out;
  test_process::write_file(at("a.png"), png);
  test_process::write_file(at("b.ppm"), run(kSpcconvPath, {at("b.spu")}).out);
  test_process::write_file(at("TITLE.SPC"), files_[1]);
  test_process::write_file(at("TITLE.png"), png);
  std::vector<std::pair<std::string, std::string>> before;
  for (const std::string& name : names_in(dir_)) before.emplace_back(name, read(name));
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(jobs);
    const auto result =
        run(kSpcconvPath, {"-q", "-j", jobs, "-d", dir_, at("a.spc"), at("b.spu"), at("a.png"),
                           at("b.ppm"), at("TITLE.SPC"), at("TITLE.png")});
    EXPECT_EQ(result.status, 1);
    for (const auto& [name, bytes] : before) EXPECT_EQ(read(name), bytes) << name;
  }
}

// The program follows an output's links itself, to replace the file behind
// them whole; in a sticky folder that everyone may write, a link neither
// the user nor the folder's owner owns is refused, as the kernel refuses to
// follow it there (fs.protected_symlinks).
TEST_F(ArchiveKeeping, APlantedLinkInASharedStickyFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user takes root";
  ASSERT_EQ(mkdir(at("shared").c_str(), 0777), 0);
  ASSERT_EQ(chmod(at("shared").c_str(), 01777), 0);
  test_process::write_file(at("victim.png"), "someone's file");
  ASSERT_EQ(symlink("../victim.png", at("shared/x.png").c_str()), 0);
  ASSERT_EQ(lchown(at("shared/x.png").c_str(), kOtherUser, kOtherUser), 0);
  const auto refused = run(kSpcconvPath, {"-o", at("shared/x.png"), at("a.spc")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(
      refused.err.find("spcconv: cannot write '" + at("shared/x.png") + "': Permission denied ("),
      std::string::npos)
      << refused.err;
  EXPECT_EQ(read("victim.png"), "someone's file");
  // A batch's outputs too.
  test_process::write_file(at("shared/x.spc"), files_[0]);
  test_process::write_file(at("shared/y.spc"), files_[1]);
  const auto batch = run(kSpcconvPath, {"-q", "--png", at("shared/x.spc"), at("shared/y.spc")});
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(read("victim.png"), "someone's file");
  EXPECT_EQ(read("shared/y.png").substr(1, 3), "PNG");
  // The user's own link there, and the folder's owner's, are followed.
  ASSERT_EQ(lchown(at("shared/x.png").c_str(), 0, 0), 0);
  const auto own = run(kSpcconvPath, {"-o", at("shared/x.png"), at("a.spc")});
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(read("victim.png").substr(1, 3), "PNG");
  struct stat link {};
  ASSERT_EQ(lstat(at("shared/x.png").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

// As gzip: each file written carries its input's modification time.
TEST_F(ArchiveKeeping, OutputsCarryTheirInputsTimes) {
  const timespec old[2] = {{1000000000, 0}, {946684800, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, at("a.spc").c_str(), old, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, at("b.spu").c_str(), old, 0), 0);
  test_process::write_file(at("empty.ppm"), "");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-o", at("single.png"), at("a.spc")},
        {"-o", at("empty.ppm"), at("a.spc")},
        {"-q", "--png", "-d", dir_, at("a.spc"), at("b.spu")}}) {
    ASSERT_EQ(run(kSpcconvPath, args).status, 0);
  }
  for (const char* name : {"single.png", "empty.ppm", "a.png", "b.png"}) {
    struct stat written {};
    ASSERT_EQ(stat(at(name).c_str(), &written), 0);
    EXPECT_EQ(written.st_mtim.tv_sec, old[1].tv_sec) << name;
    EXPECT_EQ(written.st_mtim.tv_nsec, old[1].tv_nsec) << name;
  }
}

// The empty file a file manager made is written in place, and loses
// setuid and setgid as a replaced file does, by -o and by a batch.
TEST_F(ArchiveKeeping, AFileWrittenInPlaceLosesSetuidAndSetgid) {
  for (const mode_t mode : {mode_t{04755}, mode_t{02755}, mode_t{06755}}) {
    SCOPED_TRACE(mode);
    for (const char* name : {"single.ppm", "a.ppm"}) {
      std::remove(at(name).c_str());
      test_process::write_file(at(name), "");
      ASSERT_EQ(chmod(at(name).c_str(), mode), 0);
    }
    ASSERT_EQ(run(kSpcconvPath, {"-o", at("single.ppm"), at("a.spc")}).status, 0);
    ASSERT_EQ(run(kSpcconvPath, {"-q", "-d", dir_, at("a.spc")}).status, 0);
    for (const char* name : {"single.ppm", "a.ppm"}) {
      struct stat written {};
      ASSERT_EQ(stat(at(name).c_str(), &written), 0);
      EXPECT_EQ(written.st_mode & 07777, 0755U) << name;
      EXPECT_GT(written.st_size, 0) << name;
    }
  }
}

// A full disk, here a file-size limit, names each file that could not be
// written; the others go on.
TEST_F(ArchiveKeeping, AFailedWriteInABatchNamesItsFile) {
  test_process::options how;
  how.file_size_limit_bytes = 10000;
  const auto result = run(kSpcconvPath, {"-j", "1", at("a.spc"), at("b.spu")}, how);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "spcconv: error writing '" + at("a.ppm") + "': File too large\n" +
                            "spcconv: error writing '" + at("b.ppm") + "': File too large\n" +
                            "spcconv: 0 converted, 0 warned, 0 skipped, 2 failed\n");
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"a.spc", "b.spu"}));
}

// A disk that is really full: a small tmpfs, mounted in a mount namespace
// of the run's own, so that nothing is left mounted whatever happens.
TEST_F(ArchiveKeeping, AFullDiskInABatchNamesEachFileAndLeavesNoneBehind) {
  ASSERT_EQ(mkdir(at("full").c_str(), 0755), 0);
  constexpr int kCannotMount = 77;
  const auto result =
      run("/bin/sh",
          {"-c",
           "command -v unshare >/dev/null || exit 77; "
           "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs \"$2\" 2>/dev/null || exit 77; "
           "exec \"$1\" -j 1 -d \"$2\" \"$3\" \"$4\"' sh \"$@\"",
           "sh", kSpcconvPath, at("full"), at("a.spc"), at("b.spu")});
  if (result.status == kCannotMount) GTEST_SKIP() << "no tmpfs can be mounted here (not root?)";
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "spcconv: error writing '" + at("full/a.ppm") +
                            "': No space left on device\n" + "spcconv: error writing '" +
                            at("full/b.ppm") + "': No space left on device\n" +
                            "spcconv: 0 converted, 0 warned, 0 skipped, 2 failed\n");
  EXPECT_EQ(names_in(at("full")), std::set<std::string>{});
}

// --test reads and reports, --info describes; neither writes a file.
TEST_F(ArchiveKeeping, TestAndInfoLookWithoutWriting) {
  test_process::write_file(at("cut.spc"), files_[1].substr(0, 4000));
  test_process::write_file(at("text.spc"), "not a picture");
  const std::set<std::string> before = names_in(dir_);
  const auto good = run(kSpcconvPath, {"--test", at("a.spc"), at("b.spu")});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out + good.err, "");
  const auto verbose = run(kSpcconvPath, {"-tv", at("a.spc")});
  EXPECT_EQ(verbose.err, "spcconv: '" + at("a.spc") + "': OK\n");
  const auto bad = run(kSpcconvPath, {"--test", at("a.spc"), at("cut.spc"), at("text.spc")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "spcconv: '" + at("cut.spc") + "' ends early; the picture is incomplete\n" +
                         "spcconv: '" + at("text.spc") +
                         "': not a Spectrum picture, nor a PNG, PPM or PGM image\n");
  // The example's figures, as the README gives them.
  const auto text = run(kSpcconvPath, {"--info", kExamplePicture, kExampleUncompressed});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "'" + std::string(kExamplePicture) +
                          "': compressed, ST colours, 50 colours\n" + "'" + kExampleUncompressed +
                          "': uncompressed, ST colours, 50 colours\n");
  const std::string quoted = at("quote\"d.spc");
  test_process::write_file(quoted, files_[1].substr(0, 4000));
  test_process::options from_input;
  from_input.stdin_bytes = files_[0];
  const auto json = run(kSpcconvPath, {"--info", "--json", quoted, "-"}, from_input);
  EXPECT_EQ(json.status, 0);
  // One object a line, with exactly the keys asked for; the name escaped.
  const std::size_t end = json.out.find('\n');
  ASSERT_NE(end, std::string::npos);
  const std::string first = json.out.substr(0, end);
  const std::string second = json.out.substr(end + 1);
  EXPECT_EQ(
      first.rfind(
          "{\"name\":\"" + at("quote\\\"d.spc") + "\",\"form\":\"compressed\",\"machine\":\"ST", 0),
      0U)
      << first;
  EXPECT_TRUE(first.ends_with(",\"warnings\":[\"ends early; the picture is incomplete\"]}"))
      << first;
  EXPECT_EQ(second.rfind("{\"name\":\"-\",\"form\":\"compressed\",\"machine\":\"ST", 0), 0U)
      << second;
  EXPECT_NE(second.find("\",\"colours\":"), std::string::npos) << second;
  EXPECT_TRUE(second.ends_with(",\"warnings\":[]}\n")) << second;
  const auto ste = run(
      kSpcconvPath, {"--info", "--json", kProjectSource + std::string("/examples/sunset-ste.spc")});
  EXPECT_NE(ste.out.find("\"machine\":\"STE\",\"colours\":140,"), std::string::npos) << ste.out;
  const auto strict = run(kSpcconvPath, {"--info", "--strict", quoted});
  EXPECT_EQ(strict.status, 1);
  std::set<std::string> after = names_in(dir_);
  after.erase("quote\"d.spc");
  EXPECT_EQ(after, before) << "nothing is written";
}

// A batch writes regular files only: a FIFO is never waited on (the run
// that waits is killed, and shows it), a link to a device never
// "converted" into it.
TEST_F(ArchiveKeeping, ABatchRefusesAnOutputThatIsNoRegularFileAndNeverWaits) {
  test_process::write_file(at("c.spc"), files_[1]);
  ASSERT_EQ(mkfifo(at("a.ppm").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/null", at("b.ppm").c_str()), 0);
  test_process::options how;
  how.signal_number = SIGKILL;
  how.signal_after = std::chrono::seconds(20);
  const auto result = run(kSpcconvPath, {"-j", "1", at("a.spc"), at("b.spu"), at("c.spc")}, how);
  EXPECT_FALSE(result.signalled);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "spcconv: cannot write '" + at("a.ppm") +
                            "': not a regular file, which a batch never writes\n" +
                            "spcconv: cannot write '" + at("b.ppm") +
                            "': not a regular file, which a batch never writes\n" +
                            "spcconv: 1 converted, 0 warned, 0 skipped, 2 failed\n");
  EXPECT_TRUE(fixtures::same_bytes(read("c.ppm"), run(kSpcconvPath, {at("c.spc")}).out));
}

}  // namespace
