// Our portable-map layer: options, reports, big-endian reads, PPM output,
// streams in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable_map/options.h"
#include "portable_map/ppm.h"
#include "portable_map/report_output.h"
#include "portable_map/reports.h"
#include "portable_map/streams.h"

using namespace spectrum512;

namespace {

// A program of its own, so that nothing here depends on spcconv's texts.
struct parsed {
  int status = -1;  // -1: the run goes on
  std::vector<std::string> args;
  bool fast = false;
  // "(none)" means -o never came, which differs from the empty string that "--output=" leaves, as
  // one of the cases below checks.
  std::string output = "(none)";
  std::string out;
  std::string err;
};

// Puts argv0 in front of the arguments and builds a null-ended argv over them. It runs ppm_init
// with its standard output and error captured in the outcome, then gathers what ppm_init leaves
// after argv[0]. A pm_exit ends the run and records its status, and any message goes to err after
// the name taken from argv0.
parsed init(std::vector<std::string> args, std::string argv0 = "/usr/local/bin/tool") {
  args.insert(args.begin(), argv0);
  std::vector<char*> argv;
  // The char pointers point into the strings owned by args, which is not resized after this and
  // outlives argv, so they stay valid through ppm_init.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // argc counts argv0 but not the closing null.
  int argc = static_cast<int>(args.size());
  parsed outcome;
  pm_output out(outcome.out);
  pm_output err(outcome.err);
  const char* output = nullptr;
  // fast sets a flag and takes no value. output takes a value under 'o' and "--output", and "a
  // file name" is the wording of the error when that value is missing, as in "option '-o' needs a
  // file name".
  const pm_option options[] = {{"fast", '\0', &outcome.fast, nullptr},
                               {"output", 'o', nullptr, &output, "a file name"}};
  // Help prints "usage: tool " plus the usage text and then the description; --version prints the
  // version text and a newline.
  const pm_program program{"tool", "[-o FILE] [input]", "Does things.\n", "tool 2.5", options};
  // Taken before ppm_init rearranges the vector, as the top of a run does.
  const std::string name = pm_program_name(argc, argv.data(), program.name);
  try {
    ppm_init(&argc, argv.data(), out, program);
    // Whatever ppm_init left after argv[0] is the non-option arguments, in their order.
    for (int i = 1; i < argc; ++i) outcome.args.emplace_back(argv[static_cast<std::size_t>(i)]);
    EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
    if (output != nullptr) outcome.output = output;
  } catch (const pm_exit& end) {
    outcome.status = end.status;
    // Help and version also end by pm_exit, with status 0, but their text is in out and their
    // message is empty, so err stays empty.
    if (!end.message.empty()) pm_message(err, name, end.message);
  }
  return outcome;
}

// A lone "-" is an argument, and the first "--" ends the options, so a second "--" or an option
// after it is kept. Options may come after arguments, and a repeated -o keeps its last value.
TEST(Options, AreTakenOutBeforeTheArgumentsAreCounted) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> kept;
    bool fast;
    std::string output;
  };
  const Case cases[] = {
      {{}, {}, false, "(none)"},
      {{"a.spc"}, {"a.spc"}, false, "(none)"},
      {{"-"}, {"-"}, false, "(none)"},
      {{"--", "-odd.spc"}, {"-odd.spc"}, false, "(none)"},
      {{"a.spc", "--", "--help"}, {"a.spc", "--help"}, false, "(none)"},
      {{"--", "--"}, {"--"}, false, "(none)"},
      {{"--", "-"}, {"-"}, false, "(none)"},
      {{"a.spc", "b.spc"}, {"a.spc", "b.spc"}, false, "(none)"},
      {{"--fast", "a.spc"}, {"a.spc"}, true, "(none)"},
      {{"a.spc", "--fast"}, {"a.spc"}, true, "(none)"},
      {{"-o", "x.png", "a.spc"}, {"a.spc"}, false, "x.png"},
      {{"-ox.png"}, {}, false, "x.png"},
      {{"--output", "x.png"}, {}, false, "x.png"},
      {{"--output=x.png", "--fast"}, {}, true, "x.png"},
      {{"--output=", "a"}, {"a"}, false, ""},
      {{"-o", "-", "a"}, {"a"}, false, "-"},
      {{"-o", "a.png", "-o", "b.png"}, {}, false, "b.png"},
      {{"--", "-o", "x.png"}, {"-o", "x.png"}, false, "(none)"},
      // getopt_long's ways: a long option by a prefix of its own, and a
      // short option's value run on.
      {{"--fa", "--out", "y.png"}, {}, true, "y.png"},
      {{"a", "-oz.png", "b"}, {"a", "b"}, false, "z.png"},
  };
  // Every case must leave the run going with nothing reported.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.given));
    const auto outcome = init(c.given);
    EXPECT_EQ(outcome.status, -1);
    EXPECT_EQ(outcome.args, c.kept);
    EXPECT_EQ(outcome.fast, c.fast);
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(Options, HelpVersionAndUsageErrorsUseTheProgramsTexts) {
  // "--he" is a prefix of --help, and help still wins after an argument.
  for (const std::vector<std::string>& help :
       {std::vector<std::string>{"-h"}, {"--help"}, {"a.spc", "--help"}, {"--he"}}) {
    const auto outcome = init(help);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "usage: tool [-o FILE] [input]\nDoes things.\n");
    EXPECT_EQ(outcome.err, "");
  }
  // The program is renamed through argv0, yet --version prints the program's own version text.
  const auto version = init({"--version"}, "/opt/renamed");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tool 2.5\n");

  // Each usage error says what was wrong, then how to use the program and
  // where to read more.
  const std::string usage = "\nusage: tool [-o FILE] [input]\nTry 'tool --help' for more.\n";
  // "-xhelp" stops at its first letter, and "-fast" is taken as the short letters f, a, s, t, not
  // as --fast. The terminal escape in an option's name comes back as \x1B.
  const std::pair<std::vector<std::string>, std::string> wrong[] = {
      {{"-x"}, "unknown option '-x'"},
      {{"--verbose"}, "unknown option '--verbose'"},
      {{"a.spc", "-q"}, "unknown option '-q'"},
      {{"-xhelp"}, "unknown option '-x'"},
      {{"-o"}, "option '-o' needs a file name"},
      {{"--output"}, "option '--output' needs a file name"},
      {{"--fast=yes"}, "option '--fast' takes no value"},
      {{"--fastest"}, "unknown option '--fastest'"},
      {{"-fast"}, "unknown option '-f'"},
      {{"--\x1b[2J"}, "unknown option '--\\x1B[2J'"},
  };
  for (const auto& [args, problem] : wrong) {
    SCOPED_TRACE(testing::PrintToString(args));
    const auto outcome = init(args);
    // Status 2 marks a usage error, and all of its text goes to err.
    EXPECT_EQ(outcome.status, 2) << "a usage error";
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "tool: " + problem + usage);
  }
}

