// Batches in-process, where the arguments are what is tested: the names of
// the images, the usage errors of the new options, pictures that would share
// a file, --no-clobber's skips, folders and the walk of -r, and what a
// terminal is shown, from its texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "converter/output_names.h"
#include "converter/progress.h"
#include "tests/support/fixtures.h"
#include "tests/support/png_reader.h"
#include "tests/support/process.h"

namespace {

using fixtures::as_string;
using fixtures::convert_in_process;
using test_process::names_in;
using namespace std::chrono_literals;

// Appended directly after each usage problem's text, so the leading newline ends the "spcconv:
// ..." line and the two usage lines follow it.
const std::string kUsage =
    "\nusage: spcconv [OPTION]... [spcfile]...\nTry 'spcconv --help' for more.\n";

// The cases expect the part after the last dot of the final path component to be replaced by the
// format's suffix. A dot inside a folder name is left alone, as in "dir.d/no-suffix". A lone
// leading dot is kept, so ".spc" becomes ".spc.png". A bare trailing dot is dropped. With a
// folder, only the picture's own name is kept, and a trailing slash on the folder yields no
// doubled slash.
TEST(ImageNames, ThePicturesNameWithTheFormatsSuffixInPlaceOfItsOwn) {
  struct Case {
    const char* picture;
    const char* suffix;
    const char* folder;
    const char* image;
  };
  const Case cases[] = {
      {"pic.spc", ".png", nullptr, "pic.png"},
      {"dir/pic.SPU", ".ppm", nullptr, "dir/pic.ppm"},
      {"/abs/dir/x.spc", ".png", nullptr, "/abs/dir/x.png"},
      {"a.b.spc", ".png", nullptr, "a.b.png"},
      {"no-suffix", ".ppm", nullptr, "no-suffix.ppm"},
      {"dir.d/no-suffix", ".ppm", nullptr, "dir.d/no-suffix.ppm"},
      {".spc", ".png", nullptr, ".spc.png"},
      {"dir/.hidden.spc", ".png", nullptr, "dir/.hidden.png"},
      {"trailing.", ".png", nullptr, "trailing.png"},
      {"dir/pic.spc", ".png", "out", "out/pic.png"},
      {"dir/pic.spc", ".png", "out/", "out/pic.png"},
      {"pic.spc", ".ppm", "/", "/pic.ppm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image_name_for(c.picture, c.suffix, c.folder), c.image) << c.picture;
  }
  // Only .spc and .spu are recognised, in any mix of case. A suffix must be the whole ending after
  // a dot, so "a.spc.png", "a.sp", "a.spx" and a bare "spc" do not count.
  for (const char* name : {"a.spc", "A.SPC", "b.Spu", "dir/x.sPu"}) {
    EXPECT_TRUE(has_picture_suffix(name)) << name;
  }
  for (const char* name : {"a.spc.png", "spc", "a.sp", "a.spx", "a_spc"}) {
    EXPECT_FALSE(has_picture_suffix(name)) << name;
  }
}

// The four counts are converted, warned, skipped and failed, as the summary_text checks below
// show. The pictures done are their sum: {400,10,0,2} is 412 of 10000, at 412 / 0.5 s = 824/s, and
// (10000 - 412) / 824 ≈ 11.6 gives "12 s left".
TEST(Progress, TextsSayHowFarHowFastAndHowLongIsLeft) {
  struct Case {
    batch_counts counts;
    std::size_t total;
    std::chrono::milliseconds elapsed;
    const char* text;
  };
  // Times left, worked out: 4900 / 100 = 49 s; 9900 / 100 = 99 s, shown as "2 min"; 99900 / 100 =
  // 999 s, about 16.7, shown as "17 min"; 9999 / 1 s, about 2 h 46.7 min, shown as "2 h 47 min".
  // With nothing done no rate is given. When done equals the total, as with 10 of 10, no time left
  // is given. Skipped pictures count towards the rate: 10 in 2 s is 5/s.
  const Case cases[] = {
      {{0, 0, 0, 0}, 10000, 0ms, "0 of 10000 pictures"},
      {{0, 0, 0, 0}, 10000, 500ms, "0 of 10000 pictures"},
      {{400, 10, 0, 2}, 10000, 500ms, "412 of 10000 pictures, 2 failed, 824/s, 12 s left"},
      {{100, 0, 0, 0}, 5000, 1000ms, "100 of 5000 pictures, 100/s, 49 s left"},
      {{100, 0, 0, 0}, 10000, 1000ms, "100 of 10000 pictures, 100/s, 2 min left"},
      {{100, 0, 0, 0}, 100000, 1000ms, "100 of 100000 pictures, 100/s, 17 min left"},
      {{1, 0, 0, 0}, 10000, 1000ms, "1 of 10000 pictures, 1/s, 2 h 47 min left"},
      {{5, 0, 5, 0}, 10, 2000ms, "10 of 10 pictures, 5/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_text(c.counts, c.total, c.elapsed), c.text);
  // An empty set of counts still gives all four parts, each as 0.
  EXPECT_EQ(summary_text({997, 1, 1, 2}), "997 converted, 1 warned, 1 skipped, 2 failed");
  EXPECT_EQ(summary_text({}), "0 converted, 0 warned, 0 skipped, 0 failed");
}

// The line remembers the length of what it last drew. Drawing "xyz" after the eight-character
// "abcdefgh" pads with 8 - 3 = 5 spaces and returns to the start, so the cursor ends just after
// "xyz". Clearing writes as many spaces as that last text, here 3. Clearing before anything is
// drawn writes nothing.
TEST(Progress, TheLineIsRedrawnOverItselfAndClearedToItsStart) {
  progress_line line;
  EXPECT_FALSE(line.shown());
  EXPECT_EQ(line.clear(), "");
  EXPECT_EQ(line.draw("abcdef"), "\rabcdef");
  EXPECT_TRUE(line.shown());
  EXPECT_EQ(line.draw("abcdefgh"), "\rabcdefgh");
  // A shorter text wipes the end of the longer one and leaves the cursor after itself.
  EXPECT_EQ(line.draw("xyz"), "\rxyz     \rxyz");
  EXPECT_EQ(line.clear(), "\r   \r");
  EXPECT_FALSE(line.shown());
}

class Batch : public ::testing::Test {
 protected:
  // Three compressed pictures from seeds 100 to 102, indexed 0 to 2 by put() and image(). Each
  // test starts in a fresh temporary folder.
  void SetUp() override {
    dir_ = test_process::make_temp_dir();
    for (std::uint32_t seed = 0; seed < 3; ++seed) {
      files_.push_back(spc_writer::write(fixtures::random_picture(100 + seed)));
    }
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  void put(const std::string& name, std::size_t picture) const {
    test_process::write_file(at(name), as_string(files_[picture]));
  }
  // The bytes a correct conversion of files_[picture] should produce, compared through same_bytes
  // with what the program wrote.
  std::string image(std::size_t picture) const { return fixtures::expected_image(files_[picture]); }
  std::string read(const std::string& name) const { return test_process::read_file(at(name)); }
  // Uses lstat, so a dangling symbolic link counts as existing, as the no-clobber test needs.
  bool exists(const std::string& name) const {
    struct stat any {};
    return lstat(at(name).c_str(), &any) == 0;
  }

  std::string dir_;
  std::vector<spc_writer::bytes> files_;
};

// Every usage problem must end with status 2, the problem after "spcconv: ", then the usage lines.
// None of them may write anything: afterwards the folder still holds only the two inputs.
TEST_F(Batch, UsageErrorsOfTheNewOptions) {
  put("a.spc", 0);
  put("b.spc", 1);
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const Case cases[] = {
      {{"-o", at("x.ppm"), at("a.spc"), at("b.spc")},
       "more than one picture given for '-o': use -d DIR to convert several"},
      {{"-o", at("x.ppm"), "-d", dir_, at("a.spc")},
       "options '-o' and '-d' cannot be used together"},
      {{"-r", "-o", at("x.ppm"), dir_}, "options '-o' and '-r' cannot be used together"},
      {{"-d", dir_}, "no picture named: -d and -r convert the pictures and folders named"},
      {{"-r"}, "no picture named: -d and -r convert the pictures and folders named"},
      {{at("a.spc"), "-"},
       "standard input ('-') is converted only alone, without -d, -r or --files-from"},
      {{"-d", dir_, "-"},
       "standard input ('-') is converted only alone, without -d, -r or --files-from"},
      {{"--files-from", at("a.spc"), "-o", at("x.ppm")},
       "options '-o' and '--files-from' cannot be used together"},
      {{"--null", at("a.spc"), at("b.spc")}, "option '--null' is for the names of '--files-from'"},
      {{"--test", "--info", at("a.spc")}, "options '--test' and '--info' cannot be used together"},
      {{"--json", at("a.spc")}, "option '--json' is for '--info'"},
      {{"--test", "-o", at("x.ppm"), at("a.spc")},
       "option '--test' writes nothing: it cannot be used with '-o' or '-d'"},
      {{"--info", "-d", dir_, at("a.spc")},
       "option '--info' writes nothing: it cannot be used with '-o' or '-d'"},
      {{"-j", "0", at("a.spc"), at("b.spc")},
       "invalid number of jobs '0': use a whole number from 1 up"},
      {{"--jobs=2x", at("a.spc")}, "invalid number of jobs '2x': use a whole number from 1 up"},
      {{"-j", "", at("a.spc")}, "invalid number of jobs '': use a whole number from 1 up"},
      {{at("a.spc"), "-j"}, "option '-j' needs a number"},
      {{at("a.spc"), "-d"}, "option '-d' needs a folder"},
      {{"--quiet=yes", at("a.spc")}, "option '--quiet' takes no value"},
  };
  // Inputs are passed as arguments, so standard input is empty here.
  for (const Case& c : cases) {
    const auto result = convert_in_process("", c.args);
    EXPECT_EQ(result.status, 2) << c.problem;
    EXPECT_EQ(result.err, "spcconv: " + c.problem + kUsage);
  }
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"a.spc", "b.spc"}));
}

// Uppercase and .spu suffixes all give lowercase .ppm images beside their pictures. The
// uncompressed form from seed 102 must convert as well as the compressed ones. Each job count must
// give identical files, and exactly those six names in the folder.
TEST_F(Batch, EveryPictureBecomesItsOwnFileTheSameWhateverTheJobs) {
  put("a.spc", 0);
  put("b.SPC", 1);
  const spc_writer::bytes uncompressed =
      spc_writer::write_uncompressed(fixtures::random_picture(102));
  test_process::write_file(at("c.spu"), as_string(uncompressed));
  // Past the most jobs there are, which counts as that many: 2^64, which
  // would wrap to 0.
  for (const char* jobs : {"1", "2", "7", "18446744073709551616"}) {
    // Each pass converts the same names again and overwrites the images, so the expected name set
    // stays the same.
    SCOPED_TRACE(jobs);
    const auto result = convert_in_process("", {"-j", jobs, at("a.spc"), at("b.SPC"), at("c.spu")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "spcconv: 3 converted, 0 warned, 0 skipped, 0 failed\n")
        << "a summary, also where standard error is no terminal";
    EXPECT_EQ(result.out, "") << "nothing goes to standard output";
    EXPECT_TRUE(fixtures::same_bytes(read("a.ppm"), image(0)));
    EXPECT_TRUE(fixtures::same_bytes(read("b.ppm"), image(1)));
    EXPECT_TRUE(fixtures::same_bytes(read("c.ppm"), fixtures::expected_image(uncompressed)));
    EXPECT_EQ(names_in(dir_),
              (std::set<std::string>{"a.spc", "b.SPC", "c.spu", "a.ppm", "b.ppm", "c.ppm"}));
  }
}

// The batch's PNG is deflated once, quickly: the pixels are the reference's,
// the same on every run and whatever the jobs, and no larger than a little
// over what the single picture's trials make.
TEST_F(Batch, PngImagesHoldThePicturesPixels) {
  // The first run's a.png is kept as a reference, so both job counts must give byte-identical
  // output. Its decoded pixels must match the single-picture --png path. Its size must stay under
  // 1.2 times that path's output: for a 10000-byte single PNG, under 12000 bytes.
  put("a.spc", 0);
  put("b.spc", 1);
  std::string first;
  for (const char* jobs : {"1", "3"}) {
    const auto result =
        convert_in_process("", {"--png", "-j", jobs, "-d", dir_, at("a.spc"), at("b.spc")});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string png = read("a.png");
    if (first.empty()) first = png;
    EXPECT_EQ(png, first);
    const auto decoded = png_reader::decode(png);
    const auto single = convert_in_process(as_string(files_[0]), {"--png"});
    EXPECT_EQ(decoded.rgb, png_reader::decode(single.out).rgb);
    EXPECT_LT(png.size(), single.out.size() * 12 / 10);
  }
}

// Expectation: each picture whose output collides with another's is refused, with one line naming
// the colliding output. Here that is pic.spc, pic.spu, sub/PIC.SPC and ./sub/pic.spc. Only x and
// other reach out/, and status 1 reflects the refusals.
TEST_F(Batch, PicturesThatWouldShareAFileAreBothRefusedAndTheOthersConverted) {
  ASSERT_EQ(mkdir(at("out").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(at("sub").c_str(), 0755), 0);
  put("pic.spc", 0);
  put("pic.spu", 1);
  put("other.spc", 2);
  put("sub/PIC.SPC", 1);
  put("sub/pic.spc", 2);
  put("sub/x.spc", 0);
  // In a folder: the pictures of one name from two folders meet there; a
  // name that differs only in case is the same file where case does not
  // count, as on FAT. Beside the pictures, two spellings of one folder are
  // one folder. Each refused picture has a line naming the other file.
  const auto into =
      convert_in_process("", {"-q", "-d", at("out"), at("pic.spc"), at("sub/x.spc"), at("pic.spu"),
                              at("sub/PIC.SPC"), at("other.spc"), dir_ + "/./sub/pic.spc"});
  EXPECT_EQ(into.status, 1);
  // A refusal reports the output as this picture would name it, and the other file by the name the
  // other picture would give it. So sub/PIC.SPC cites out/PIC.ppm and, against it, out/pic.ppm.
  const std::string refused = " is not converted: its output ";
  EXPECT_EQ(into.err, "spcconv: '" + at("pic.spc") + "'" + refused + "'" + at("out/pic.ppm") +
                          "' is one file with '" + at("out/pic.ppm") + "', the output of '" +
                          at("pic.spu") + "'\n" + "spcconv: '" + at("pic.spu") + "'" + refused +
                          "'" + at("out/pic.ppm") + "' is one file with '" + at("out/pic.ppm") +
                          "', the output of '" + at("pic.spc") + "'\n" + "spcconv: '" +
                          at("sub/PIC.SPC") + "'" + refused + "'" + at("out/PIC.ppm") +
                          "' is one file with '" + at("out/pic.ppm") + "', the output of '" +
                          at("pic.spc") + "'\n" + "spcconv: '" + dir_ + "/./sub/pic.spc'" +
                          refused + "'" + at("out/pic.ppm") + "' is one file with '" +
                          at("out/pic.ppm") + "', the output of '" + at("pic.spc") + "'\n");
  EXPECT_EQ(names_in(at("out")), (std::set<std::string>{"x.ppm", "other.ppm"}));
  EXPECT_TRUE(fixtures::same_bytes(read("out/other.ppm"), image(2)));

  // Without -d, "dir//pic.spu" and "dir/pic.spc" both target pic.ppm in one folder despite the
  // doubled slash. Both are refused and neither pic.ppm is written.
  const auto beside =
      convert_in_process("", {"-q", at("pic.spc"), at("other.spc"), dir_ + "//pic.spu"});
  EXPECT_EQ(beside.status, 1);
  EXPECT_EQ(beside.err, "spcconv: '" + at("pic.spc") + "'" + refused + "'" + at("pic.ppm") +
                            "' is one file with '" + dir_ + "//pic.ppm', the output of '" + dir_ +
                            "//pic.spu'\n" + "spcconv: '" + dir_ + "//pic.spu'" + refused + "'" +
                            dir_ + "//pic.ppm' is one file with '" + at("pic.ppm") +
                            "', the output of '" + at("pic.spc") + "'\n");
  EXPECT_FALSE(exists("pic.ppm"));
  EXPECT_TRUE(exists("other.ppm"));
}

// The faults a batch once had: an output that is an input, by its name, a
// link, a hard link or a name that differs in case alone; two outputs that
// are one file through a link or a hard link. Each is found before anything
// is written, the inputs stay as they were, and the rest is converted.
TEST_F(Batch, NoOutputIsAnInputOrAnotherPicturesOutput) {
  // png is a valid PNG of picture 0, used to fake an input that the program would try to turn back
  // into a .spc.
  put("a.spc", 0);
  put("b.spc", 1);
  put("c.spc", 2);
  const std::string png = fixtures::convert_in_process(as_string(files_[0]), {"--png"}).out;
  struct Case {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> named;
    std::set<std::string> refused;  // the pictures refused
  };
  const Case cases[] = {
      // a.png is encoded into a.spc, over the input.
      {"image over its picture",
       [&] { test_process::write_file(at("a.png"), png); },
       {"a.spc", "a.png", "b.spc"},
       {"a.png"}},
      // -d . gives b.ppm, c.ppm... over the inputs of those names.
      {"picture over an image named as its output",
       [&] { test_process::write_file(at("b.ppm"), fixtures::expected_image(files_[1])); },
       {"b.spc", "b.ppm", "c.spc"},
       {"b.spc", "b.ppm"}},
      {"a link to an input",
       [&] { ASSERT_EQ(symlink("a.spc", at("b.ppm").c_str()), 0); },
       {"a.spc", "b.spc", "c.spc"},
       {"b.spc"}},
      {"a hard link to an input",
       [&] { ASSERT_EQ(link(at("a.spc").c_str(), at("b.ppm").c_str()), 0); },
       {"a.spc", "b.spc", "c.spc"},
       {"b.spc"}},
      {"a name of an input in another case",
       [&] { put("D.SPC", 2); },
       {"D.SPC", "d.png"},
       {"d.png"}},
      {"two outputs through a link",
       [&] { ASSERT_EQ(symlink("a.ppm", at("b.ppm").c_str()), 0); },
       {"a.spc", "b.spc", "c.spc"},
       {"a.spc", "b.spc"}},
      {"two outputs through a hard link",
       [&] {
         test_process::write_file(at("a.ppm"), "old");
         ASSERT_EQ(link(at("a.ppm").c_str(), at("b.ppm").c_str()), 0);
       },
       {"a.spc", "b.spc", "c.spc"},
       {"a.spc", "b.spc"}},
  };
  // Every case runs with 1 and 4 jobs. The detection must not depend on scheduling.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* jobs : {"1", "4"}) {
      // Every file except the three fixed inputs is removed before each run, so one case's links
      // or images cannot leak into the next.
      for (const std::string& name : names_in(dir_)) {
        if (name != "a.spc" && name != "b.spc" && name != "c.spc") std::remove(at(name).c_str());
      }
      c.make();
      // Snapshot of every named file that exists now, to prove afterwards that none of them was
      // altered.
      std::vector<std::pair<std::string, std::string>> before;
      for (const std::string& name : c.named) {
        if (exists(name)) before.emplace_back(name, read(name));
      }
      std::vector<std::string> args = {"-q", "-j", jobs, "-d", dir_};
      for (const std::string& name : c.named) args.push_back(at(name));
      // d.png is an image only by name: a picture inside, which the refusal
      // never reaches.
      if (!exists("d.png") && c.named.back() == "d.png") put("d.png", 0);
      const auto result = convert_in_process("", args);
      // -q suppresses the summary. The line count check therefore proves the only output is one
      // refusal line per refused picture.
      EXPECT_EQ(result.status, 1);
      std::size_t lines = 0;
      for (const std::string& picture : c.refused) {
        EXPECT_NE(result.err.find("spcconv: '" + at(picture) + "' is not converted: its output"),
                  std::string::npos)
            << result.err;
        ++lines;
      }
      EXPECT_EQ(static_cast<std::size_t>(std::count(result.err.begin(), result.err.end(), '\n')),
                lines)
          << result.err;
      for (const auto& [name, bytes] : before) EXPECT_EQ(read(name), bytes) << name;
      // The three fixed inputs must stay byte-identical whatever case ran.
      EXPECT_EQ(read("a.spc"), as_string(files_[0]));
      EXPECT_EQ(read("b.spc"), as_string(files_[1]));
      EXPECT_EQ(read("c.spc"), as_string(files_[2]));
    }
  }
}

// The three spellings name one file, so it is converted once, not three times with four jobs
// racing on one output.
TEST_F(Batch, OnePictureNamedTwiceIsConvertedOnce) {
  put("a.spc", 0);
  ASSERT_EQ(symlink("a.spc", at("link.spc").c_str()), 0);
  const auto result =
      convert_in_process("", {"-j", "4", at("a.spc"), dir_ + "/./a.spc", at("a.spc")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "spcconv: 1 converted, 0 warned, 0 skipped, 0 failed\n");
  EXPECT_TRUE(fixtures::same_bytes(read("a.ppm"), image(0)));
  // A link has a name of its own, so its image has one too.
  const auto linked = convert_in_process("", {at("a.spc"), at("link.spc")});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.err, "spcconv: 1 converted, 0 warned, 0 skipped, 0 failed\n");
  EXPECT_FALSE(exists("link.ppm")) << "one file named twice is one picture";
}

// First run: a.ppm exists and dangling.ppm is a link to nothing, so both are skipped and only b is
// converted, giving 1 converted and 2 skipped. The second run finds b.ppm too, so all 3 are
// skipped. Skips never fail the run: both runs end with status 0.
TEST_F(Batch, NoClobberSkipsWhatExistsSoASecondRunSucceeds) {
  put("a.spc", 0);
  put("b.spc", 1);
  test_process::write_file(at("a.ppm"), "keep me");
  ASSERT_EQ(symlink("nowhere", at("dangling.ppm").c_str()), 0);
  put("dangling.spc", 2);
  const std::vector<std::string> args = {"-n", at("a.spc"), at("b.spc"), at("dangling.spc")};
  const auto first = convert_in_process("", args);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "spcconv: 1 converted, 0 warned, 2 skipped, 0 failed\n");
  EXPECT_EQ(read("a.ppm"), "keep me");
  EXPECT_TRUE(fixtures::same_bytes(read("b.ppm"), image(1)));
  // The dangling link must still be a link and must not have been written through.
  struct stat link {};
  ASSERT_EQ(lstat(at("dangling.ppm").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode)) << "a dangling link is something that exists";
  const auto second = convert_in_process("", args);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "spcconv: 0 converted, 0 warned, 3 skipped, 0 failed\n");
  // Without -n, what exists is replaced.
  const auto replacing = convert_in_process("", {at("a.spc"), at("b.spc")});
  EXPECT_EQ(replacing.status, 0);
  EXPECT_TRUE(fixtures::same_bytes(read("a.ppm"), image(0)));
}

