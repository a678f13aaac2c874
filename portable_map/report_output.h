// A report on the error stream: apart from reports.h, which makes the
// reports, so that the streams can report their failures without the
// reports depending on the streams in turn.
#pragma once

#include <string_view>

class pm_output;

// "PROGRAM: message" on `err`, written whole and at once. A failure to write
// it is ignored: there is nowhere left to report it.
void pm_message(pm_output& err, std::string_view program_name, std::string_view message);
