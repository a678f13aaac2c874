// The real spcconv program: arguments, standard streams, messages, exit
// status, and what other programs make of its output.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>

#include "converter/image_reader.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/test_paths.h"

using namespace spectrum512;

namespace {

using fixtures::as_string;
using fixtures::expected_image;
using test_process::names_in;
using test_process::output_target;
using test_process::run;
using namespace std::chrono_literals;

// What follows the problem in every usage error.
const std::string kUsage =
    "\nusage: spcconv [OPTION]... [spcfile]...\nTry 'spcconv --help' for more.\n";

// Builds run options whose only change from the defaults of test_process::options is the bytes fed
// to the program's standard input.
test_process::options stdin_from(const std::string& bytes) {
  test_process::options how;
  how.stdin_bytes = bytes;
  return how;
}

// Builds run options that only choose where the program's standard output goes, such as /dev/full,
// a closed descriptor or a broken pipe.
test_process::options stdout_to(output_target target) {
  test_process::options how;
  how.stdout_target = target;
  return how;
}

// Adds a chosen argv[0] to standard-input options, so tests can check that reports and --version
// take the program's name from argv[0] rather than from the path that was run.
test_process::options named(const std::string& argv0, const std::string& bytes) {
  test_process::options how = stdin_from(bytes);
  how.argv0 = argv0;
  return how;
}

// Each test gets its own temporary folder holding picture.spc, which is written from the random
// picture made with seed 21. file_ keeps the same bytes so that tests can also feed the picture on
// standard input.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_process::make_temp_dir();
    picture_ = fixtures::random_picture(21);
    file_ = as_string(spc_writer::write(picture_));
    path_ = dir_ + "/picture.spc";
    test_process::write_file(path_, file_);
  }
  // The folder name is single-quoted for the shell, so spaces in the name made by make_temp_dir do
  // not split it.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string dir_;
  spc_writer::picture picture_;
  std::string file_;
  std::string path_;
};

// Four ways to reach the same picture must give byte-identical output: a file name, no argument
// (standard input), "-" (standard input), and "--" followed by the file name.
TEST_F(EndToEnd, ConvertsAFileStandardInputAndDash) {
  const std::string expected = expected_image(picture_);
  struct Case {
    std::vector<std::string> args;
    std::string stdin_bytes;
  };
  // Each case sends standard-input bytes only when no file is named, so a run that read the wrong
  // source would fail the comparison.
  const Case cases[] = {{{path_}, ""}, {{}, file_}, {{"-"}, file_}, {{"--", path_}, ""}};
  for (const auto& c : cases) {
    const auto result = run(kSpcconvPath, c.args, stdin_from(c.stdin_bytes));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The size is checked on its own first, so that a short or long image shows up as a clear size
    // mismatch before the byte comparison.
    EXPECT_EQ(result.out.size(), fixtures::kImageBytes);
    EXPECT_TRUE(fixtures::same_bytes(result.out, expected));
  }
}

// A picture's bytes are all a run uses of a file on its standard input:
// what it read ahead is given back, so the next program finds what follows.
TEST_F(EndToEnd, PicturesOneAfterAnotherOnStandardInputGoToOneRunEach) {
  // The second picture uses seed 22 and is appended straight after the first, so two.spc holds two
  // pictures back to back.
  const std::string second = as_string(spc_writer::write(fixtures::random_picture(22)));
  test_process::write_file(dir_ + "/two.spc", file_ + second);
  // The shell runs spcconv twice on one shared standard input and then cat. "$0" is kSpcconvPath,
  // passed as the script's $0. If the first run kept bytes beyond its picture, the second run
  // would start in the wrong place, and cat would print whatever the second run left unread.
  const auto result = run("/bin/sh",
                          {"-c",
                           "{ \"$0\" > first.ppm && \"$0\" > second.ppm && cat; } "
                           "< two.spc",
                           kSpcconvPath},
                          [&] {
                            // The working folder is dir_, so the relative names two.spc, first.ppm
                            // and second.ppm resolve there.
                            test_process::options here;
                            here.working_dir = dir_;
                            return here;
                          }());
  EXPECT_EQ(result.status, 0) << result.err;
  // Both runs send their output to files, so anything on standard output could only have come from
  // cat.
  EXPECT_EQ(result.out, "") << "nothing is left after the second picture";
  EXPECT_TRUE(
      fixtures::same_bytes(test_process::read_file(dir_ + "/first.ppm"), expected_image(picture_)));
  EXPECT_TRUE(fixtures::same_bytes(
      test_process::read_file(dir_ + "/second.ppm"),
      fixtures::expected_image(spc_writer::write(fixtures::random_picture(22)))));
}

