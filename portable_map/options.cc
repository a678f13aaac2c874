#include "portable_map/options.h"

#include <getopt.h>

#include <algorithm>
#include <string>
#include <vector>

#include "portable_map/reports.h"

namespace {

// getopt_long's answer for an option with no short name: its place in the
// program's table, past every byte a short option can be.
constexpr int kFirstLongOnly = 256;
constexpr int kHelp = 'h';
constexpr int kVersion = kFirstLongOnly - 1;

// "abc:" for getopt: each short option, with a colon after one that takes a
// value; the leading ':' makes a missing value ':' rather than '?'.
std::string short_options(std::span<const pm_option> options) {
  std::string text = ":h";
  for (const pm_option& option : options) {
    if (option.short_name == '\0') continue;
    text.push_back(option.short_name);
    if (option.value != nullptr) text.push_back(':');
  }
  return text;
}

}  // namespace

void ppm_init(int* argc, char** argv, pm_output& out, const pm_program& program) {
  const std::string program_name = pm_program_name(*argc, argv, program.name);
  const auto print_and_end = [&out](const std::string& text) {
    out.write(text);
    out.flush();
    throw pm_exit{kSuccessStatus, {}};
  };
  const auto usage = [&](const std::string& problem) {
    pm_usage(program_name, program.synopsis, problem);
  };

  // getopt_long wants names that end in NUL; the table keeps them alive.
  std::vector<std::string> names;
  names.reserve(program.options.size());
  std::vector<option> table;
  for (std::size_t i = 0; i < program.options.size(); ++i) {
    const pm_option& o = program.options[i];
    names.emplace_back(o.long_name);
    table.push_back({names.back().c_str(), o.value != nullptr ? required_argument : no_argument,
                     nullptr,
                     o.short_name != '\0' ? o.short_name : kFirstLongOnly + static_cast<int>(i)});
  }
  table.push_back({"help", no_argument, nullptr, kHelp});
  table.push_back({"version", no_argument, nullptr, kVersion});
  table.push_back({nullptr, 0, nullptr, 0});
  const std::string shorts = short_options(program.options);

  const auto find = [&](int answer) -> const pm_option* {
    for (std::size_t i = 0; i < program.options.size(); ++i) {
      const pm_option& o = program.options[i];
      if (answer == (o.short_name != '\0' ? o.short_name : kFirstLongOnly + static_cast<int>(i)))
        return &o;
    }
    return nullptr;
  };
  // The argument getopt_long was looking at when it stopped, for a report.
  const auto last_argument = [&] { return std::string_view(argv[std::max(optind - 1, 1)]); };

  // 0, not 1, starts getopt afresh, so that a run in the same process
  // (a test's, a fuzzer's) parses its own arguments from the start.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int answer = getopt_long(*argc, argv, shorts.c_str(), table.data(), nullptr);
    if (answer == -1) break;
    if (answer == kHelp) {
      print_and_end("usage: " + program_name + " " + std::string(program.synopsis) + "\n" +
                    std::string(program.help));
    }
    if (answer == kVersion) print_and_end(std::string(program.version) + "\n");
    if (answer == ':') {
      const pm_option* wanting = find(optopt);
      const std::string_view argument = last_argument();
      const std::string shown = optopt != 0 && !argument.starts_with("--")
                                    ? std::string("-") + static_cast<char>(optopt)
                                    : std::string(argument);
      usage("option " + pm_quote(shown) + " needs " +
            std::string(wanting == nullptr || wanting->value_name.empty() ? "a value"
                                                                          : wanting->value_name));
    }
    if (answer == '?') {
      const std::string_view argument = last_argument();
      if (optopt != 0 && argument.starts_with("--")) {
        usage("option " + pm_quote(argument.substr(0, argument.find('='))) + " takes no value");
      }
      if (optopt != 0)
        usage("unknown option " + pm_quote(std::string("-") + static_cast<char>(optopt)));
      usage("unknown option " + pm_quote(argument.substr(0, argument.find('='))));
    }
    const pm_option* given = find(answer);
    if (given == nullptr) continue;
    if (given->value == nullptr) {
      *given->flag = true;
    } else {
      *given->value = optarg;
    }
  }
  // What is left, in its order, follows the program's name.
  int kept = std::min(*argc, 1);
  for (int i = optind; i < *argc; ++i) argv[kept++] = argv[i];
  if (kept < *argc) argv[kept] = nullptr;
  *argc = kept;
}

void pm_usage(std::string_view program_name, std::string_view synopsis, std::string_view problem) {
  std::string message(problem);
  message.append("\nusage: ").append(program_name).append(" ").append(synopsis);
  message.append("\nTry '").append(program_name).append(" --help' for more.");
  throw pm_exit{kUsageStatus, message};
}
