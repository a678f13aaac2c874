#include "converter/conversion.h"

#include <sys/stat.h>
#include <time.h>

#include <array>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/image_reader.h"
#include "converter/image_writer.h"
#include "converter/messages.h"
#include "converter/picture_input.h"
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
  bool named = false;  // a file of -o's or a batch's name, not a standard descriptor
};

// The times a file written from the input at `input_path` gets: the
// input's, when it is a file, as gzip gives them.
std::optional<std::array<timespec, 2>> times_of(const char* input_path) {
  struct stat input {};
  if (input_path == nullptr || stat(input_path, &input) != 0 || !S_ISREG(input.st_mode)) {
    return std::nullopt;
  }
  return std::array<timespec, 2>{input.st_atim, input.st_mtim};
}

// Refused before anything is read or written: replacing the input with its
// own image would lose it. As cat, standard output is refused when it is
// the input's regular file (a terminal or /dev/null may be both), in cat's
// words.
void refuse_the_input(const pm_input& input, const char* input_path, const pm_output& out,
                      const char* path) {
  const std::optional<pm_file_identity> input_file = input.identity();
  if (!input_file || out.identity() != input_file) return;
  struct stat file {};
  if (stat(input_path != nullptr ? input_path : "/dev/stdin", &file) != 0 ||
      !S_ISREG(file.st_mode)) {
    return;
  }
  if (path == nullptr) pm_error(input.name() + ": input file is output file");
  pm_error("cannot write " + pm_quote(path) + ": it is the input");
}