// Both "-weird.spc" and a file named "-" hold a valid picture, so a run that read either file
// would succeed where the test expects a failure.
TEST_F(EndToEnd, DoubleDashOpensAFileWhoseNameStartsWithADash) {
  test_process::write_file(dir_ + "/-weird.spc", file_);
  test_process::write_file(dir_ + "/-", file_);
  test_process::options here;
  here.working_dir = dir_;
  const auto result = run(kSpcconvPath, {"--", "-weird.spc"}, here);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(fixtures::same_bytes(result.out, expected_image(picture_)));
  // "-" stays standard input after "--", as for cat; "./-" names the file.
  const auto dash = run(kSpcconvPath, {"--", "-"}, here);
  EXPECT_EQ(dash.err,
            "spcconv: standard input: not a Spectrum picture, nor a PNG, PPM or PGM image\n");
  // Prefixing "./" is how the file literally named "-" is reached.
  const auto file_named_dash = run(kSpcconvPath, {"./-"}, here);
  EXPECT_TRUE(fixtures::same_bytes(file_named_dash.out, expected_image(picture_)));
  // Without "--" it is options, as getopt_long reads them: -w is none.
  const auto unknown = run(kSpcconvPath, {"-weird.spc"}, here);
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "spcconv: unknown option '-w'" + std::string(kUsage));
}

TEST_F(EndToEnd, FailuresReportOnStandardErrorAndWriteNothing) {
  const std::string missing = dir_ + "/missing.spc";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_bytes;
    std::string err;
  };
  // Only the command-line errors end with kUsage. The status check below depends on this.
  const Case cases[] = {
      {"two pictures for -o",
       {"-o", dir_ + "/out.ppm", path_, path_},
       "",
       "spcconv: more than one picture given for '-o': use -d DIR to convert several" + kUsage},
      {"unknown option", {"-x"}, file_, "spcconv: unknown option '-x'" + kUsage},
      {"-o without a name", {"-o"}, file_, "spcconv: option '-o' needs a file name" + kUsage},
      {"both readings",
       {"--st", "--ste"},
       file_,
       "spcconv: options '--st' and '--ste' cannot be used together" + kUsage},
      {"missing file",
       {missing},
       "",
       "spcconv: cannot open '" + missing + "': No such file or directory\n"},
      {"empty input",
       {},
       "",
       "spcconv: standard input: not a Spectrum picture, nor a PNG, PPM or PGM image\n"},
      {"one byte",
       {},
       "S",
       "spcconv: standard input: not a Spectrum picture, nor a PNG, PPM or PGM image\n"},
      {"bytes the wrong way round",
       {},
       "PS" + file_.substr(2),
       "spcconv: standard input: not a Spectrum picture, nor a PNG, PPM or PGM image\n"},
      {"second byte wrong",
       {},
       "SQ" + file_.substr(2),
       "spcconv: standard input: not a Spectrum picture, nor a PNG, PPM or PGM image\n"},
      {"a named file that is not a picture",
       {dir_ + "/notes.txt"},
       "",
       "spcconv: '" + dir_ + "/notes.txt': not a Spectrum picture, nor a PNG, PPM or PGM image\n"},
      {"a directory", {dir_}, "", "spcconv: error reading '" + dir_ + "': Is a directory\n"},
  };
  // notes.txt is created after the case table is built. The table only holds its name, so the file
  // just has to exist before the loop runs.
  test_process::write_file(dir_ + "/notes.txt", "SQUARE\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(kSpcconvPath, c.args, stdin_from(c.stdin_bytes));
    // A wrong command line is status 2, any other failure 1.
    EXPECT_EQ(result.status, c.err.find("\nusage: ") != std::string::npos ? 2 : 1);
    // No failure may produce even part of an image.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(EndToEnd, ReportsCarryTheNameTheProgramWasRunBy) {
  // Only the last part of argv[0] prefixes the report: "/opt/bin/atari2ppm" gives "atari2ppm". The
  // input "xx" is not a picture, which forces a report.
  const auto result = run(kSpcconvPath, {}, named("/opt/bin/atari2ppm", "xx"));
  EXPECT_EQ(result.err,
            "atari2ppm: standard input: not a Spectrum picture, nor a PNG, PPM or PGM image\n");
}