// Names that cannot be used are reported before any conversion: the missing file, then the folder
// without -r. The text file fails to decode, and the truncated file, cut to 3000 bytes, converts
// with a warning. So 2 converted, 1 warned and 3 failed, and status 1.
TEST_F(Batch, OneBadNameNeverStopsTheOthersAndEveryFailureIsNamed) {
  put("a.spc", 0);
  put("c.spc", 2);
  ASSERT_EQ(mkdir(at("folder").c_str(), 0755), 0);
  test_process::write_file(at("text.spc"), "Eggs and spam, but not a picture");
  test_process::write_file(at("cut.spc"), as_string(files_[1]).substr(0, 3000));
  const std::vector<std::string> named = {at("a.spc"),    at("missing.spc"), at("folder"),
                                          at("text.spc"), at("cut.spc"),     at("c.spc")};
  const auto result = convert_in_process("", named);
  EXPECT_EQ(result.status, 1);
  const std::string missing = "spcconv: cannot open '" + at("missing.spc") +
                              "': No such file or directory\n" + "spcconv: '" + at("folder") +
                              "' is a folder: -r converts the pictures in it\n";
  // Reports of the names come first; the conversions' as they end, one line each.
  ASSERT_EQ(result.err.substr(0, missing.size()), missing);
  const std::string rest = result.err.substr(missing.size());
  EXPECT_NE(rest.find("spcconv: '" + at("text.spc") +
                      "': not a Spectrum picture, nor a PNG, PPM or PGM image\n"),
            std::string::npos)
      << rest;
  EXPECT_NE(rest.find("spcconv: warning: '" + at("cut.spc") +
                      "' ends early; the picture is incomplete\n"),
            std::string::npos)
      << rest;
  EXPECT_NE(rest.find("spcconv: 2 converted, 1 warned, 0 skipped, 3 failed\n"), std::string::npos)
      << "a picture that warns is counted apart, and so is every name that failed: " << rest;
  // The three lines after the name reports are the text file's failure, the truncated file's
  // warning and the summary.
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 3);
  EXPECT_TRUE(fixtures::same_bytes(read("a.ppm"), image(0)));
  EXPECT_TRUE(fixtures::same_bytes(read("c.ppm"), image(2)));
  EXPECT_TRUE(exists("cut.ppm"));
  EXPECT_FALSE(exists("text.ppm"));
  // --strict makes the warning a failure that leaves no file.
  std::remove(at("cut.ppm").c_str());
  // -q drops the summary, so the error output is the one report for the truncated file. a.spc
  // still converts, yet status is 1.
  const auto strict = convert_in_process("", {"-q", "--strict", at("cut.spc"), at("a.spc")});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.err, "spcconv: '" + at("cut.spc") + "' ends early; the picture is incomplete\n");
  EXPECT_FALSE(exists("cut.ppm"));
}