TEST(Reports, NamesFromOutsideCannotBreakTheLineOrDriveTheTerminal) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.spc", "'plain.spc'"},
      {"dir/a b.spc", "'dir/a b.spc'"},
      {"x\nspcconv: converted OK\033[2J", "'x\\nspcconv: converted OK\\x1B[2J'"},
      {"tab\there", "'tab\\there'"},
      {"back\\slash", "'back\\\\slash'"},
      {"it's", "'it\\'s'"},
      {"del\x7f", "'del\\x7F'"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa8", "'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa8'"},
      {"bad\xff\xc3", "'bad\\xFF\\xC3'"},
      {"overlong\xc0\xaf", "'overlong\\xC0\\xAF'"},
      {"surrogate\xed\xa0\x80", "'surrogate\\xED\\xA0\\x80'"},
      {"c1\xc2\x9b", "'c1\\xC2\\x9B'"},
      {"cut\xe2\x82", "'cut\\xE2\\x82'"},
      // Valid UTF-8 that reorders or breaks what a terminal shows.
      {"evil\xe2\x80\xaegpj.spc", "'evil\\u202Egpj.spc'"},
      {"a\xe2\x80\xaa"
       "b\xe2\x81\xa6"
       "c\xe2\x81\xa9",
       "'a\\u202Ab\\u2066c\\u2069'"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", "'line\\u2028para\\u2029'"},
      // The directional marks, left-to-right, right-to-left and Arabic (two
      // bytes long).
      {"gpj\xe2\x80\x8f.spc\xe2\x80\x8e", "'gpj\\u200F.spc\\u200E'"},
      {"x\xd8\x9cy", "'x\\u061Cy'"},
      // Their neighbours are ordinary punctuation and stay.
      {"\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "'\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa'"},
      {"\xe2\x80\x8d\xe2\x80\x90\xd8\x9b\xd8\x9d", "'\xe2\x80\x8d\xe2\x80\x90\xd8\x9b\xd8\x9d'"},
  };
  for (const auto& [name, quoted] : cases) EXPECT_EQ(pm_quote(name), quoted) << name;

  // argv[0] is shown the same way, without quotes; when it names nothing, the
  // program's own name stands in.
  const std::pair<std::string, std::string> names[] = {
      {"/bin/odd\nname\x1b", "odd\\nname\\x1B"}, {"", "tool"}, {"/opt/dir/", "tool"}};
  // Only the part of argv0 after the last '/' is shown. An empty argv0, or one that ends in '/',
  // leaves nothing to show, so "tool" is used instead.
  for (const auto& [argv0, shown] : names) {
    EXPECT_EQ(init({"-x"}, argv0).err, shown + ": unknown option '-x'\nusage: " + shown +
                                           " [-o FILE] [input]\nTry '" + shown +
                                           " --help' for more.\n");
  }
}

// The P6 header is "P6\n2 1\n7\n", which is 9 bytes, then 3 bytes per pixel for 2 pixels: 9 + 6 =
// 15 bytes, given by length since the samples hold zeros.
TEST(PpmWriter, OneByteASampleUpToAMaximumOf255) {
  const rgb_pixel row[] = {{0, 1, 2}, {7, 6, 5}};
  std::string raw;
  {
    pm_output out(raw);
    ppm_writeppminit(out, 2, 1, 7);
    ppm_writeppmrow(out, row, 2, 7);
    pm_close(out);
  }
  EXPECT_EQ(raw, std::string("P6\n2 1\n7\n\x00\x01\x02\x07\x06\x05", 15));

  // "P6\n1 1\n255\n" is 11 bytes, and one pixel adds 3, for 14.
  const rgb_pixel full[] = {{255, 128, 0}};
  std::string bright;
  {
    pm_output out(bright);
    ppm_writeppminit(out, 1, 1, 255);
    ppm_writeppmrow(out, full, 1, 255);
    pm_close(out);
  }
  EXPECT_EQ(bright, std::string("P6\n1 1\n255\n\xFF\x80\x00", 14));

  // A maximum value whose samples need two bytes, or none, is refused at the
  // header and at a row, before anything is written.
  for (const std::uint32_t maxval : {0U, 256U, 65535U}) {
    SCOPED_TRACE(maxval);
    const std::string report =
        "cannot write a PPM of maximum value " + std::to_string(maxval) + ": it must be 1 to 255";
    std::string written;
    pm_output out(written);
    try {
      ppm_writeppminit(out, 1, 1, maxval);
      ADD_FAILURE() << "the header was written";
    } catch (const pm_exit& end) {
      EXPECT_EQ(end.status, 1);
      EXPECT_EQ(end.message, report);
    }
    try {
      ppm_writeppmrow(out, full, 1, maxval);
      ADD_FAILURE() << "the row was written";
    } catch (const pm_exit& end) {
      EXPECT_EQ(end.message, report);
    }
    pm_close(out);
    EXPECT_EQ(written, "");
  }
}

// Pieces of 0 to 96 filler bytes, each followed by 40 bytes filled in place through claim, must
// come out in the order they were given.
TEST(Output, LargeWritesArriveWholeAndInOrder) {
  std::string sink;
  std::string expected;
  {
    pm_output out(sink);
    for (int i = 0; i < 5000; ++i) {
      const std::string piece =
          std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x');
      out.write(piece);
      expected += piece;
      const auto room = out.claim(40);
      for (auto& b : room) b = static_cast<std::uint8_t>('a' + i % 26);
      expected.append(40, static_cast<char>('a' + i % 26));
    }
    // Before pm_close, part of the output is still held back.
    EXPECT_LT(sink.size(), expected.size()) << "buffered until flushed";
    // One write of 200000 bytes must also arrive whole after everything buffered before it.
    out.write(std::string(200000, 'z'));
    expected.append(200000, 'z');
    pm_close(out);
  }
  EXPECT_EQ(sink, expected);
}

}  // namespace