TEST_F(EndToEnd, ReadErrorOnStandardInput) {
  // A directory as standard input cannot be read.
  const std::string script = "exec '" + std::string(kSpcconvPath) + "' < '" + dir_ + "'";
  const auto result = run("/bin/sh", {"-c", script});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "spcconv: error reading standard input: Is a directory\n");
}

TEST_F(EndToEnd, WriteErrorsAreFailures) {
  // /dev/full accepts the open but fails every write with ENOSPC, so the failure appears only when
  // the output is written.
  const auto full = run(kSpcconvPath, {path_}, stdout_to(output_target::dev_full));
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "spcconv: error writing output: No space left on device\n");

  // Writing to a closed standard output fails with EBADF. This must be reported as a failure, not
  // ignored.
  const auto closed = run(kSpcconvPath, {path_}, stdout_to(output_target::closed));
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "spcconv: error writing output: Bad file descriptor\n");

  // Only signalled and nonzero are checked here, because a run killed by SIGPIPE has no exit code
  // of its own.
  const auto pipe = run(kSpcconvPath, {path_}, stdout_to(output_target::broken_pipe));
  EXPECT_NE(pipe.status, 0);
  EXPECT_TRUE(pipe.signalled) << "a broken pipe ends the run by SIGPIPE, as for other filters";
}

// The names in a folder, for checking that no temporary file is left.
TEST_F(EndToEnd, InputThatArrivesInPiecesGivesTheSamePicture) {
  const std::string example = test_process::read_file(kExamplePicture);
  // The whole file is converted first to give the reference output for the piecewise run.
  const auto whole = run(kSpcconvPath, {kExamplePicture});
  ASSERT_EQ(whole.status, 0);
  // The same bytes arrive through a pipe in 1000-byte pieces, 5 ms apart. Each read may therefore
  // return a short count, and the input must still be gathered whole.
  test_process::options pieces = stdin_from(example);
  pieces.stdin_source = test_process::input_source::pipe_in_pieces;
  pieces.piece_bytes = 1000;
  pieces.piece_pause = 5ms;
  const auto result = run(kSpcconvPath, {}, pieces);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fixtures::same_bytes(result.out, whole.out));
}

TEST_F(EndToEnd, BothFormsFromAFileAndFromStandardInput) {
  // The uncompressed form of the same picture goes in a .spu file, so both forms are tried from a
  // file and from standard input.
  const std::string uncompressed = as_string(spc_writer::write_uncompressed(picture_, "5BIT"));
  test_process::write_file(dir_ + "/picture.spu", uncompressed);
  for (const auto& [path, bytes] :
       {std::pair{path_, file_}, std::pair{dir_ + "/picture.spu", uncompressed}}) {
    SCOPED_TRACE(path);
    // The expected image is built from the file's own bytes, so each form is checked against its
    // own decoding.
    const std::string expected = expected_image(spc_writer::bytes(bytes.begin(), bytes.end()));
    const auto from_file = run(kSpcconvPath, {path});
    const auto from_stdin = run(kSpcconvPath, {}, stdin_from(bytes));
    EXPECT_EQ(from_file.status, 0);
    EXPECT_EQ(from_file.err, "");
    EXPECT_TRUE(fixtures::same_bytes(from_file.out, expected));
    EXPECT_TRUE(fixtures::same_bytes(from_stdin.out, from_file.out));
  }
  // The two example files hold the same picture.
  const auto spc = run(kSpcconvPath, {kExamplePicture});
  const auto spu = run(kSpcconvPath, {kExampleUncompressed});
  EXPECT_EQ(spu.status, 0);
  EXPECT_TRUE(fixtures::same_bytes(spu.out, spc.out));
}

