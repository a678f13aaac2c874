#include "converter/conversion.h"

#include <array>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "converter/compressed_reader.h"
#include "converter/scaled_output.h"
#include "converter/screen_model.h"
#include "converter/uncompressed_reader.h"
#include "converter/version.h"
#include "png_output/png_writer.h"
#include "portable_map/options.h"
#include "portable_map/output_file.h"
#include "portable_map/ppm.h"
#include "portable_map/reports.h"

namespace {

constexpr int kSignatureFirst = 0x53;   // 'S'
constexpr int kSignatureSecond = 0x50;  // 'P'
// As the picture or as -o's file, "-" is a standard stream, as for other filters.
constexpr std::string_view kStandardStream = "-";

constexpr std::string_view kSynopsis = "[OPTION]... [spcfile]";
constexpr std::string_view kHelp =
    "Convert a Spectrum 512 picture of the Atari ST to a PPM or PNG image of\n"
    "320x200 pixels. Both of its forms are read, told apart by their content:\n"
    "a compressed picture (.spc) starts with the bytes \"SP\"; an uncompressed\n"
    "one (.spu) is exactly 51,104 bytes long. The picture is read from SPCFILE,\n"
    "or from standard input when SPCFILE is absent or '-'. The image is a raw\n"
    "PPM, samples 0 to 7 (0 to 15 with --ste, 0 to 255 when --size averages\n"
    "them), on standard output unless -o is given; it is never written to a\n"
    "terminal.\n"
    "\n"
    "The STE, the ST's successor, added a fourth bit to each colour channel;\n"
    "a picture stores STE colours when one of its colour words sets that bit.\n"
    "PPM reads colours as the ST does unless --ste is given; PNG reads them as\n"
    "the STE does when the picture stores STE colours, as the ST otherwise.\n"
    "\n"
    "      --png          write a PNG image (exact 8-bit levels) instead\n"
    "      --st           read colours as the ST shows them, 3 bits a channel\n"
    "      --ste          read colours as the STE shows them, 4 bits a channel\n"
    "  -o, --output FILE  write the image to FILE ('-': standard output); a\n"
    "                     regular file appears only when it is complete;\n"
    "                     without --png, a name ending in .png gives PNG, one\n"
    "                     ending in .ppm or .pnm gives PPM\n"
    "  -n, --no-clobber   fail, and leave it alone, when FILE exists\n"
    "  -s, --size N       scale the image down to fit N x N pixels (N from 16\n"
    "                     up), averaging the pixels each one covers\n"
    "      --strict       fail on a picture that is cut short or damaged,\n"
    "                     which is otherwise converted with a warning\n"
    "  -h, --help         print this help and exit\n"
    "      --version      print the version and exit\n"
    "  --                 end of options: what follows is a file name ('-' is\n"
    "                     still standard input; ./- names a file called -)\n";

enum class image_format { ppm, png };

bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const std::string_view end = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
    if (c != suffix[i]) return false;
  }
  return true;
}

// The format the options ask for: --png decides it whatever the output
// file's name (a file manager's thumbnail name may have no suffix), unless
// the name asks for PPM; without --png the name decides it. A null path is
// standard output.
image_format format_of(bool png, const char* output_path) {
  if (output_path == nullptr) return png ? image_format::png : image_format::ppm;
  const std::string_view name(output_path);
  const bool ppm_name =
      ends_with_ignoring_case(name, ".ppm") || ends_with_ignoring_case(name, ".pnm");
  if (png && ppm_name) {
    pm_error("--png and the name " + pm_quote(name) +
             " disagree: a name ending in .ppm or .pnm asks for PPM");
  }
  if (png || ends_with_ignoring_case(name, ".png")) return image_format::png;
  if (ppm_name) return image_format::ppm;
  pm_error("cannot tell the image format of " + pm_quote(name) +
           ": use a name ending in .png or .ppm");
}

// What the options ask of the colour words: a reading, or the default of the
// output format.
enum class reading_choice { by_format, st, ste };

struct read_result {
  std::unique_ptr<spectrum_picture> picture;
  // The one warning the picture calls for, without "warning: "; empty for none.
  std::string warning;
};

// The one place where the two forms are told apart: the compressed form
// starts with "SP"; anything else must be the uncompressed form's exact length.
read_result read_picture(pm_input& input) {
  // Both bytes are read before either is compared.
  const int first = input.getc();
  const int second = input.getc();
  read_result result;
  bool bitmap_matches_header = true;
  if ((first & 0xFF) == kSignatureFirst && (second & 0xFF) == kSignatureSecond) {
    compressed_picture compressed = read_compressed_picture(input);
    result.picture = std::move(compressed.picture);
    bitmap_matches_header = compressed.bitmap_matches_header;
  } else {
    std::array<std::uint8_t, 2> start{};
    std::size_t started = 0;
    for (const int byte : {first, second}) {
      if (byte != pm_input::kEnd) start[started++] = static_cast<std::uint8_t>(byte);
    }
    result.picture = read_uncompressed_picture(input, std::span(start).first(started));
    if (!result.picture) pm_error(input.name() + ": not a Spectrum picture");
  }
  // An input cut short rarely unpacks as its header says; that it ended is
  // what the user needs to know.
  if (input.ended_early()) {
    result.warning = input.name() + " ends early; the picture is incomplete";
  } else if (!bitmap_matches_header) {
    result.warning = input.name() +
                     ": its bitmap does not match its header; the picture may be damaged or "
                     "of another kind";
  }
  return result;
}

// PPM keeps the ST's levels that scripts rely on unless asked; PNG shows the
// picture as it was made to be seen.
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
  return format == image_format::png && stores_ste_colours(picture) ? colour_reading::ste
                                                                    : colour_reading::st;
}