// A missing folder, a regular file and an empty name as -d each give one "cannot write into" line.
// The regular file gives "Not a directory", the others "No such file or directory". No picture is
// converted, so nothing is added beside the inputs.
TEST_F(Batch, AnOutputFolderThatIsNoneIsOneReport) {
  put("a.spc", 0);
  put("b.spc", 1);
  for (const std::string& folder : {at("nowhere"), at("a.spc"), std::string()}) {
    const auto result = convert_in_process("", {"-d", folder, at("a.spc"), at("b.spc")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "spcconv: cannot write into '" + folder + "': " +
                  (folder == at("a.spc") ? "Not a directory" : "No such file or directory") + "\n");
  }
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"a.spc", "b.spc"}));
}

// Only regular files with a picture suffix, reached without entering linked folders, are
// converted. The fifo, the .txt, the bare "spc", the links to folders and the loop back up are
// passed over silently. The link to a file converts under its own name, linked.ppm. The dangling
// link is the one reported error and makes status 1.
TEST_F(Batch, RecursiveWalksFoldersForPicturesAndNeverFollowsALinkToOne) {
  for (const char* folder : {"tree", "tree/deeper", "tree/deeper/deepest", "elsewhere"}) {
    ASSERT_EQ(mkdir(at(folder).c_str(), 0755), 0);
  }
  put("tree/one.spc", 0);
  put("tree/TWO.SPU", 1);
  put("tree/deeper/three.Spc", 2);
  put("tree/deeper/deepest/four.spc", 0);
  put("tree/not-a-picture.txt", 0);
  put("tree/spc", 0);
  put("elsewhere/outside.spc", 1);
  ASSERT_EQ(mkfifo(at("tree/fifo.spc").c_str(), 0644), 0);
  ASSERT_EQ(symlink("../elsewhere", at("tree/link-to-folder").c_str()), 0);
  ASSERT_EQ(symlink("..", at("tree/deeper/loop").c_str()), 0);
  ASSERT_EQ(symlink("../elsewhere/outside.spc", at("tree/linked.spc").c_str()), 0);
  ASSERT_EQ(symlink("../elsewhere/", at("tree/folder-link.spc").c_str()), 0);
  ASSERT_EQ(symlink("gone", at("tree/dangling.spc").c_str()), 0);
  // Named twice, and once as its subfolder: each folder is walked once.
  const auto result = convert_in_process(
      "", {"-q", "-r", "-d", at("elsewhere"), at("tree"), dir_ + "/./tree", at("tree/deeper")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "spcconv: cannot open '" + at("tree/dangling.spc") + "': No such file or directory\n");
  // The tree below the folder named is kept in DIR.
  EXPECT_EQ(names_in(at("elsewhere")),
            (std::set<std::string>{"outside.spc", "one.ppm", "TWO.ppm", "linked.ppm", "deeper"}));
  // Subfolders of the walked tree are recreated under the -d folder, so deeper/deepest holds
  // four.ppm.
  EXPECT_EQ(names_in(at("elsewhere/deeper")), (std::set<std::string>{"three.ppm", "deepest"}));
  EXPECT_EQ(names_in(at("elsewhere/deeper/deepest")), (std::set<std::string>{"four.ppm"}));
  EXPECT_TRUE(fixtures::same_bytes(read("elsewhere/linked.ppm"), image(1)));
  EXPECT_TRUE(fixtures::same_bytes(read("elsewhere/deeper/three.ppm"), image(2)));

  // Without -r a folder is an error for its name alone; beside the pictures
  // each image is in its picture's folder.
  std::remove(at("tree/dangling.spc").c_str());
  // With the dangling link gone, a walk without -d writes each image next to its picture and ends
  // with status 0. outside.ppm must not appear, because the link to elsewhere is not followed.
  const auto beside = convert_in_process("", {"--recursive", at("tree")});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_TRUE(exists("tree/one.ppm"));
  EXPECT_TRUE(exists("tree/linked.ppm"));
  EXPECT_TRUE(exists("tree/deeper/deepest/four.ppm"));
  EXPECT_FALSE(exists("elsewhere/outside.ppm"));
}

TEST_F(Batch, AFolderThatCannotBeReadIsNamedAndTheRestWalked) {
  // Permission bits do not stop root, so the unreadable case cannot be built then.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  ASSERT_EQ(mkdir(at("tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(at("tree/closed").c_str(), 0755), 0);
  put("tree/open.spc", 0);
  put("tree/closed/hidden.spc", 1);
  // With mode 0 the walk cannot list tree/closed.
  ASSERT_EQ(chmod(at("tree/closed").c_str(), 0), 0);
  const auto result = convert_in_process("", {"-r", at("tree")});
  // Read access is restored right after the run, before any check, so TearDown's rm -rf can still
  // remove the folder's contents.
  chmod(at("tree/closed").c_str(), 0755);
  EXPECT_EQ(result.status, 1);
  // The unreadable folder is reported once by name; the walk still converts open.spc beside it.
  EXPECT_EQ(result.err, "spcconv: cannot open '" + at("tree/closed") + "': Permission denied\n");
  EXPECT_TRUE(exists("tree/open.ppm"));
}

// A name that tells no format but leads to no regular file is a stream, and
// gets the default, as standard output does.
TEST_F(Batch, OutputThatIsNoRegularFileGetsPpm) {
  // -o to /dev/null directly, or through a link named "thumbnail" with no suffix, picks PPM and
  // succeeds silently.
  put("a.spc", 0);
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/null", at("thumbnail").c_str()), 0);
  for (const std::string& target : {std::string("/dev/null"), at("thumbnail")}) {
    const auto result = convert_in_process("", {"-o", target, at("a.spc")});
    EXPECT_EQ(result.status, 0) << target << ": " << result.err;
    EXPECT_EQ(result.err, "");
  }
  // A regular file, existing or not yet created, whose name has no .png or .ppm ending is a usage
  // error with status 2. The existing empty file must stay empty.
  test_process::write_file(at("regular"), "");
  for (const std::string& target : {at("regular"), at("new-file")}) {
    const auto result = convert_in_process("", {"-o", target, at("a.spc")});
    EXPECT_EQ(result.status, 2) << "the command line is wrong";
    EXPECT_EQ(result.err, "spcconv: cannot tell the image format of '" + target +
                              "': use a name ending in .png or .ppm\n");
  }
  EXPECT_EQ(test_process::read_file(at("regular")), "");
}

// An archive of floppy disks, each with its TITLE.SPC: -r -d keeps the
// tree, making the folders, and a second run with -n finds everything done.
TEST_F(Batch, RecursiveIntoAFolderKeepsTheTreeAndNoClobberFindsItDone) {
  // Four pictures spread over nested folders, three of them named TITLE.SPC, so only their folders
  // keep the outputs apart.
  for (const char* folder : {"IN", "IN/disk1", "IN/disk2", "IN/disk2/art", "OUT"}) {
    ASSERT_EQ(mkdir(at(folder).c_str(), 0755), 0);
  }
  put("IN/disk1/TITLE.SPC", 0);
  put("IN/disk2/TITLE.SPC", 1);
  put("IN/disk2/art/TITLE.SPC", 2);
  put("IN/top.spc", 0);
  const std::vector<std::string> args = {"--png", "-r", "-d", at("OUT"), at("IN")};
  const auto first = convert_in_process("", args);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "spcconv: 4 converted, 0 warned, 0 skipped, 0 failed\n");
  // -r -d recreates disk1, disk2 and disk2/art under OUT, with top.png at OUT's top.
  EXPECT_EQ(names_in(at("OUT")), (std::set<std::string>{"disk1", "disk2", "top.png"}));
  EXPECT_EQ(names_in(at("OUT/disk2")), (std::set<std::string>{"TITLE.png", "art"}));
  EXPECT_EQ(png_reader::decode(read("OUT/disk2/art/TITLE.png")).rgb,
            png_reader::decode(convert_in_process(as_string(files_[2]), {"--png"}).out).rgb);
  // With -n every output from the first run exists, so all 4 are skipped and status stays 0.
  const auto second = convert_in_process("", {"-n", "--png", "-r", "-d", at("OUT"), at("IN")});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "spcconv: 0 converted, 0 warned, 4 skipped, 0 failed\n");
  // -v names each input and its output, and what it skips.
  const auto verbose = convert_in_process(
      "", {"-v", "-q", "-n", "-j", "1", at("IN/top.spc"), at("IN/disk1/TITLE.SPC")});
  EXPECT_EQ(verbose.status, 0);
  EXPECT_EQ(verbose.err, "spcconv: '" + at("IN/top.spc") + "' -> '" + at("IN/top.ppm") + "'\n" +
                             "spcconv: '" + at("IN/disk1/TITLE.SPC") + "' -> '" +
                             at("IN/disk1/TITLE.ppm") + "'\n");
  // -d IN puts top.spc's image at IN/top.ppm, already made by the run above, so -n skips it and -v
  // says why.
  const auto again = convert_in_process("", {"-v", "-q", "-n", "-d", at("IN"), at("IN/top.spc")});
  EXPECT_EQ(again.err,
            "spcconv: '" + at("IN/top.spc") + "': '" + at("IN/top.ppm") + "' exists, skipped\n");
}

