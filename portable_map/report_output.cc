#include "portable_map/report_output.h"

#include <new>
#include <string>

#include "portable_map/streams.h"

void pm_message(pm_output& err, std::string_view program_name, std::string_view message) {
  try {
    std::string line;
    line.reserve(program_name.size() + message.size() + 3);
    line.append(program_name).append(": ").append(message).append("\n");
    err.write(line);
    err.flush();
  } catch (const std::bad_alloc&) {
    // Without memory for the line, its pieces go out one by one, unbuffered.
    try {
      for (const std::string_view piece :
           {program_name, std::string_view(": "), message, std::string_view("\n")}) {
        err.write(piece);
      }
      err.flush();
    } catch (...) {
    }
  } catch (...) {
    // A failure to write a report has nowhere left to go.
  }
}
