// The real spcconv program: arguments, standard streams, messages, exit
// status, and what other programs make of its output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/test_paths.h"

namespace {

using fixtures::as_string;
using fixtures::expected_image;
using test_process::output_target;
using test_process::run;

test_process::options stdin_from(const std::string& bytes) {
  test_process::options how;
  how.stdin_bytes = bytes;
  return how;
}

test_process::options stdout_to(output_target target) {
  test_process::options how;
  how.stdout_target = target;
  return how;
}

test_process::options named(const std::string& argv0, const std::string& bytes) {
  test_process::options how = stdin_from(bytes);
  how.argv0 = argv0;
  return how;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_process::make_temp_dir();
    picture_ = fixtures::random_picture(21);
    file_ = as_string(spc_writer::write(picture_));
    path_ = dir_ + "/picture.spc";
    test_process::write_file(path_, file_);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string dir_;
  spc_writer::picture picture_;
  std::string file_;
  std::string path_;
};

TEST_F(EndToEnd, ConvertsAFileStandardInputAndDash) {
  const std::string expected = expected_image(picture_);
  struct Case {
    std::vector<std::string> args;
    std::string stdin_bytes;
  };
  const Case cases[] = {{{path_}, ""}, {{}, file_}, {{"-"}, file_}, {{"--", path_}, ""}};
  for (const auto& c : cases) {
    const auto result = run(kSpcconvPath, c.args, stdin_from(c.stdin_bytes));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.size(), fixtures::kImageBytes);
    EXPECT_EQ(result.out, expected);
  }
}

TEST_F(EndToEnd, DoubleDashOpensAFileWhoseNameStartsWithADash) {
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  test_process::write_file(dir_ + "/-odd.spc", file_);
  const auto result = run(kSpcconvPath, {"--", "-odd.spc"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, expected_image(picture_));
  const auto unknown = run(kSpcconvPath, {"-odd.spc"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "spcconv: usage: spcconv [spcfile]\n");
}

TEST_F(EndToEnd, FailuresReportOnStandardErrorAndWriteNothing) {
  const std::string missing = dir_ + "/missing.spc";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_bytes;
    std::string err;
  };
  const Case cases[] = {
      {"two arguments", {path_, path_}, "", "spcconv: usage: spcconv [spcfile]\n"},
      {"unknown option", {"-v"}, file_, "spcconv: usage: spcconv [spcfile]\n"},
      {"missing file",
       {missing},
       "",
       "spcconv: cannot open '" + missing + "': No such file or directory\n"},
      {"empty input", {}, "", "spcconv: not a Spectrum picture\n"},
      {"one byte", {}, "S", "spcconv: not a Spectrum picture\n"},
      {"bytes the wrong way round",
       {},
       "PS" + file_.substr(2),
       "spcconv: not a Spectrum picture\n"},
      {"second byte wrong", {}, "SQ" + file_.substr(2), "spcconv: not a Spectrum picture\n"},
      {"a directory", {dir_}, "", "spcconv: error reading '" + dir_ + "': Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(kSpcconvPath, c.args, stdin_from(c.stdin_bytes));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(EndToEnd, ReportsCarryTheNameTheProgramWasRunBy) {
  const auto result = run(kSpcconvPath, {}, named("/opt/bin/atari2ppm", "xx"));
  EXPECT_EQ(result.err, "atari2ppm: not a Spectrum picture\n");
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
  const auto full = run(kSpcconvPath, {path_}, stdout_to(output_target::dev_full));
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "spcconv: error writing output: No space left on device\n");

  const auto closed = run(kSpcconvPath, {path_}, stdout_to(output_target::closed));
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "spcconv: error writing output: Bad file descriptor\n");

  const auto pipe = run(kSpcconvPath, {path_}, stdout_to(output_target::broken_pipe));
  EXPECT_NE(pipe.status, 0);
  EXPECT_TRUE(pipe.signalled) << "a broken pipe ends the run by SIGPIPE, as for other filters";
}

TEST_F(EndToEnd, InputThatEndsEarlyIsConvertedWithAWarning) {
  const std::string cut = file_.substr(0, file_.size() / 2);
  const auto result = run(kSpcconvPath, {}, stdin_from(cut));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.size(), fixtures::kImageBytes);
  EXPECT_EQ(result.out, fixtures::convert_in_process(cut).out);
  EXPECT_EQ(result.err, "spcconv: warning: input ends early; the picture is incomplete\n");
}

TEST_F(EndToEnd, HelpAndVersionGoToStandardOutput) {
  for (const char* option : {"-h", "--help"}) {
    const auto result = run(kSpcconvPath, {option});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind("usage: spcconv [spcfile]\n", 0), 0U) << result.out;
    EXPECT_GT(std::count(result.out.begin(), result.out.end(), '\n'), 3);
  }
  for (const std::string argv0 : {"", "/opt/bin/atari2ppm"}) {
    auto how = named(argv0, "");
    const auto version = run(kSpcconvPath, {"--version"}, how);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("spcconv ") + kProjectVersion + "\n");
  }
}

TEST_F(EndToEnd, TheExamplePictureConverts) {
  const auto result = run(kSpcconvPath, {kExamplePicture});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.size(), fixtures::kImageBytes);
}

// ImageMagick, a program people really use, reads our output.
bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(EndToEnd, ImageMagickReadsTheImage) {
  if (!on_path("identify") || !on_path("convert")) {
    GTEST_SKIP() << "ImageMagick (identify, convert) is not installed";
  }
  const std::string ppm = dir_ + "/picture.ppm";
  const std::string rgb = dir_ + "/picture.rgb";
  const auto converted = run(kSpcconvPath, {path_});
  ASSERT_EQ(converted.status, 0);
  test_process::write_file(ppm, converted.out);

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
    const std::string ours = converted.out.substr(fixtures::kPpmHeader.size());
    const auto width = static_cast<std::size_t>(depth / 8);
    ASSERT_EQ(theirs.size(), ours.size() * width);
    const double top = depth == 16 ? 65535.0 : 255.0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const auto v = static_cast<unsigned char>(ours[i]);
      long sample = 0;
      for (std::size_t b = 0; b < width; ++b) {
        sample = sample * 256 + static_cast<unsigned char>(theirs[i * width + b]);
      }
      const long rounded = std::lround(v * top / 7.0);
      if (depth == 16) {
        ASSERT_EQ(sample, rounded) << "sample " << i;
      } else {
        ASSERT_LE(std::labs(sample - rounded), 1) << "sample " << i;
      }
    }
  }
}

}  // namespace
