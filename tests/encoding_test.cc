// The other direction through the real program: PNG, PPM and PGM become
// Spectrum pictures of the form asked for; a decoded picture, and one edited
// on a few lines, comes back exactly where it can; the same input always
// gives the same bytes; and what cannot be encoded is refused by name with
// nothing written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/test_paths.h"

namespace {

using test_process::names_in;
using test_process::run;

class Encoding : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary directory, so files written by one test are never seen by
  // another.
  void SetUp() override { dir_ = test_process::make_temp_dir(); }
  // The directory name is put inside single quotes for the shell; everything in it, including
  // files the program wrote, is removed after each test.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // `args` through the program, which must succeed; its standard output.
  std::string converted(const std::vector<std::string>& args) const {
    // The run must exit with status 0 and write nothing to standard error, but these are EXPECTs,
    // not ASSERTs: a failed run still returns its output and the test goes on.
    const auto result = run(kSpcconvPath, args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return result.out;
  }

  std::string dir_;
};

TEST_F(Encoding, ADecodedPictureComesBackExactlyInEitherFormAndReading) {
  test_process::write_file(
      path("random.spu"),
      fixtures::as_string(spc_writer::write_uncompressed(fixtures::random_picture(71))));
  struct Case {
    std::string picture;
    std::string reading;
    std::string form;
  };
  // Each case names a Spectrum picture, the reading it is decoded and encoded with, and the
  // extension that selects the form to encode into.
  const Case cases[] = {
      {kExamplePicture, "--st", ".spc"},
      {kExamplePicture, "--st", ".spu"},
      {std::string(kProjectSource) + "/examples/sunset-ste.spc", "--ste", ".spc"},
      {kExampleUncompressed, "--st", ".spu"},
      // Random words use every entry, colour 15 included, which only the
      // uncompressed form stores.
      {path("random.spu"), "--ste", ".spu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture + " " + c.reading + " " + c.form);
    const std::string png = path("decoded.png");
    // The picture is decoded to a PNG and that PNG is encoded again. The result is decoded once
    // more and compared byte for byte with the first PNG.
    converted({"--png", c.reading, "-o", png, c.picture});
    const std::string encoded = path("encoded" + c.form);
    converted({c.reading, "-o", encoded, png});
    EXPECT_TRUE(fixtures::same_bytes(converted({"--png", c.reading, encoded}),
                                     test_process::read_file(png)));
    // The encoded file is removed, so the next case starts without the previous case's output in
    // the directory.
    std::filesystem::remove(encoded);
  }
}

// Decode, touch up a few pixels, encode again: every untouched scan line
// is as it was.
TEST_F(Encoding, AnEditedPictureKeepsEveryUntouchedScanLine) {
  // The header "P6\n320 200\n7\n" is 3 + 8 + 2 = 13 bytes. With a maximum of 7, each sample is an
  // ST level from 0 to 7.
  std::string ppm = converted({kExamplePicture});  // "P6\n320 200\n7\n", ST levels
  constexpr std::size_t kHeader = 13;
  const std::set<std::size_t> edited = {30, 31, 150};
  for (const std::size_t y : edited) {
    for (std::size_t x = 100; x < 110; ++x) {
      // Only the red sample is changed. (x + y) % 8 keeps it within the header's maximum of 7, and
      // ten pixels on each edited line are touched.
      ppm[kHeader + 3 * (320 * y + x)] = static_cast<char>((x + y) % 8);  // red
    }
  }
  test_process::write_file(path("edited.ppm"), ppm);
  converted({"-o", path("edited.spc"), path("edited.ppm")});
  const std::string before = converted({kExamplePicture});
  const std::string after = converted({path("edited.spc")});
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t y = 1; y < 200; ++y) {
    if (edited.count(y) != 0) continue;
    ASSERT_EQ(after.substr(kHeader + 960 * y, 960), before.substr(kHeader + 960 * y, 960)) << y;
  }
}

TEST_F(Encoding, TheFormComesFromTheNameOrTheOptionAndRunsAreTheSame) {
  const std::string png = path("scene.png");
  converted({"--png", "-o", png, kExamplePicture});
  const std::string compressed = converted({png});
  // With no -o and no form option, the compressed form is written to standard output.
  EXPECT_TRUE(compressed.starts_with("SP")) << "compressed on standard output by default";
  EXPECT_TRUE(fixtures::same_bytes(converted({"--spc", png}), compressed));
  EXPECT_TRUE(fixtures::same_bytes(converted({png}), compressed))
      << "the same input gives the same bytes";
  // The upper-case extension .SPC still selects the compressed form, giving the same bytes as the
  // default.
  converted({"-o", path("scene.SPC"), png});
  EXPECT_TRUE(fixtures::same_bytes(test_process::read_file(path("scene.SPC")), compressed));
  const std::string uncompressed = converted({"--spu", png});
  // The uncompressed form always has this fixed size, whatever the picture holds.
  EXPECT_EQ(uncompressed.size(), 51104U);
  converted({"-o", path("scene.spu"), png});
  EXPECT_TRUE(fixtures::same_bytes(test_process::read_file(path("scene.spu")), uncompressed));
  // The same pixels as a PPM of the ST's levels: the same picture.
  converted({"-o", path("scene.ppm"), kExamplePicture});
  // A PPM holding the ST's levels is a different input file from the PNG, yet it shows the same
  // pixels and must give identical bytes.
  EXPECT_TRUE(fixtures::same_bytes(converted({path("scene.ppm")}), compressed));
}

TEST_F(Encoding, AnImageOfAnotherShapeIsLetterboxedOrCropped) {
  // 640 × 200 of a mid grey: contained it is 320 × 100 with black above and
  // below; filled, grey everywhere.
  std::string ppm = "P6\n640 200\n255\n";
  // 146 = (4 × 255 + 3) / 7, the ST's level 4 rounded.
  ppm.append(640 * 200 * 3, static_cast<char>(146));  // the ST's level 4
  test_process::write_file(path("wide.ppm"), ppm);
  for (const bool fill : {false, true}) {
    SCOPED_TRACE(fill);
    // With --dither none the grey is not mixed with other levels, so every grey pixel decodes to
    // exactly level 4.
    std::vector<std::string> args = {"--dither", "none", "-o", path("wide.spc"), path("wide.ppm")};
    if (fill) args.insert(args.begin(), "--fill");
    converted(args);
    const std::string image = converted({path("wide.spc")});
    for (const std::size_t y : {10U, 49U, 50U, 100U, 149U, 150U, 199U}) {
      const bool grey = fill || (y >= 50 && y < 150);
      // The sample read is the red of column 160: 13 header bytes, plus 960 per line, plus 3 per
      // pixel. The decoded PPM has a maximum of 7, so grey reads as 4 and black as 0.
      EXPECT_EQ(image[13 + 960 * y + 3 * 160], grey ? 4 : 0) << y;
    }
  }
}

TEST_F(Encoding, WhatCannotBeEncodedIsRefusedByNameWithNothingWritten) {
  const std::string png = path("scene.png");
  converted({"--png", "-o", png, kExamplePicture});
  const std::string whole = test_process::read_file(png);
  test_process::write_file(path("cut.png"), whole.substr(0, whole.size() / 2));
  // Only a header is written. Its 100000 × 100000 = 10^10 pixels exceed the 33554432 limit, so the
  // image is refused before any pixel data is needed.
  test_process::write_file(path("huge.ppm"), "P6\n100000 100000\n255\n");
  test_process::write_file(path("notes.txt"), "just words\n");
  const std::string usage =
      "\nusage: spcconv [OPTION]... [spcfile]...\nTry 'spcconv --help' for more.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-o", path("out.spc"), path("cut.png")},
       "spcconv: '" + path("cut.png") + "': a damaged PNG image: the file ends early\n"},
      {{"-o", path("out.spc"), path("huge.ppm")},
       "spcconv: '" + path("huge.ppm") +
           "': an image of 100000x100000 pixels, more than the 33554432 an image may have\n"},
      {{"-o", path("out.spc"), path("notes.txt")},
       "spcconv: '" + path("notes.txt") +
           "': not a Spectrum picture, nor a PNG, PPM or PGM image\n"},
      {{"-o", path("out.spc"), kExamplePicture},
       "spcconv: '" + std::string(kExamplePicture) +
           "' is a Spectrum picture, not an image to encode: give -o a name ending in .png or "
           ".ppm\n"},
      {{"--dither", "none", kExamplePicture},
       "spcconv: '" + std::string(kExamplePicture) +
           "' is a Spectrum picture, not an image to encode: --dither and --fill are for images\n"},
      {{"-o", path("out.png"), png},
       "spcconv: '" + png +
           "' is an image, not a Spectrum picture: give -o a name ending in .spc or .spu\n"},
      {{"--png", png},
       "spcconv: '" + png +
           "' is an image, not a Spectrum picture: --png and --size are for "
           "Spectrum pictures\n"},
      {{"--spc", "--spu", png},
       "spcconv: options '--spc' and '--spu' cannot be used together" + usage},
      {{"--png", "--spc", png},
       "spcconv: options '--png' and '--spc' cannot be used together" + usage},
      {{"--spc", "-o", path("out.spu"), png},
       "spcconv: --spc and the name '" + path("out.spu") +
           "' disagree: a name ending in .spc asks for the compressed form, .spu for the "
           "uncompressed one\n"},
      {{"--dither", "lots", png},
       "spcconv: invalid dither method 'lots': use best or none" + usage},
  };
  // The directory's names are recorded before any case runs. After each refusal the set must be
  // unchanged, showing that no output file, not even a partial one, was left behind.
  const std::set<std::string> before = names_in(dir_);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto result = run(kSpcconvPath, c.args);
    // What the command line asks that cannot be done is status 2.
    const bool wrong_command_line = c.err.find("\nusage: ") != std::string::npos ||
                                    c.err.find(" disagree: ") != std::string::npos;
    EXPECT_EQ(result.status, wrong_command_line ? 2 : 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(names_in(dir_), before);
  }
}

}  // namespace
