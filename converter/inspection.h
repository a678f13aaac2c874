// Looking at pictures without writing any file: --test reads each and
// reports the damaged ones, as gzip -t does; --info describes each on a
// line of its own, as text or as JSON.
#pragma once

#include <string>
#include <string_view>

#include "converter/command_line.h"
#include "portable_map/streams.h"

// What --info tells of a picture.
struct picture_facts {
  bool compressed;
  bool ste;             // read as the STE does (as the default PNG reads it, unless asked)
  std::size_t colours;  // distinct colours of its image in that reading
  std::string warning;  // outcome_text's, empty for none
};

// "'a.spc': compressed, ST colours, 50 colours" with "; warning: …" after.
std::string facts_line(std::string_view shown_name, const picture_facts& facts);
// {"name":"a.spc","form":"compressed","machine":"ST","colours":50,"warnings":[]}
std::string facts_json(std::string_view name, const picture_facts& facts);

// Reads each picture `batch` names (standard input when none, or for "-"),
// in `mode` (run_mode::test, info or info_json); returns the exit status: 1
// when any could not be read as a picture, is damaged under --test, or
// warned under --strict.
int inspect_pictures(run_mode mode, const conversion_options& options, const batch_request& batch,
                     const pm_streams& standard, std::string_view program_name);
