#include "converter/command_line.h"

#include <algorithm>
#include <array>
#include <string>

#include "converter/version.h"
#include "portable_map/options.h"
#include "portable_map/reports.h"
#include "spectrum512/picture.h"

namespace {

// As the picture or as -o's file, "-" is a standard stream, as for other filters.
constexpr std::string_view kStandardStream = "-";

// The smallest box a picture may be scaled down to fit: smaller thumbnails
// show nothing of a 320 × 200 picture.
constexpr std::size_t kSmallestBox = 16;
constexpr auto kLargestUsefulBox = static_cast<std::size_t>(kColumns);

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
    "      --sync         flush FILE and its folder to the disk before the run\n"
    "                     ends, so that a power loss cannot leave it half made\n"
    "  -s, --size N       scale the image down to fit N x N pixels (N from 16\n"
    "                     up), averaging the pixels each one covers\n"
    "      --strict       fail on a picture that is cut short or damaged,\n"
    "                     which is otherwise converted with a warning\n"
    "  -h, --help         print this help and exit\n"
    "      --version      print the version and exit\n"
    "  --                 end of options: what follows is a file name ('-' is\n"
    "                     still standard input; ./- names a file called -)\n";

constexpr std::string_view kTerminalAdvice = "redirect standard output or use -o FILE";

// The values of --dither: the encoder's own method, the default, or none.
constexpr std::string_view kBestDither = "best";
constexpr std::string_view kNoDither = "none";

// The side of the box that the --size value `text` names, or
// kLargestUsefulBox when the option is absent (nullptr). A larger value
// counts as kLargestUsefulBox, since the picture is never scaled up.
std::size_t box_side(const char* text, std::string_view program_name) {
  if (text == nullptr) return kLargestUsefulBox;
  const std::string_view digits(text);
  bool whole = !digits.empty();
  std::size_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      whole = false;
      break;
    }
    // Held at kLargestUsefulBox, which every larger value means too, so
    // that no number of digits can wrap it.
    value = std::min(value * 10 + static_cast<std::size_t>(c - '0'), kLargestUsefulBox);
  }
  if (!whole || value < kSmallestBox) {
    pm_usage(program_name, kSynopsis,
             "invalid size " + pm_quote(digits) + ": use a whole number from " +
                 std::to_string(kSmallestBox) + " up");
  }
  return value;
}

// What the options and -o's name ask of an image to encode. A name ending
// in .spc or .spu, or --spc or --spu, asks for a picture of that form; a
// flag and a name that disagree end the run, as --png and a PPM name do.
encoding_choice encoding_of(bool spc, bool spu, bool png, const char* dither_text, bool fill,
                            const char* path, std::string_view program_name) {
  encoding_choice choice{spc || spu || names_a_picture(path),
                         spu || names_an_uncompressed_picture(path) ? picture_form::uncompressed
                                                                    : picture_form::compressed,
                         dither_method::best, fill ? fit_mode::fill : fit_mode::contain,
                         dither_text != nullptr || fill};
  const std::string_view flag = spc ? "--spc" : "--spu";
  if ((spc || spu) && names_an_image(path)) {
    pm_error(std::string(flag) + " and the name " + pm_quote(path) +
             " disagree: a name ending in .png, .ppm or .pnm asks for an image");
  }
  if ((spc && names_an_uncompressed_picture(path)) ||
      (spu && names_a_picture(path) && !names_an_uncompressed_picture(path))) {
    pm_error(std::string(flag) + " and the name " + pm_quote(path) +
             " disagree: a name ending in .spc asks for the compressed form, .spu for the "
             "uncompressed one");
  }
  if (png && (spc || spu)) {
    pm_usage(program_name, kSynopsis,
             "options '--png' and '" + std::string(flag) + "' cannot be used together");
  }
  if (png && choice.asked) {
    pm_error("--png and the name " + pm_quote(path) +
             " disagree: a name ending in .spc or .spu asks for a Spectrum picture");
  }
  if (dither_text != nullptr) {
    const std::string_view method(dither_text);
    if (method == kNoDither) {
      choice.dither = dither_method::none;
    } else if (method != kBestDither) {
      pm_usage(program_name, kSynopsis,
               "invalid dither method " + pm_quote(method) + ": use " + std::string(kBestDither) +
                   " or " + std::string(kNoDither));
    }
  }
  return choice;
}

}  // namespace

request read_command_line(int argc, char** argv, const pm_streams& standard,
                          std::string_view program_name) {
  bool png = false;
  bool st = false;
  bool ste = false;
  bool no_clobber = false;
  bool strict = false;
  bool sync = false;
  bool spc = false;
  bool spu = false;
  bool fill = false;
  const char* output_path = nullptr;
  const char* size_text = nullptr;
  const char* dither_text = nullptr;
  const std::array<pm_option, 12> options = {{
      {"png", '\0', &png, nullptr},
      {"st", '\0', &st, nullptr},
      {"ste", '\0', &ste, nullptr},
      {"output", 'o', nullptr, &output_path, "a file name"},
      {"no-clobber", 'n', &no_clobber, nullptr},
      {"size", 's', nullptr, &size_text, "a number"},
      {"strict", '\0', &strict, nullptr},
      {"sync", '\0', &sync, nullptr},
      {"spc", '\0', &spc, nullptr},
      {"spu", '\0', &spu, nullptr},
      {"dither", '\0', nullptr, &dither_text, "a method"},
      {"fill", '\0', &fill, nullptr},
  }};
  const std::string version = std::string(kProgramName) + " " + std::string(kVersion) +
                              "\nCopyright (c) 2026 The spcconv developers; MIT License";
  ppm_init(&argc, argv, *standard.out, {kProgramName, kSynopsis, kHelp, version, options});
  if (argc > 2) pm_usage(program_name, kSynopsis, "more than one picture given");
  if (st && ste) {
    pm_usage(program_name, kSynopsis, "options '--st' and '--ste' cannot be used together");
  }
  if (spc && spu) {
    pm_usage(program_name, kSynopsis, "options '--spc' and '--spu' cannot be used together");
  }
  const bool to_standard_output =
      output_path == nullptr || std::string_view(output_path) == kStandardStream;
  const char* file_path = to_standard_output ? nullptr : output_path;
  const encoding_choice encoding =
      encoding_of(spc, spu, png, dither_text, fill, file_path, program_name);
  const request asked{{encoding.asked ? image_format::ppm : format_of(png, file_path),
                       st    ? reading_choice::st
                       : ste ? reading_choice::ste
                             : reading_choice::by_format,
                       no_clobber, strict, sync, box_side(size_text, program_name),
                       png || size_text != nullptr, encoding},
                      argc < 2 || std::string_view(argv[1]) == kStandardStream ? nullptr : argv[1],
                      file_path};
  // Nobody types a picture: rather than wait, say how to give one.
  if (asked.input_path == nullptr && standard.in->is_terminal()) {
    pm_usage(program_name, kSynopsis, "no picture named, and standard input is a terminal");
  }
  if (to_standard_output && standard.out->is_terminal()) {
    pm_error("an image is not written to a terminal; " + std::string(kTerminalAdvice));
  }
  return asked;
}

void refuse_terminal_output(const pm_output& out, const char* path) {
  if (!out.is_terminal()) return;
  if (path == nullptr)
    pm_error("an image is not written to a terminal; " + std::string(kTerminalAdvice));
  pm_error("an image is not written to a terminal such as " + pm_quote(path) + "; " +
           std::string(kTerminalAdvice));
}
