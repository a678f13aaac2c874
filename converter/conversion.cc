#include "converter/conversion.h"

#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "converter/command_line.h"
#include "converter/image_writer.h"
#include "converter/messages.h"
#include "converter/version.h"
#include "portable_map/output_file.h"
#include "portable_map/reports.h"
#include "spectrum512/codec.h"

namespace {

// PPM keeps the ST's levels 0 to 7 that scripts rely on unless asked; PNG
// shows the picture as it was made to be seen, the library's default.
colour_reading chosen_reading(reading_choice choice, image_format format,
                              const spectrum_picture& picture) {
  switch (choice) {
    case reading_choice::st:
      return colour_reading::st;
    case reading_choice::ste:
      return colour_reading::ste;
    case reading_choice::by_format:
      break;
  }
  return format == image_format::png ? default_reading(picture) : colour_reading::st;
}

void convert(pm_input& input, const pm_streams& standard, std::string_view program_name,
             const request& asked, const run_policy& policy) {
  // Opened before the input is read, so that an output that cannot be
  // written is reported at once; a regular file appears only when complete.
  std::unique_ptr<pm_output> file;
  if (asked.output_path != nullptr) {
    file = pm_openw_whole({asked.output_path, asked.no_clobber, policy.after_output_in_place});
    refuse_terminal_output(*file, asked.output_path);
  }
  const decoded_picture decoded = decode(input);
  pm_close(input);
  if (decoded.status != decode_status::ok) {
    pm_error(decode_failure_report(decoded.status, input.name()));
  }
  const std::string warning = outcome_warning(decoded.outcome, input.name());
  if (!warning.empty()) {
    if (asked.strict) pm_error(warning);
    pm_message(*standard.err, program_name, "warning: " + warning);
  }

  const spectrum_picture& picture = *decoded.picture;
  const colour_reading reading = chosen_reading(asked.reading, asked.format, picture);
  pm_output& out = file ? *file : *standard.out;
  write_image(out, asked.format,
              {kColumns, kRows, max_sample(reading),
               [&](std::size_t r, std::span<rgb_pixel> row) {
                 // The writers' rows are as long as the picture's.
                 render_row(picture, reading, r, row.first<kColumns>());
               }},
              asked.box);
  pm_close(out);
}

void run(int argc, char** argv, const pm_streams& standard, std::string_view program_name,
         const run_policy& policy) {
  const request asked = read_command_line(argc, argv, standard, program_name);
  if (asked.input_path == nullptr) {
    convert(*standard.in, standard, program_name, asked, policy);
  } else {
    const std::unique_ptr<pm_input> file = pm_openr(asked.input_path);
    convert(*file, standard, program_name, asked, policy);
  }
}

}  // namespace

int spcconv_main(int argc, char** argv, const pm_streams& standard, const run_policy& policy) {
  // Made first, so that every report below can name the program; without
  // memory for it, reports use the product's name.
  std::string program_name;
  const auto report = [&](std::string_view message) {
    pm_message(*standard.err, program_name.empty() ? kProgramName : program_name, message);
  };
  try {
    program_name = pm_program_name(argc, argv, kProgramName);
    run(argc, argv, standard, program_name, policy);
    return 0;
  } catch (const pm_exit& end) {
    // Every report that ends a run is written here, once the streams and
    // files of the run are given up.
    if (!end.message.empty()) report(end.message);
    return end.status;
  } catch (const std::bad_alloc&) {
    report("out of memory");
    return 1;
  }
}