// Hostile names and environments: every report stays one harmless line, and
// the program copes with small limits and descriptors that are not ready.
TEST_F(EndToEnd, HostileNamesAndEnvironments) {
  const std::string expected = expected_image(picture_);
  const std::string image_on_stdin = file_;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    test_process::options how;
    int status;
    std::string err;  // exact
    bool whole_image;
  };
  test_process::options in_dir;
  in_dir.working_dir = dir_;
  // with copies in_dir and then applies one change, so every altered case still runs in dir_.
  auto with = [&](auto change) {
    test_process::options how = in_dir;
    change(how);
    return how;
  };
  // The suffix shared by every "cannot open" report below.
  const std::string no_such = ": No such file or directory\n";
  // In file names, control bytes are written as \n or \x1B, invalid UTF-8 bytes as \xFF, and a
  // quote or backslash gets a backslash. Valid UTF-8 passes through unchanged. The 100 KiB
  // file-size limit is below the 192000 pixel bytes of the PPM, so the write fails with "File too
  // large".
  const Case cases[] = {
      {"a name with a newline and a terminal escape",
       {"x\nspcconv: converted OK\033[2J"},
       in_dir,
       1,
       "spcconv: cannot open 'x\\nspcconv: converted OK\\x1B[2J'" + no_such,
       false},
      {"invalid UTF-8",
       {"bad\xff\xfe.spc"},
       in_dir,
       1,
       "spcconv: cannot open 'bad\\xFF\\xFE.spc'" + no_such,
       false},
      {"a quote and a backslash",
       {"it's\\here.spc"},
       in_dir,
       1,
       "spcconv: cannot open 'it\\'s\\\\here.spc'" + no_such,
       false},
      {"UTF-8 stays as it is",
       {"caf\xc3\xa9 \xe2\x82\xac.spc"},
       in_dir,
       1,
       "spcconv: cannot open 'caf\xc3\xa9 \xe2\x82\xac.spc'" + no_such,
       false},
      {"argv[0] with a newline",
       {"-x"},
       with([](auto& how) { how.argv0 = "/bin/a\nb"; }),
       2,
       "a\\nb: unknown option '-x'\nusage: a\\nb [OPTION]... [spcfile]...\nTry 'a\\nb --help' for "
       "more.\n",
       false},
      {"a small stack",
       {path_},
       with([](auto& how) { how.stack_limit_bytes = 128 * 1024; }),
       0,
       "",
       true},
      {"a small stack, PNG",
       {"--png", path_},
       with([](auto& how) { how.stack_limit_bytes = 128 * 1024; }),
       0,
       "",
       false},
      {"a small file-size limit",
       {path_},
       with([](auto& how) { how.file_size_limit_bytes = 100 * 1024; }),
       1,
       "spcconv: error writing output: File too large\n",
       false},
      {"a non-blocking standard output read slowly",
       {path_},
       with([](auto& how) { how.stdout_target = output_target::slow_nonblocking_pipe; }),
       0,
       "",
       true},
      {"a non-blocking standard input fed slowly",
       {},
       with([&](auto& how) {
         // image_on_stdin is captured by reference, and it outlives the case table because both
         // belong to the test body.
         how.stdin_bytes = image_on_stdin;
         how.stdin_source = test_process::input_source::slow_nonblocking_pipe;
       }),
       0,
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(kSpcconvPath, c.args, c.how);
    // A case must end with its own status and report, never by a signal, even under the stack,
    // file-size and non-blocking conditions.
    EXPECT_FALSE(result.signalled);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    // Cases with whole_image compare every byte. Any other case that succeeds is one of the --png
    // cases and is checked only for "PNG" at offsets 1 to 3.
    if (c.whole_image) {
      EXPECT_TRUE(fixtures::same_bytes(result.out, expected));
    } else if (c.status == 0) {
      EXPECT_EQ(result.out.substr(1, 3), "PNG");
    }
  }
}

