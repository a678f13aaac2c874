// Our portable-map layer: options, big-endian reads, PPM output, streams.
#include "portable_map/portable_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A program of its own, so that nothing here depends on spcconv's texts.
struct parsed {
  int status = -1;  // -1: the run goes on
  std::vector<std::string> args;
  bool fast = false;
  std::string output = "(none)";
  std::string out;
  std::string err;
};

parsed init(std::vector<std::string> args, std::string argv0 = "/usr/local/bin/tool") {
  args.insert(args.begin(), argv0);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  parsed outcome;
  pm_input in(std::span<const std::uint8_t>{});
  pm_output out(outcome.out);
  pm_output err(outcome.err);
  const char* output = nullptr;
  const pm_option options[] = {{"fast", '\0', &outcome.fast, nullptr},
                               {"output", 'o', nullptr, &output}};
  const pm_program program{"tool", "[-o FILE] [input]", "Does things.\n", "tool 2.5", options};
  try {
    ppm_init(&argc, argv.data(), {&in, &out, &err}, program);
    for (int i = 1; i < argc; ++i) outcome.args.emplace_back(argv[static_cast<std::size_t>(i)]);
    EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
    if (output != nullptr) outcome.output = output;
  } catch (const pm_exit& end) {
    outcome.status = end.status;
  }
  return outcome;
}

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
  };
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
  for (const std::vector<std::string>& help :
       {std::vector<std::string>{"-h"}, {"--help"}, {"a.spc", "--help"}}) {
    const auto outcome = init(help);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "usage: tool [-o FILE] [input]\nDoes things.\n");
    EXPECT_EQ(outcome.err, "");
  }
  const auto version = init({"--version"}, "/opt/renamed");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tool 2.5\n");

  for (const std::vector<std::string>& wrong : {std::vector<std::string>{"-x"},
                                                {"--verbose"},
                                                {"a.spc", "-q"},
                                                {"-help"},
                                                {"-o"},
                                                {"--output"},
                                                {"--fast=yes"},
                                                {"--fas"},
                                                {"-fast"}}) {
    SCOPED_TRACE(testing::PrintToString(wrong));
    const auto outcome = init(wrong);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "tool: usage: tool [-o FILE] [input]\n");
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
  };
  for (const auto& [name, quoted] : cases) EXPECT_EQ(pm_quote(name), quoted) << name;

  // argv[0] is shown the same way, without quotes.
  const auto outcome = init({"-x"}, "/bin/odd\nname\x1b");
  EXPECT_EQ(outcome.err, "odd\\nname\\x1B: usage: odd\\nname\\x1B [-o FILE] [input]\n");
}

TEST(BigEndianReads, MostSignificantByteFirstAndZeroWhenCutShort) {
  const std::uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFE, 0xAB, 0xCD, 0xEF};
  pm_input input(data);
  std::int32_t value = 99;
  EXPECT_EQ(pm_readbiglong(input, &value), 0);
  EXPECT_EQ(value, 0x12345678);
  EXPECT_EQ(pm_readbiglong(input, &value), 0);
  EXPECT_EQ(value, -2);
  std::uint16_t word = 99;
  EXPECT_EQ(pm_readbigshort(input, &word), 0);
  EXPECT_EQ(word, 0xABCD);
  EXPECT_FALSE(input.ended_early());
  EXPECT_EQ(pm_readbigshort(input, &word), -1);  // one byte left
  EXPECT_EQ(word, 0);
  EXPECT_TRUE(input.ended_early());
  value = 99;
  EXPECT_EQ(pm_readbiglong(input, &value), -1);
  EXPECT_EQ(value, 0);
}

TEST(PpmWriter, RawAndPlainForms) {
  const rgb_pixel row[] = {{0, 1, 2}, {7, 6, 5}};
  std::string raw;
  {
    pm_output out(raw);
    ppm_writeppminit(out, 2, 1, 7, false);
    ppm_writeppmrow(out, row, 2, 7, false);
    pm_close(out);
  }
  EXPECT_EQ(raw, std::string("P6\n2 1\n7\n\x00\x01\x02\x07\x06\x05", 15));

  const rgb_pixel deep[] = {{0x1234, 0, 65535}};
  std::string wide;
  {
    pm_output out(wide);
    ppm_writeppmrow(out, deep, 1, 65535, false);
    pm_close(out);
  }
  EXPECT_EQ(wide, std::string("\x12\x34\x00\x00\xFF\xFF", 6));

  std::vector<rgb_pixel> many(30, rgb_pixel{1, 2, 3});
  std::string plain;
  {
    pm_output out(plain);
    ppm_writeppminit(out, 30, 1, 7, true);
    ppm_writeppmrow(out, many.data(), 30, 7, true);
    pm_close(out);
  }
  EXPECT_EQ(plain.substr(0, 9), "P3\n30 1\n7");
  std::size_t samples = 0;
  for (std::size_t at = plain.find("\n7\n") + 3; at < plain.size();) {
    const std::size_t end = plain.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - at, 70U) << "plain lines stay within 70 characters";
    samples += static_cast<std::size_t>(std::count(plain.begin() + static_cast<std::ptrdiff_t>(at),
                                                   plain.begin() + static_cast<std::ptrdiff_t>(end),
                                                   ' ')) +
               1;
    at = end + 1;
  }
  EXPECT_EQ(samples, 90U);
}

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
    EXPECT_LT(sink.size(), expected.size()) << "buffered until flushed";
    out.write(std::string(200000, 'z'));
    expected.append(200000, 'z');
    pm_close(out);
  }
  EXPECT_EQ(sink, expected);
}

}  // namespace