void write_ppm(pm_output& out, const spectrum_picture& picture, colour_reading reading) {
  const std::uint32_t maxval = max_sample(reading);
  ppm_writeppminit(out, kColumns, kRows, maxval);
  const pixel_row row = pm_allocrow(kColumns);
  const std::span<rgb_pixel, kColumns> pixels(row.get(), kColumns);
  for (std::size_t r = 0; r < kRows; ++r) {
    render_row(picture, reading, r, pixels);
    ppm_writeppmrow(out, row.get(), kColumns, maxval);
  }
}

void write_png(pm_output& out, const spectrum_picture& picture, colour_reading reading) {
  std::string file;
  try {
    file = png_encode(kColumns, kRows, max_sample(reading),
                      [&](std::size_t r, std::span<rgb_pixel> row) {
                        // The writer's rows are kColumns long.
                        render_row(picture, reading, r, row.first<kColumns>());
                      });
  } catch (const png_write_error& failure) {
    pm_error(failure.what());
  }
  out.write(file);
}

// What the command line asks for.
struct request {
  image_format format;
  reading_choice reading;
  const char* output_path;  // null for standard output
  bool no_clobber;
  bool strict;
  std::size_t box;  // the side of the box to fit in; kColumns or more keeps the size
};

constexpr std::string_view kTerminalAdvice = "redirect standard output or use -o FILE";

void convert(pm_input& input, const pm_streams& standard, std::string_view program_name,
             const request& asked) {
  // Opened before the input is read, so that an output that cannot be
  // written is reported at once; a regular file appears only when complete.
  std::unique_ptr<pm_output> file;
  if (asked.output_path != nullptr) {
    file = pm_openw_whole(asked.output_path, asked.no_clobber);
    if (file->is_terminal()) {
      pm_error("an image is not written to a terminal such as " + pm_quote(asked.output_path) +
               "; " + std::string(kTerminalAdvice));
    }
  }
  const read_result read = read_picture(input);
  pm_close(input);
  if (!read.warning.empty()) {
    if (asked.strict) pm_error(read.warning);
    pm_message(*standard.err, program_name, "warning: " + read.warning);
  }

  const spectrum_picture& picture = *read.picture;
  const colour_reading reading = chosen_reading(asked.reading, asked.format, picture);
  pm_output& out = file ? *file : *standard.out;
  if (asked.box < kColumns) {
    write_scaled(out, asked.format == image_format::png, kColumns, kRows, max_sample(reading),
                 asked.box, [&](std::size_t r, std::span<rgb_pixel> row) {
                   render_row(picture, reading, r, row.first<kColumns>());
                 });
  } else if (asked.format == image_format::png) {
    write_png(out, picture, reading);
  } else {
    write_ppm(out, picture, reading);
  }
  pm_close(out);
}

void run(int argc, char** argv, const pm_streams& standard, std::string_view program_name) {
  bool png = false;
  bool st = false;
  bool ste = false;
  bool no_clobber = false;
  bool strict = false;
  const char* output_path = nullptr;
  const char* size_text = nullptr;
  const std::array<pm_option, 7> options = {{
      {"png", '\0', &png, nullptr},
      {"st", '\0', &st, nullptr},
      {"ste", '\0', &ste, nullptr},
      {"output", 'o', nullptr, &output_path, "a file name"},
      {"no-clobber", 'n', &no_clobber, nullptr},
      {"size", 's', nullptr, &size_text, "a number"},
      {"strict", '\0', &strict, nullptr},
  }};
  const std::string version = std::string(kProgramName) + " " + std::string(kVersion) +
                              "\nCopyright (c) 2026 The spcconv developers; MIT License";
  ppm_init(&argc, argv, *standard.out, {kProgramName, kSynopsis, kHelp, version, options});
  if (argc > 2) pm_usage(program_name, kSynopsis, "more than one picture given");
  if (st && ste) {
    pm_usage(program_name, kSynopsis, "options '--st' and '--ste' cannot be used together");
  }
  const bool to_standard_output =
      output_path == nullptr || std::string_view(output_path) == kStandardStream;
  const char* file_path = to_standard_output ? nullptr : output_path;
  const request asked{format_of(png, file_path),
                      st    ? reading_choice::st
                      : ste ? reading_choice::ste
                            : reading_choice::by_format,
                      file_path,
                      no_clobber,
                      strict,
                      box_side(size_text, kColumns, program_name, kSynopsis)};
  // Nobody types a picture: rather than wait, say how to give one.
  const bool from_standard_input = argc < 2 || std::string_view(argv[1]) == kStandardStream;
  if (from_standard_input && standard.in->is_terminal()) {
    pm_usage(program_name, kSynopsis, "no picture named, and standard input is a terminal");
  }
  if (to_standard_output && standard.out->is_terminal()) {
    pm_error("an image is not written to a terminal; " + std::string(kTerminalAdvice));
  }
  if (from_standard_input) {
    convert(*standard.in, standard, program_name, asked);
  } else {
    pm_input file = pm_openr(argv[1]);
    convert(file, standard, program_name, asked);
  }
}

}  // namespace

int spcconv_main(int argc, char** argv, const pm_streams& standard) {
  // Made first, so that every report below can name the program; without
  // memory for it, reports use the product's name.
  std::string program_name;
  const auto report = [&](std::string_view message) {
    pm_message(*standard.err, program_name.empty() ? kProgramName : program_name, message);
  };
  try {
    program_name = pm_program_name(argc, argv, kProgramName);
    run(argc, argv, standard, program_name);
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