TEST_F(EndToEnd, OutputFileHoldsWhatStandardOutputGets) {
  const auto ppm = run(kSpcconvPath, {path_});
  const auto png = run(kSpcconvPath, {"--png", path_});
  ASSERT_EQ(ppm.status, 0);
  ASSERT_EQ(png.status, 0);
  // The PNG output must begin with the standard eight-byte PNG signature.
  ASSERT_EQ(png.out.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // A second --png run must match the first byte for byte.
  EXPECT_EQ(run(kSpcconvPath, {"--png", path_}).out, png.out) << "the same bytes on every run";
  struct Case {
    std::vector<std::string> args;
    std::string file;
    const std::string* expected;
  };
  // The output file can be named with -o NAME, --output NAME, -oNAME or --output=NAME, and after
  // the input file as well. The suffix chooses the format without regard to case, so .PNM gives
  // PPM and .PNG gives PNG. --png overrides a missing or unknown suffix.
  const Case cases[] = {
      {{"-o", "a.ppm", path_}, "a.ppm", &ppm.out},
      {{"--output", "b.PNM", path_}, "b.PNM", &ppm.out},
      {{"-oc.png", path_}, "c.png", &png.out},
      {{"--output=d.PNG", path_}, "d.PNG", &png.out},
      {{"--png", "-o", "e.png", path_}, "e.png", &png.out},
      {{path_, "-o", "f.ppm"}, "f.ppm", &ppm.out},
      // --png decides, whatever the name, as a file manager's thumbnail names need.
      {{"--png", "-o", "g", path_}, "g", &png.out},
      {{"--png", "-o", ".thumb.XYZ123", path_}, ".thumb.XYZ123", &png.out},
      {{"--png", "-o", "h.gif", path_}, "h.gif", &png.out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    test_process::options how;
    how.working_dir = dir_;
    const auto result = run(kSpcconvPath, c.args, how);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // With -o, the image goes only to the file, and standard output stays empty.
    EXPECT_EQ(result.out, "");
    // expected points at ppm.out or png.out, which live until the end of the test, so every case
    // can compare against them.
    EXPECT_EQ(test_process::read_file(dir_ + "/" + c.file), *c.expected);
  }
  // A new file gets 0666 less the umask.
  const std::string script = "umask 027 && exec '" + std::string(kSpcconvPath) + "' -o '" + dir_ +
                             "/mode.png' '" + path_ + "'";
  ASSERT_EQ(run("/bin/sh", {"-c", script}).status, 0);
  struct stat info {};
  ASSERT_EQ(stat((dir_ + "/mode.png").c_str(), &info), 0);
  // Masking with 0777 removes the file-type bits from st_mode, leaving only the permissions to
  // compare.
  EXPECT_EQ(info.st_mode & 0777, 0640U);
}

TEST_F(EndToEnd, OutputFileIsAllOrNothing) {
  const std::string target = dir_ + "/kept.png";
  // The target already exists with known contents, so any failed run that touched it would show.
  test_process::write_file(target, "old contents");
  // A snapshot of the folder's names, used to catch a leftover temporary file or a new output
  // file.
  const std::set<std::string> before = names_in(dir_);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    test_process::options how;
    int status;
    std::string err;
  };
  // The input arrives in 100-byte pieces 10 s apart, so the run is still waiting for input when
  // the signal comes after 300 ms. The expected status is 128 plus the signal number, for example
  // 130 for SIGINT, and nothing is written to standard error.
  auto interrupted = [&](int signal_number) {
    test_process::options how = stdin_from(file_);
    how.stdin_source = test_process::input_source::pipe_in_pieces;
    how.piece_bytes = 100;
    how.piece_pause = 10s;  // still reading when the signal comes
    how.signal_number = signal_number;
    how.signal_after = 300ms;
    return how;
  };
  const Case cases[] = {
      {"not a picture",
       {"-o", target},
       stdin_from("not a picture"),
       1,
       "spcconv: standard input: not a Spectrum picture, nor a PNG, PPM or PGM image\n"},
      {"a read error",
       {"-o", target, dir_},
       {},
       1,
       "spcconv: error reading '" + dir_ + "': Is a directory\n"},
      {"SIGINT", {"-o", target}, interrupted(SIGINT), 128 + SIGINT, ""},
      {"SIGTERM", {"-o", target}, interrupted(SIGTERM), 128 + SIGTERM, ""},
      {"SIGHUP", {"-o", target}, interrupted(SIGHUP), 128 + SIGHUP, ""},
      {"a full disk",
       {"-o", target, path_},
       [] {
         test_process::options how;
         // A 10000-byte limit is too small for the PNG, so the write to the target fails, and the
         // report names the target.
         how.file_size_limit_bytes = 10000;
         return how;
       }(),
       1,
       "spcconv: error writing '" + target + "': File too large\n"},
      {"an unknown suffix",
       {"-o", dir_ + "/x.gif", path_},
       {},
       2,
       "spcconv: cannot tell the image format of '" + dir_ +
           "/x.gif': use a name ending in .png or .ppm\n"},
      {"--png with a PPM name",
       {"--png", "-o", dir_ + "/x.PNM", path_},
       {},
       2,
       "spcconv: --png and the name '" + dir_ +
           "/x.PNM' disagree: a name ending in .ppm or .pnm asks for PPM\n"},
      {"no suffix without --png",
       {"-o", dir_ + "/thumbnail", path_},
       {},
       2,
       "spcconv: cannot tell the image format of '" + dir_ +
           "/thumbnail': use a name ending in .png or .ppm\n"},
      {"a missing folder",
       {"-o", dir_ + "/none/x.png", path_},
       {},
       1,
       "spcconv: cannot write '" + dir_ + "/none/x.png': No such file or directory\n"},
  };
  // Every case, whether a usage error, a read or decode failure, a signal or a write failure, must
  // leave the target and the folder exactly as they were.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(kSpcconvPath, c.args, c.how);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(test_process::read_file(target), "old contents");
    EXPECT_EQ(names_in(dir_), before) << "no temporary file is left, no new file appears";
  }
  // A picture cut short is still written, with the warning.
  const auto cut = run(kSpcconvPath, {"-o", target}, stdin_from(file_.substr(0, 5000)));
  EXPECT_EQ(cut.status, 0);
  EXPECT_EQ(cut.err, "spcconv: warning: standard input ends early; the picture is incomplete\n");
  EXPECT_EQ(test_process::read_file(target).substr(1, 3), "PNG");
  // Even a successful replacement leaves no extra name in the folder.
  EXPECT_EQ(names_in(dir_), before);
}