// --files-from reads names a line, or NUL-ended with --null, as tar and
// rsync do; a listed file that is missing is a failed picture.
TEST_F(Batch, NamesComeFromAListAsTarReadsThem) {
  put("a.spc", 0);
  put("b c.spc", 1);
  put("new\nline.spc", 2);
  // The empty line between entries is ignored. The last name has no ending newline and is still
  // read. gone.spc fails as a missing file and makes status 1.
  test_process::write_file(at("list"),
                           at("a.spc") + "\n\n" + at("b c.spc") + "\n" + at("gone.spc"));
  const auto lines = convert_in_process("", {"-q", "--files-from", at("list")});
  EXPECT_EQ(lines.status, 1);
  EXPECT_EQ(lines.err,
            "spcconv: cannot open '" + at("gone.spc") + "': No such file or directory\n");
  EXPECT_TRUE(fixtures::same_bytes(read("a.ppm"), image(0)));
  EXPECT_TRUE(fixtures::same_bytes(read("b c.ppm"), image(1)));

  // With --null, a name that contains a newline is read whole. The list ends in NUL after a.spc.
  const std::string nul_list = at("new\nline.spc") + std::string(1, '\0') + at("a.spc") + '\0';
  // The list is read from standard input ("-"). The -d folder does not exist yet, so this run
  // fails.
  const auto nul = convert_in_process(nul_list, {"--files-from=-", "--null", "-d", at("out")});
  EXPECT_EQ(nul.status, 1) << "the folder is missing";
  ASSERT_EQ(mkdir(at("out").c_str(), 0755), 0);
  // --null is given before --files-from here, the reverse of the run above. Both orders are
  // accepted.
  const auto from_input =
      convert_in_process(nul_list, {"--null", "--files-from=-", "-d", at("out")});
  EXPECT_EQ(from_input.status, 0) << from_input.err;
  EXPECT_EQ(names_in(at("out")), (std::set<std::string>{"new\nline.ppm", "a.ppm"}));
  EXPECT_TRUE(fixtures::same_bytes(read("out/new\nline.ppm"), image(2)));

  // A list file that cannot be opened is a run failure with status 1, not a usage error with
  // status 2.
  const auto no_list = convert_in_process("", {"-q", "--files-from", at("no-list")});
  EXPECT_EQ(no_list.status, 1);
  EXPECT_EQ(no_list.err,
            "spcconv: cannot open '" + at("no-list") + "': No such file or directory\n");
}

}  // namespace
