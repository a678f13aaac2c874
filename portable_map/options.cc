#include "portable_map/options.h"

#include <algorithm>
#include <string>

#include "portable_map/reports.h"

void ppm_init(int* argc, char** argv, pm_output& out, const pm_program& program) {
  const std::string program_name = pm_program_name(*argc, argv, program.name);

  const auto print_and_end = [&out](const std::string& text) {
    out.write(text);
    out.flush();
    throw pm_exit{0, {}};
  };
  const auto find_option = [&](auto matches) -> const pm_option* {
    for (const pm_option& option : program.options) {
      if (matches(option)) return &option;
    }
    return nullptr;
  };

  int kept = std::min(*argc, 1);
  bool options_ended = false;
  for (int i = 1; i < *argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      argv[kept++] = argv[i];
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      std::string text = "usage: ";
      text.append(program_name).append(" ").append(program.synopsis).append("\n");
      print_and_end(text.append(program.help));
    }
    if (arg == "--version") print_and_end(std::string(program.version).append("\n"));

    const pm_option* option = nullptr;
    const char* attached = nullptr;  // a value in the same argument
    if (arg.starts_with("--")) {
      const std::string_view body = arg.substr(2);
      const std::string_view long_name = body.substr(0, body.find('='));
      option = find_option([&](const pm_option& o) { return o.long_name == long_name; });
      if (long_name.size() < body.size()) attached = argv[i] + 2 + long_name.size() + 1;
      if (option != nullptr && attached != nullptr && option->value == nullptr) {
        pm_usage(program_name, program.synopsis,
                 "option " + pm_quote(arg.substr(0, 2 + long_name.size())) + " takes no value");
      }
    } else {
      option = find_option([&](const pm_option& o) { return o.short_name == arg[1]; });
      if (arg.size() > 2) attached = argv[i] + 2;
      // Short flags are not run together: "-ns" is no option.
      if (option != nullptr && attached != nullptr && option->value == nullptr) option = nullptr;
    }
    if (option == nullptr) {
      pm_usage(program_name, program.synopsis, "unknown option " + pm_quote(arg));
    }
    if (option->value == nullptr) {
      *option->flag = true;
    } else if (attached != nullptr) {
      *option->value = attached;
    } else if (i + 1 < *argc) {
      *option->value = argv[++i];
    } else {
      pm_usage(program_name, program.synopsis,
               "option " + pm_quote(arg) + " needs " +
                   std::string(option->value_name.empty() ? "a value" : option->value_name));
    }
  }
  if (kept < *argc) argv[kept] = nullptr;
  *argc = kept;
}

void pm_usage(std::string_view program_name, std::string_view synopsis, std::string_view problem) {
  std::string message(problem);
  message.append("\nusage: ").append(program_name).append(" ").append(synopsis);
  message.append("\nTry '").append(program_name).append(" --help' for more.");
  pm_error(message);
}