TEST_F(EndToEnd, HelpAndVersionGoToStandardOutput) {
  for (const char* option : {"-h", "--help"}) {
    const auto result = run(kSpcconvPath, {option});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // rfind with start position 0 can only match at position 0, so this checks that the help text
    // begins with the usage line.
    EXPECT_EQ(result.out.rfind("usage: spcconv [OPTION]... [spcfile]...\n", 0), 0U) << result.out;
    EXPECT_GT(std::count(result.out.begin(), result.out.end(), '\n'), 3);
  }
  // With an empty argv[0], and with a path, the version line still says "spcconv", unlike the
  // prefix of the reports.
  for (const std::string argv0 : {"", "/opt/bin/atari2ppm"}) {
    auto how = named(argv0, "");
    const auto version = run(kSpcconvPath, {"--version"}, how);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("spcconv ") + kProjectVersion +
                               "\nCopyright (c) 2026 The spcconv developers; MIT License\n");
  }
}

TEST_F(EndToEnd, TheExamplePictureConverts) {
  // The bundled example picture must convert without error and give an image of the usual size.
  const auto result = run(kSpcconvPath, {kExamplePicture});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.size(), fixtures::kImageBytes);
}

// ImageMagick, a program people really use, reads our output.
bool on_path(const std::string& program) {
  // command -v exits with 0 only when the shell can find the program, and all of its output is
  // discarded.
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(EndToEnd, ImageMagickReadsTheImage) {
  // The test is skipped rather than failed when either ImageMagick tool is missing.
  if (!on_path("identify") || !on_path("convert")) {
    GTEST_SKIP() << "ImageMagick (identify, convert) is not installed";
  }
  const std::string ppm = dir_ + "/picture.ppm";
  const std::string rgb = dir_ + "/picture.rgb";
  const auto converted = run(kSpcconvPath, {path_});
  ASSERT_EQ(converted.status, 0);
  test_process::write_file(ppm, converted.out);

  // identify reports the format and the size, which must be PPM at 320 by 200.
  const auto identify = run("/bin/sh", {"-c", "identify -format '%m %wx%h' '" + ppm + "'"});
  EXPECT_EQ(identify.status, 0) << identify.err;
  EXPECT_EQ(identify.out, "PPM 320x200");

  // At 16 bits ImageMagick scales exactly: round(v × 65535 / 7). At 8 bits
  // it truncates, so 2, 4 and 6 come out one below round(v × 255 / 7).
  for (const int depth : {16, 8}) {
    SCOPED_TRACE(depth);
    const auto to_rgb = run("/bin/sh", {"-c", "convert '" + ppm + "' -endian MSB -depth " +
                                                  std::to_string(depth) + " 'rgb:" + rgb + "'"});
    ASSERT_EQ(to_rgb.status, 0) << to_rgb.err;
    const std::string theirs = test_process::read_file(rgb);
    // Removing the PPM header leaves one byte per sample, each holding a level from 0 to 7.
    const std::string ours = converted.out.substr(fixtures::kPpmHeader.size());
    // width is the number of bytes per sample in ImageMagick's raw output: 2 at depth 16, 1 at
    // depth 8.
    const auto width = static_cast<std::size_t>(depth / 8);
    ASSERT_EQ(theirs.size(), ours.size() * width);
    const double top = depth == 16 ? 65535.0 : 255.0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const auto v = static_cast<unsigned char>(ours[i]);
      long sample = 0;
      for (std::size_t b = 0; b < width; ++b) {
        // The bytes of a sample are joined most significant first, matching -endian MSB.
        sample = sample * 256 + static_cast<unsigned char>(theirs[i * width + b]);
      }
      // For v = 2, 2 × 65535 / 7 = 18724.29, which rounds to 18724 and must match exactly. At 8
      // bits, 2 × 255 / 7 = 72.86 rounds to 73, and the 72 that ImageMagick gives is within the
      // allowed 1.
      const long rounded = std::lround(v * top / 7.0);
      if (depth == 16) {
        ASSERT_EQ(sample, rounded) << "sample " << i;
      } else {
        ASSERT_LE(std::labs(sample - rounded), 1) << "sample " << i;
      }
    }
  }

  // Our PNG, RGB (the random picture) and indexed (the example), in both
  // readings: ImageMagick sees 320 × 200 pixels with exactly
  // round(v × 255 / 7) or v × 17.
  const auto as_rgb = [&](const std::string& image) {
    const auto to_rgb =
        run("/bin/sh", {"-c", "convert '" + image + "' -depth 8 'rgb:" + rgb + "'"});
    EXPECT_EQ(to_rgb.status, 0) << to_rgb.err;
    return test_process::read_file(rgb);
  };
  const std::string png = dir_ + "/picture.png";
  // The random picture is tried in both readings, and the example picture in the --st reading.
  for (const auto& [picture, reading] : {std::pair{path_, "--st"}, std::pair{path_, "--ste"},
                                         std::pair{std::string(kExamplePicture), "--st"}}) {
    SCOPED_TRACE(picture + " " + reading);
    ASSERT_EQ(run(kSpcconvPath, {reading, "-o", png, picture}).status, 0);
    ASSERT_EQ(run(kSpcconvPath, {reading, "-o", ppm, picture}).status, 0);
    // The --st reading has levels from 0 to 7, and --ste from 0 to 15.
    const double maxval = std::string(reading) == "--st" ? 7.0 : 15.0;
    const auto identify_png =
        run("/bin/sh", {"-c", "identify -format '%m %wx%h %[type]' '" + png + "'"});
    // Only the example picture is expected as an indexed PNG, and the random picture as true
    // colour.
    const bool indexed = picture != path_;
    EXPECT_EQ(identify_png.out, indexed ? "PNG 320x200 Palette" : "PNG 320x200 TrueColor")
        << identify_png.err;
    const std::string theirs = as_rgb(png);
    const std::string whole = test_process::read_file(ppm);
    // The last 192000 bytes are the 320 × 200 × 3 samples, whatever the length of the header.
    const std::string levels = whole.substr(whole.size() - 192000);
    ASSERT_EQ(theirs.size(), levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const auto v = static_cast<unsigned char>(levels[i]);
      // With --ste, v × 255 / 15 is exactly 17v, so level 1 must read as 17. With --st, level 3
      // must read as round(109.29) = 109.
      ASSERT_EQ(static_cast<unsigned char>(theirs[i]), std::lround(v * 255.0 / maxval)) << i;
    }
  }
}

