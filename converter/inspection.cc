/*
 * Carries out --test and --info. Each named picture, or standard input, is sniffed and decoded.
 * Under --info it is also described on a line of its own on standard output, as text or JSON.
 * look_at turns a decoded picture into picture_facts, counting distinct colours by rendering every
 * row into a set of 4096 bits. inspect_pictures handles pm_exit and bad_alloc around each picture,
 * so one failure is reported and the rest still run. Every failure sets the exit status, and
 * standard output is flushed once at the end.
 */
#include "converter/inspection.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <new>

#include "converter/batch_plan.h"
#include "converter/image_reader.h"
#include "converter/messages.h"
#include "converter/picture_input.h"
#include "portable_map/report_output.h"
#include "portable_map/reports.h"
#include "spectrum512/codec.h"
#include "spectrum512/picture.h"

using namespace spectrum512;

namespace {

// `text` as a JSON string: quotes, backslashes and control bytes escaped.
// Bytes of other names are passed on as they are; a name that is not UTF-8
// gives a string that is not either, as it is the file's name all the same.
std::string json_string(std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20 || b == 0x7F) {
      out.append("\\u00").push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xFU]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// Levels are at most 4 bits a channel (the STE's 0 to 15): a colour is one
// of 4096, and a set of them a bitset.
std::size_t distinct_colours(const spectrum_picture& picture, colour_reading reading) {
  constexpr unsigned kLevelBits = 4;
  static_assert(max_sample(colour_reading::ste) < (1U << kLevelBits));
  // Three channels of 4 bits make a 12-bit index, so the set has exactly 4096 bits.
  std::bitset<1U << (3 * kLevelBits)> seen;
  // One row buffer is reused for every row of the picture.
  std::array<rgb_pixel, kColumns> row{};
  for (std::size_t r = 0; r < kRows; ++r) {
    render_row(picture, reading, r, row);
    for (const rgb_pixel& p : row) {
      // Red takes bits 8 to 11, green bits 4 to 7 and blue bits 0 to 3: red 15, green 0, blue 3
      // sets bit 3840 + 3 = 3843.
      seen.set(p.red << (2 * kLevelBits) | p.green << kLevelBits | p.blue);
    }
  }
  return seen.count();
}

// A picture read, or the report of why it could not be.
struct looked_at {
  picture_facts facts{};
  std::string failure;
};

// `count_colours` only for --info: --test needs none.
looked_at look_at(pm_input& input, reading_choice choice, bool count_colours) {
  // sniff_image puts back the bytes it looked at, so decode_input still reads the input from its
  // start.
  if (sniff_image(input) != image_kind::none) {
    pm_error(input.name() + " is an image, not a Spectrum picture");
  }
  const decoded_picture decoded = decode_input(input);
  if (decoded.status != decode_status::ok) {
    pm_error(decode_failure_report(decoded.status, input.name()));
  }
  const spectrum_picture& picture = *decoded.picture;
  // With neither reading asked for, the picture's own default reading decides, and the colours are
  // counted in that reading too.
  const colour_reading reading = choice == reading_choice::st    ? colour_reading::st
                                 : choice == reading_choice::ste ? colour_reading::ste
                                                                 : default_reading(picture);
  // `failure` is the outcome warning: it stays empty for a complete picture, and it is set for one
  // that ended early or whose bitmap disagrees with its header, though that picture did decode.
  // Under --test the colour count is left at 0.
  return {{decoded.form == picture_form::compressed, reading == colour_reading::ste,
           count_colours ? distinct_colours(picture, reading) : 0, outcome_text(decoded.outcome)},
          outcome_warning(decoded.outcome, input.name())};
}

}  // namespace

std::string facts_line(std::string_view shown_name, const picture_facts& facts) {
  std::string line(shown_name);
  line.append(facts.compressed ? ": compressed, " : ": uncompressed, ");
  line.append(facts.ste ? "STE" : "ST").append(" colours, ");
  // Only exactly one colour takes the singular: "1 colour", "0 colours", "50 colours".
  line.append(std::to_string(facts.colours)).append(facts.colours == 1 ? " colour" : " colours");
  if (!facts.warning.empty()) line.append("; warning: ").append(facts.warning);
  return line;
}

// The name is the path as gathered, not the quoted name that text lines show. `warnings` is an
// array holding zero or one string.
std::string facts_json(std::string_view name, const picture_facts& facts) {
  std::string line = "{\"name\":" + json_string(name);
  line.append(",\"form\":").append(facts.compressed ? "\"compressed\"" : "\"uncompressed\"");
  line.append(",\"machine\":").append(facts.ste ? "\"STE\"" : "\"ST\"");
  line.append(",\"colours\":").append(std::to_string(facts.colours));
  line.append(",\"warnings\":[");
  if (!facts.warning.empty()) line.append(json_string(facts.warning));
  return line.append("]}");
}

int inspect_pictures(run_mode mode, const conversion_options& options, const batch_request& batch,
                     const pm_streams& standard, std::string_view program_name) {
  const auto report = [&](std::string_view message) {
    pm_message(*standard.err, program_name, message);
  };
  gathered_pictures gathered;
  // With neither names nor a list, standard input is the one picture.
  if (batch.pictures.names.empty() && batch.pictures.list == nullptr) {
    gathered.pictures.push_back({std::string(kStandardStream), 0});
  } else {
    gathered = gather_pictures(batch.pictures, *standard.in);
  }
  // Pictures that could not be gathered already make the status 1, but those that were gathered
  // are still inspected.
  int status = gathered.failures.empty() ? kSuccessStatus : kFailureStatus;
  for (const std::string& failure : gathered.failures) report(failure);
  for (const auto& picture : gathered.pictures) {
    // A path equal to kStandardStream reads the shared standard input rather than opening a file.
    const bool from_standard_input = picture.path == kStandardStream;
    try {
      std::unique_ptr<pm_input> file;
      if (!from_standard_input) file = pm_openr(picture.path.c_str());
      pm_input& input = from_standard_input ? *standard.in : *file;
      // Colours are counted only for the info modes, since --test prints no facts.
      const looked_at seen = look_at(input, options.reading, mode != run_mode::test);
      const bool damaged = !seen.failure.empty();
      if (mode == run_mode::test) {
        if (damaged) {
          report(seen.failure);
          status = kFailureStatus;
        } else if (batch.verbose) {
          report(input.name() + ": OK");
        }
        continue;
      }
      // Under --info a warned picture still gets its line, with the warning in it; only --strict
      // turns the warning into a failing status.
      if (damaged && options.strict) status = kFailureStatus;
      const std::string line = mode == run_mode::info_json ? facts_json(picture.path, seen.facts)
                                                           : facts_line(input.name(), seen.facts);
      standard.out->write(line + "\n");
    } catch (const pm_exit& failed) {
      report(failed.message);
      status = kFailureStatus;
    } catch (const std::bad_alloc&) {
      report("out of memory");
      status = kFailureStatus;
    }
  }
  // The lines are written through standard output's stream, so a failure that appears only on the
  // final flush is reported like any other and fails the run.
  try {
    standard.out->flush();
  } catch (const pm_exit& failed) {
    report(failed.message);
    status = kFailureStatus;
  }
  return status;
}