output_target open_output(const char* path, const pm_input& input, const char* input_path,
                          const conversion_options& options, const pm_streams& standard,
                          const run_policy& policy) {
  if (path == nullptr) {
    refuse_the_input(input, input_path, *standard.out, nullptr);
    return {nullptr, standard.out};
  }
  const std::optional<pm_file_identity> input_file = input.identity();
  if ((input_file && pm_identity_of_path(path) == input_file) ||
      (input_path != nullptr && place_of(path) == place_of(input_path))) {
    pm_error("cannot write " + pm_quote(path) + ": it is the input");
  }
  const std::optional<int> descriptor = pm_standard_descriptor_named(path);
  if (descriptor == 1 || (!descriptor && !policy.closed_at_start[1] && standard.out->identity() &&
                          pm_identity_of_path(path) == standard.out->identity())) {
    refuse_the_input(input, input_path, *standard.out, nullptr);
    return {nullptr, standard.out};
  }
  if (descriptor) {
    const auto fd = static_cast<std::size_t>(*descriptor);
    if (policy.closed_at_start[fd])
      pm_error("cannot write " + pm_quote(path) + ": Bad file descriptor");
    auto written = std::make_unique<pm_output>(*descriptor, false);
    pm_output* out = written.get();
    refuse_the_input(input, input_path, *out, path);
    return {std::move(written), out};
  }
  const pm_output_request request{path,
                                  options.no_clobber,
                                  options.sync,
                                  policy.after_output_in_place,
                                  options.regular_files_only,
                                  times_of(input_path)};
  auto file = pm_openw_whole(request);
  pm_output* out = file.get();
  return {std::move(file), out, true};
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
  // Fitted to the screen as its rows are read: no whole image is kept.
  std::vector<std::uint8_t> screen(kEncodeSamples);
  const image_result image = read_image_fitted(input, kind, options.encoding.fit,
                                               std::span<std::uint8_t, kEncodeSamples>(screen));
  pm_close(input);
  if (image.status != image_status::ok) {
    pm_error(image_failure_report(image, kind, input.name()));
  }
  const encode_options settings{
      options.reading == reading_choice::ste ? colour_reading::ste : colour_reading::st,
      options.encoding.dither, options.encoding.form, options.encoding.dither_strength};
  const encoded_picture encoded =
      encode(screen, kColumns, kRows, kColumns * 3, settings, options.encoding.fit);
  if (encoded.status != encode_status::ok) {
    pm_error(encode_failure_report(encoded.status, input.name()));
  }
  const std::vector<std::uint8_t> file = write_picture(*encoded.picture, options.encoding.form);
  out.write(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

// Writes the input's image (or, for an image, its picture) to `out`;
// returns whether a warning was reported.
bool write_result(pm_input& input, const char* output_path, const conversion_options& options,
                  pm_output& out, const report_sink& report, image_workspace* workspace) {
  const image_kind kind = sniff_image(input);
  if (kind != image_kind::none) {
    encode_image(input, kind, output_path, options, out);
    pm_close(out);
    return false;
  }
  const decoded_picture decoded = decode_input(input);
  if (decoded.status != decode_status::ok) {
    pm_error(decode_failure_report(decoded.status, input.name()));
  }
  // A batch names the output after the input's name, which may be wrong
  // about what the input is.
  const bool picture_asked = options.encoding.asked || names_a_picture(output_path);
  if (picture_asked || options.encoding.image_options) {
    pm_error(input.name() + " is a Spectrum picture, not an image to encode: " +
             (picture_asked ? "give -o a name ending in .png or .ppm"
                            : "--dither, --dither-strength and --fill are for images"));
  }
  const std::string warning = outcome_warning(decoded.outcome, input.name());
  if (!warning.empty()) {
    if (options.strict) pm_error(warning);
    report("warning: " + warning);
  }

  const spectrum_picture& picture = *decoded.picture;
  const colour_reading reading = chosen_reading(options.reading, options.format, picture);
  static_assert(kIndexedRowColours == kPaletteEntries);
  write_image(out, options.format,
              {kColumns, kRows, max_sample(reading),
               [&](std::size_t r, std::span<rgb_pixel> row) {
                 // The writers' rows are as long as the picture's.
                 render_row(picture, reading, r, row.first<kColumns>());
               },
               [&](std::size_t r, std::span<std::uint8_t> entries,
                   std::span<rgb_pixel, kPaletteEntries> colours) {
                 render_row_entries(picture, reading, r, entries.first<kColumns>(), colours);
               }},
              options.box, options.effort, workspace);
  pm_close(out);
  return !warning.empty();
}

// The streams word a failed write as one to "output"; a file's is named.
constexpr std::string_view kUnnamedWriteFailure = "error writing output: ";

bool convert(pm_input& input, const char* input_path, const char* output_path,
             const conversion_options& options, const pm_streams& standard,
             const run_policy& policy, const report_sink& report, image_workspace* workspace) {
  // Opened before the input is read, so that an output that cannot be
  // written is reported at once; a regular file appears only when complete.
  output_target output = open_output(output_path, input, input_path, options, standard, policy);
  refuse_terminal_output(*output.out, output_path);
  try {
    return write_result(input, output_path, options, *output.out, report, workspace);
  } catch (pm_exit& failure) {
    if (output.named && failure.message.starts_with(kUnnamedWriteFailure)) {
      failure.message = "error writing " + pm_quote(output_path) + ": " +
                        failure.message.substr(kUnnamedWriteFailure.size());
    }
    throw;
  }
}

}  // namespace

picture_result convert_picture(const char* input_path, const char* output_path,
                               const conversion_options& options, const pm_streams& standard,
                               const run_policy& policy, const report_sink& report,
                               image_workspace* workspace) {
  try {
    bool warned = false;
    if (input_path == nullptr) {
      warned =
          convert(*standard.in, nullptr, output_path, options, standard, policy, report, workspace);
    } else {
      const std::unique_ptr<pm_input> file = pm_openr(input_path);
      warned =
          convert(*file, input_path, output_path, options, standard, policy, report, workspace);
    }
    return warned ? picture_result::warned : picture_result::converted;
  } catch (const pm_exit& end) {
    // Reported once the streams and files of the picture are given up.
    if (!end.message.empty()) report(end.message);
  } catch (const std::bad_alloc&) {
    report("out of memory");
  }
  return picture_result::failed;
}