// Every input the fuzz targets start from, and every input that once made
// them fail (kept in fuzz/crashes), goes through the real program whole: a
// Spectrum picture converts with status 0 exactly when the library decodes
// it, and anything else fails with a report and no image; an image is
// encoded, or refused with a report.
TEST(FuzzCorpus, EveryKeptInputGoesThroughTheProgram) {
  const std::string fuzz = std::string(kProjectSource) + "/fuzz";
  std::size_t inputs = 0;
  // A fuzz folder that does not exist is skipped, and the final count catches the case where
  // nothing at all was found.
  for (const std::string folder : {"corpus", "crashes"}) {
    DIR* listing = opendir((fuzz + "/" + folder).c_str());
    if (listing == nullptr) continue;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      // The folder entries for itself and its parent, and README.md, are not inputs.
      if (name != "." && name != ".." && name != "README.md") names.push_back(name);
    }
    closedir(listing);
    for (const std::string& name : names) {
      const std::string path = fuzz + "/" + folder + "/" + name;
      SCOPED_TRACE(path);
      const std::string bytes = test_process::read_file(path);
      // The library's own decoding of the input is what the program's result is compared against.
      const auto decoded = fixtures::decode_file(bytes);
      // sniff_image reads the start of the bytes to tell whether the input is an image to encode
      // rather than a picture to decode.
      byte_source look(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      if (sniff_image(look) != image_kind::none) {
        // An image is encoded, into a compressed picture by default.
        const auto result = run(kSpcconvPath, {"--dither", "none", path});
        EXPECT_FALSE(result.signalled);
        if (result.status == 0) {
          // A successful encoding must write a compressed picture, which starts with "SP".
          EXPECT_TRUE(result.out.starts_with("SP"));
        } else {
          EXPECT_EQ(result.status, 1);
          EXPECT_NE(result.err, "");
        }
        ++inputs;
        continue;
      }
      // Each picture input goes through both the default PPM output and --png.
      for (const bool png : {false, true}) {
        const auto result = run(kSpcconvPath, png ? std::vector<std::string>{"--png", path}
                                                  : std::vector<std::string>{path});
        EXPECT_FALSE(result.signalled);
        if (decoded.status == decode_status::ok) {
          EXPECT_EQ(result.status, 0) << result.err;
          // The PPM output must equal the library's decoding byte for byte. For the PNG output,
          // only the signature is checked.
          EXPECT_TRUE(png ? result.out.starts_with("\x89PNG\r\n\x1a\n")
                          : result.out == decoded.image);
        } else {
          EXPECT_EQ(result.status, 1);
          EXPECT_EQ(result.out, "");
          EXPECT_NE(result.err, "");
        }
      }
      ++inputs;
    }
  }
  // This count includes image inputs as well as picture inputs.
  EXPECT_GT(inputs, 0U) << "no fuzz inputs found under " << fuzz;
}

}  // namespace
