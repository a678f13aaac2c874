#include "converter/conversion.h"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/batch.h"
#include "converter/image_reader.h"
#include "converter/image_writer.h"
#include "converter/messages.h"
#include "converter/version.h"
#include "portable_map/output_file.h"
#include "portable_map/reports.h"
#include "spectrum512/codec.h"

using namespace spectrum512;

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

// Where -o sends the image. A path that names a standard descriptor, or the
// file that standard output holds open, is that descriptor as it is: what
// the shell opened there, appending where it appends, is not replaced.
// Anything else is an output file.
struct output_target {
  std::unique_ptr<pm_output> file;  // null: standard output
  pm_output* out;
};

output_target open_output(const char* path, const pm_input& input,
                          const conversion_options& options, const pm_streams& standard,
                          const run_policy& policy) {
  if (path == nullptr) return {nullptr, standard.out};
  // Refused before anything is read or written: replacing the input with
  // its own image would lose it.
  const std::optional<pm_file_identity> input_file = input.identity();
  if (input_file && pm_identity_of_path(path) == input_file) {
    pm_error("cannot write " + pm_quote(path) + ": it is the input");
  }
  const std::optional<int> descriptor = pm_standard_descriptor_named(path);
  if (descriptor == 1 || (!descriptor && !policy.closed_at_start[1] && standard.out->identity() &&
                          pm_identity_of_path(path) == standard.out->identity())) {
    return {nullptr, standard.out};
  }
  if (descriptor) {
    const auto fd = static_cast<std::size_t>(*descriptor);
    if (policy.closed_at_start[fd])
      pm_error("cannot write " + pm_quote(path) + ": Bad file descriptor");
    auto written = std::make_unique<pm_output>(*descriptor, false);
    pm_output* out = written.get();
    return {std::move(written), out};
  }
  auto file =
      pm_openw_whole({path, options.no_clobber, options.sync, policy.after_output_in_place});
  pm_output* out = file.get();
  return {std::move(file), out};
}

// The other direction: a PNG, PPM or PGM becomes the Spectrum picture that
// shows it best, written in the form asked for.
void encode_image(pm_input& input, image_kind kind, const char* output_path,
                  const conversion_options& options, pm_output& out) {
  if (options.picture_options || names_an_image(output_path)) {
    pm_error(input.name() + " is an image, not a Spectrum picture: " +
             (options.picture_options ? "--png and --size are for Spectrum pictures"
                                      : "give -o a name ending in .spc or .spu"));
  }
  image_result image = read_image(input, kind);
  pm_close(input);
  if (image.status != image_status::ok) {
    pm_error(image_failure_report(image, kind, input.name()));
  }
  const encode_options settings{
      options.reading == reading_choice::ste ? colour_reading::ste : colour_reading::st,
      options.encoding.dither,
      options.encoding.form == picture_form::uncompressed ? encode_form::uncompressed
                                                          : encode_form::compressed};
  const rgb_image& pixels = image.image;
  const encoded_picture encoded = encode(pixels.rgb, pixels.width, pixels.height, pixels.width * 3,
                                         settings, options.encoding.fit);
  if (encoded.status != encode_status::ok) {
    pm_error(encode_failure_report(encoded.status, input.name()));
  }
  const std::vector<std::uint8_t> file = write_picture(*encoded.picture, options.encoding.form);
  out.write(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

void convert(pm_input& input, const char* output_path, const conversion_options& options,
             const pm_streams& standard, const run_policy& policy, const report_sink& report) {
  // Opened before the input is read, so that an output that cannot be
  // written is reported at once; a regular file appears only when complete.
  output_target output = open_output(output_path, input, options, standard, policy);
  refuse_terminal_output(*output.out, output_path);
  const image_kind kind = sniff_image(input);
  if (kind != image_kind::none) {
    encode_image(input, kind, output_path, options, *output.out);
    pm_close(*output.out);
    return;
  }
  const decoded_picture decoded = decode(input);
  pm_close(input);
  if (decoded.status != decode_status::ok) {
    pm_error(decode_failure_report(decoded.status, input.name()));
  }
  // A batch names the output after the input's name, which may be wrong
  // about what the input is.
  const bool picture_asked = options.encoding.asked || names_a_picture(output_path);
  if (picture_asked || options.encoding.image_options) {
    pm_error(input.name() + " is a Spectrum picture, not an image to encode: " +
             (picture_asked ? "give -o a name ending in .png or .ppm"
                            : "--dither and --fill are for images"));
  }
  const std::string warning = outcome_warning(decoded.outcome, input.name());
  if (!warning.empty()) {
    if (options.strict) pm_error(warning);
    report("warning: " + warning);
  }

  const spectrum_picture& picture = *decoded.picture;
  const colour_reading reading = chosen_reading(options.reading, options.format, picture);
  static_assert(kIndexedRowColours == kPaletteEntries);
  write_image(*output.out, options.format,
              {kColumns, kRows, max_sample(reading),
               [&](std::size_t r, std::span<rgb_pixel> row) {
                 // The writers' rows are as long as the picture's.
                 render_row(picture, reading, r, row.first<kColumns>());
               },
               [&](std::size_t r, std::span<std::uint8_t> entries,
                   std::span<rgb_pixel, kPaletteEntries> colours) {
                 render_row_entries(picture, reading, r, entries.first<kColumns>(), colours);
               }},
              options.box, options.effort);
  pm_close(*output.out);
}

}  // namespace

picture_result convert_picture(const char* input_path, const char* output_path,
                               const conversion_options& options, const pm_streams& standard,
                               const run_policy& policy, const report_sink& report) {
  try {
    if (input_path == nullptr) {
      convert(*standard.in, output_path, options, standard, policy, report);
    } else {
      const std::unique_ptr<pm_input> file = pm_openr(input_path);
      convert(*file, output_path, options, standard, policy, report);
    }
    return picture_result::converted;
  } catch (const pm_exit& end) {
    // Reported once the streams and files of the picture are given up.
    if (!end.message.empty()) report(end.message);
  } catch (const std::bad_alloc&) {
    report("out of memory");
  }
  return picture_result::failed;
}

int spcconv_main(int argc, char** argv, const pm_streams& standard, const run_policy& policy) {
  // Made first, so that every report below can name the program; without
  // memory for it, reports use the product's name.
  std::string program_name;
  const report_sink report = [&](std::string_view message) {
    pm_message(*standard.err, program_name.empty() ? kProgramName : program_name, message);
  };
  try {
    program_name = pm_program_name(argc, argv, kProgramName);
    const request asked = read_command_line(argc, argv, standard, program_name);
    if (asked.batch) return run_batch(asked.options, *asked.batch, standard, policy, program_name);
    return convert_picture(asked.input_path, asked.output_path, asked.options, standard, policy,
                           report) == picture_result::failed
               ? 1
               : 0;
  } catch (const pm_exit& end) {
    if (!end.message.empty()) report(end.message);
    return end.status;
  } catch (const std::bad_alloc&) {
    report("out of memory");
    return 1;
  }
}
