/*
 * Turns the arguments into a request. ppm_init fills the local flags and value pointers through an
 * option table, then the conflicting combinations are refused, --size and --jobs are parsed as
 * clamped whole numbers, and encoding_of settles what an image would be encoded into. The run then
 * takes one of three paths: --test or --info, a batch of files, or a single picture filtered from
 * a name or standard input to a file or standard output. A standard input that is a terminal, or
 * an image bound for a terminal, ends the run before anything is read or written.
 */
#include "converter/command_line.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "converter/version.h"
#include "portable_map/options.h"
#include "portable_map/reports.h"
#include "spectrum512/picture.h"

using namespace spectrum512;

namespace {

// The smallest box a picture may be scaled down to fit: smaller thumbnails
// show nothing of a 320 × 200 picture.
constexpr std::size_t kSmallestBox = 16;
// The default box and the cap on --size; a box this wide or wider keeps a 320-pixel-wide picture
// at its size.
constexpr auto kLargestUsefulBox = static_cast<std::size_t>(kColumns);

// Shown with each usage error raised through pm_usage, and handed to ppm_init with the help text.
constexpr std::string_view kSynopsis = "[OPTION]... [spcfile]...";
// Handed to ppm_init, which prints it for --help; it is only text, so an option added to the table
// in read_command_line needs its own line here as well.
constexpr std::string_view kHelp =
    "Convert Spectrum 512 pictures of the Atari ST to PPM or PNG images of\n"
    "320x200 pixels, and PNG, PPM and PGM images to Spectrum 512 pictures. The\n"
    "input is told by its content: a compressed picture (.spc) starts with the\n"
    "bytes \"SP\"; an uncompressed one (.spu) is 51,104 bytes long, or up to 96\n"
    "bytes longer when a transfer program padded it with bytes all 0x00 or all\n"
    "0x1A; an image starts with PNG's signature, or with \"P6\" or \"P5\"\n"
    "(binary PPM and PGM).\n"
    "\n"
    "With one spcfile, it is read from spcfile, or from standard input when\n"
    "spcfile is absent or '-'. A picture's image is a raw PPM, samples 0 to 7\n"
    "(0 to 15 with --ste, 0 to 255 when --size averages them), on standard\n"
    "output unless -o is given; an image's picture is compressed unless -o's\n"
    "name ends in .spu or --spu is given. Nothing is written to a terminal.\n"
    "\n"
    "With several spcfiles, or with -d, -r or --files-from, each result is a\n"
    "file of its own, beside its input or in DIR (with -r, in DIR's copy of\n"
    "the input's folder), named as the input with .ppm (.png with --png; an\n"
    "image's: .spc, or .spu with --spu) in place of its suffix. Each file\n"
    "appears only when complete and gets its input's modification time; one\n"
    "that cannot be made is reported and the others go on. An input whose\n"
    "result would be an input, or the result of another input, is refused\n"
    "before anything is written. A summary line ends the batch.\n"
    "\n"
    "The STE, the ST's successor, added a fourth bit to each colour channel;\n"
    "a picture stores STE colours when one of its colour words sets that bit.\n"
    "PPM reads colours as the ST does unless --ste is given; PNG reads them as\n"
    "the STE does when the picture stores STE colours, as the ST otherwise. An\n"
    "image is encoded in the ST's colours unless --ste is given.\n"
    "\n"
    "      --png          write a PNG image (exact 8-bit levels) instead\n"
    "      --st           read or encode colours as the ST shows them, 3 bits a\n"
    "                     channel\n"
    "      --ste          read or encode them as the STE shows them, 4 bits\n"
    "  -o, --output FILE  write to FILE ('-': standard output); a regular file\n"
    "                     appears only when it is complete; without --png, a\n"
    "                     name ending in .png gives PNG, one ending in .ppm or\n"
    "                     .pnm PPM, one ending in .spc or .spu that form of\n"
    "                     picture, and a FILE that is no regular file\n"
    "                     (/dev/null, a FIFO) or is standard output's what\n"
    "                     standard output gets\n"
    "      --spc, --spu   encode an image into a compressed (the default) or an\n"
    "                     uncompressed picture\n"
    "      --dither METHOD  dither an encoded image with METHOD: best (the\n"
    "                     default) or none\n"
    "      --fill         fit an image of another shape than 320x200 by\n"
    "                     cropping it to cover the screen, not by black bars\n"
    "  -d, --output-dir DIR  write each file into the folder DIR\n"
    "  -r, --recursive    convert the .spc and .spu files in the folders named\n"
    "                     and in their subfolders, never following a link to a\n"
    "                     folder\n"
    "      --files-from=LIST  convert the files LIST names, one a line ('-':\n"
    "                     standard input), besides those named\n"
    "      --null         names in LIST end with a NUL byte, not a new line\n"
    "  -j, --jobs N       convert N inputs at a time (default: one for each\n"
    "                     processor the run may use)\n"
    "  -q, --quiet        show no progress and no summary\n"
    "  -v, --verbose      name each input and its output as it is done\n"
    "  -n, --no-clobber   fail, and leave it alone, when FILE exists; with\n"
    "                     several inputs, skip one whose file exists\n"
    "      --sync         flush each file and its folder to the disk before it\n"
    "                     counts as written, so that a power loss cannot leave\n"
    "                     it half made\n"
    "  -s, --size N       scale a picture's image down to fit N x N pixels (N\n"
    "                     from 16 up), averaging the pixels each one covers\n"
    "      --strict       fail on a picture that is cut short or damaged,\n"
    "                     which is otherwise converted with a warning\n"
    "  -t, --test         read every picture, report the damaged ones and\n"
    "                     write nothing\n"
    "      --info         print a line for each picture: its form, ST or STE\n"
    "                     colours, its number of colours and its warnings\n"
    "      --json         with --info, print a JSON object a line, with the\n"
    "                     keys name, form, machine, colours and warnings\n"
    "  -h, --help         print this help and exit\n"
    "      --version      print the version and exit\n"
    "  --                 end of options: what follows is a file name ('-' is\n"
    "                     still standard input; ./- names a file called -)\n"
    "\n"
    "Exit status: 0 when every input was converted cleanly (or, with -n,\n"
    "skipped; a picture that warns counts unless --strict), 1 when any input\n"
    "failed, or warned under --strict, 2 when the command line was wrong, and\n"
    "nothing was read or written.\n";

// Shared by read_command_line and refuse_terminal_output, so both terminal refusals end with the
// same advice.
constexpr std::string_view kTerminalAdvice = "redirect standard output or use -o FILE";

// The values of --dither: the encoder's own method, the default, or none.
constexpr std::string_view kBestDither = "best";
// The --dither value is compared with these two strings; any other value is a usage error, and an
// absent one keeps dither_method::best.
constexpr std::string_view kNoDither = "none";

// The value of a whole number given as `digits`, held at `largest`, which
// every larger value means too, so that no number of digits can wrap it;
// none when it is not a whole number.
std::optional<std::size_t> whole_number(std::string_view digits, std::size_t largest) {
  // An empty value, as "--size=" gives, is no number.
  if (digits.empty()) return std::nullopt;
  std::size_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Clamping at every digit keeps value at most largest, so value * 10 + 9 stays small and
    // cannot wrap. For "99999" with largest 256, the value reaches 256 after the third digit and
    // stays there. Leading zeros are accepted: "0016" is 16.
    value = std::min(value * 10 + static_cast<std::size_t>(c - '0'), largest);
  }
  return value;
}

// The side of the box that the --size value `text` names, or
// kLargestUsefulBox when the option is absent (nullptr). A larger value
// counts as kLargestUsefulBox, since the picture is never scaled up.
std::size_t box_side(const char* text, std::string_view program_name) {
  // Absent, the box is kColumns wide, which keeps the picture's size.
  if (text == nullptr) return kLargestUsefulBox;
  const std::optional<std::size_t> value = whole_number(text, kLargestUsefulBox);
  // "--size 1000" clamps to kLargestUsefulBox and passes, while "--size 8" or "--size 2x" is
  // refused. A usage error ends the run, so *value is read below only when it is set.
  if (!value || *value < kSmallestBox) {
    pm_usage(program_name, kSynopsis,
             "invalid size " + pm_quote(text) + ": use a whole number from " +
                 std::to_string(kSmallestBox) + " up");
  }
  return *value;
}

// The number of pictures at a time that the --jobs value `text` asks for,
// or 0 (one for each processor) when the option is absent. More than
// kMostJobs count as kMostJobs.
std::size_t job_count(const char* text, std::string_view program_name) {
  // 0 is kept for the absent option, meaning one job for each processor.
  if (text == nullptr) return 0;
  const std::optional<std::size_t> value = whole_number(text, kMostJobs);
  // An explicit 0 is refused because it would read as the absent option. "--jobs 1000" clamps to
  // kMostJobs, 256.
  if (!value || *value == 0) {
    pm_usage(program_name, kSynopsis,
             "invalid number of jobs " + pm_quote(text) + ": use a whole number from 1 up");
  }
  return *value;
}

// What the options and -o's name ask of an image to encode. A name ending
// in .spc or .spu, or --spc or --spu, asks for a picture of that form; a
// flag and a name that disagree end the run, as --png and a PPM name do.
encoding_choice encoding_of(bool spc, bool spu, bool png, const char* dither_text, bool fill,
                            const char* path, std::string_view program_name) {
  // The fields are asked, form, dither, fit and image_options. For -o "x.spu" with neither flag,
  // asked is set by the name and the form is uncompressed. The dither default is best; --dither
  // may change it below.
  encoding_choice choice{spc || spu || names_a_picture(path),
                         spu || names_an_uncompressed_picture(path) ? picture_form::uncompressed
                                                                    : picture_form::compressed,
                         dither_method::best, fill ? fit_mode::fill : fit_mode::contain,
                         dither_text != nullptr || fill};
  // The name is used only in messages that need spc or spu to be set, so "--spu" when neither is
  // set never appears.
  const std::string_view flag = spc ? "--spc" : "--spu";
  // A form flag together with an image name, such as --spc -o out.png, is a conflict.
  if ((spc || spu) && names_an_image(path)) {
    pm_usage_error(std::string(flag) + " and the name " + pm_quote(path) +
                   " disagree: a name ending in .png, .ppm or .pnm asks for an image");
  }
  // The second half picks out a .spc name: a picture name that is not an uncompressed one.
  if ((spc && names_an_uncompressed_picture(path)) ||
      (spu && names_a_picture(path) && !names_an_uncompressed_picture(path))) {
    pm_usage_error(std::string(flag) + " and the name " + pm_quote(path) +
                   " disagree: a name ending in .spc asks for the compressed form, .spu for the "
                   "uncompressed one");
  }
  // Once this is past, with png set, spc and spu are both clear, so choice.asked below can only
  // have come from a .spc or .spu name.
  if (png && (spc || spu)) {
    pm_usage(program_name, kSynopsis,
             "options '--png' and '" + std::string(flag) + "' cannot be used together");
  }
  if (png && choice.asked) {
    pm_usage_error("--png and the name " + pm_quote(path) +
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

// Each check ends the run on failure, so a request is returned only when every check has passed;
// the returned structure points into argv, which must outlive it.
request read_command_line(int argc, char** argv, const pm_streams& standard,
                          std::string_view program_name) {
  // Flags stay false unless their option appears; ppm_init sets them through the pointers in the
  // table.
  bool png = false;
  bool st = false;
  bool ste = false;
  bool no_clobber = false;
  bool strict = false;
  bool sync = false;
  bool spc = false;
  bool spu = false;
  bool fill = false;
  bool recursive = false;
  bool quiet = false;
  bool verbose = false;
  bool null_ended = false;
  bool test = false;
  bool info = false;
  bool json = false;
  // Value options stay null when absent; each function below treats null as "not given".
  const char* output_path = nullptr;
  const char* output_dir = nullptr;
  const char* size_text = nullptr;
  const char* dither_text = nullptr;
  const char* jobs_text = nullptr;
  const char* list = nullptr;
  // A flag entry has a bool pointer, and a value entry has a string pointer plus a description of
  // its value. The count 22 matches the entries, so an added option needs it raised.
  const std::array<pm_option, 22> options = {{
      {"png", '\0', &png, nullptr},
      {"st", '\0', &st, nullptr},
      {"ste", '\0', &ste, nullptr},
      {"output", 'o', nullptr, &output_path, "a file name"},
      {"output-dir", 'd', nullptr, &output_dir, "a folder"},
      {"recursive", 'r', &recursive, nullptr},
      {"files-from", '\0', nullptr, &list, "a file name"},
      {"null", '\0', &null_ended, nullptr},
      {"jobs", 'j', nullptr, &jobs_text, "a number"},
      {"quiet", 'q', &quiet, nullptr},
      {"verbose", 'v', &verbose, nullptr},
      {"no-clobber", 'n', &no_clobber, nullptr},
      {"size", 's', nullptr, &size_text, "a number"},
      {"strict", '\0', &strict, nullptr},
      {"sync", '\0', &sync, nullptr},
      {"spc", '\0', &spc, nullptr},
      {"spu", '\0', &spu, nullptr},
      {"dither", '\0', nullptr, &dither_text, "a method"},
      {"fill", '\0', &fill, nullptr},
      {"test", 't', &test, nullptr},
      {"info", '\0', &info, nullptr},
      {"json", '\0', &json, nullptr},
  }};
  // Printed by ppm_init for --version.
  const std::string version = std::string(kProgramName) + " " + std::string(kVersion) +
                              "\nCopyright (c) 2026 The spcconv developers; MIT License";
  // From here on, argc and argv are read as the operands alone, starting at argv[1], with the
  // options taken out.
  ppm_init(&argc, argv, *standard.out, {kProgramName, kSynopsis, kHelp, version, options});
  const auto usage = [&](std::string_view problem) { pm_usage(program_name, kSynopsis, problem); };
  const std::span<char* const> names(argv + 1, static_cast<std::size_t>(argc - 1));
  // Conflicts are checked in this order, and the first one found is the one reported.
  if (null_ended && list == nullptr) usage("option '--null' is for the names of '--files-from'");
  if (st && ste) usage("options '--st' and '--ste' cannot be used together");
  if (spc && spu) usage("options '--spc' and '--spu' cannot be used together");
  if (test && info) usage("options '--test' and '--info' cannot be used together");
  if (json && !info) usage("option '--json' is for '--info'");
  // Both flags together were refused above, so at most one of st and ste is set here.
  const reading_choice reading = st    ? reading_choice::st
                                 : ste ? reading_choice::ste
                                       : reading_choice::by_format;
  // Parsed before the mode is known, so a bad --size or --jobs is refused even under --test or
  // --info.
  const std::size_t box = box_side(size_text, program_name);
  const std::size_t jobs = job_count(jobs_text, program_name);
  // The names span views argv, so the picture list stays valid only while argv does.
  const picture_names pictures{names, list, null_ended, recursive};

  // --test and --info read their pictures through a batch request with no output folder, with
  // input_path and output_path null, whatever the number of names.
  if (test || info) {
    if (output_path != nullptr || output_dir != nullptr) {
      usage(std::string("option '") + (test ? "--test" : "--info") +
            "' writes nothing: it cannot be used with '-o' or '-d'");
    }
    // A bare "--test" with a terminal as standard input would wait for typed bytes, so it is
    // refused instead.
    if (names.empty() && list == nullptr && standard.in->is_terminal()) {
      usage("no picture named, and standard input is a terminal");
    }
    // With every choice absent, this gives the defaults: asked false, the compressed form, best
    // dithering, contain fitting, and no image options.
    const encoding_choice encoding =
        encoding_of(false, false, false, nullptr, false, nullptr, program_name);
    // Only reading, strict and box carry weight here. no_clobber and sync are false and the format
    // is fixed at PNG, since nothing is written.
    return {test   ? run_mode::test
            : json ? run_mode::info_json
                   : run_mode::info,
            {image_format::png, reading, false, strict, false, box, false, encoding},
            nullptr,
            nullptr,
            verbose,
            batch_request{pictures, nullptr, jobs, quiet, verbose}};
  }

  // One picture, or none, without -d, -r or a list is the filter it always
  // was; any other run is a batch of files.
  const bool batch = argc > 2 || output_dir != nullptr || recursive || list != nullptr;
  // -d, -r and --files-from each get a message of their own. Otherwise the batch came from several
  // names, which one -o file cannot hold.
  if (batch && output_path != nullptr) {
    if (output_dir != nullptr) usage("options '-o' and '-d' cannot be used together");
    if (recursive) usage("options '-o' and '-r' cannot be used together");
    if (list != nullptr) usage("options '-o' and '--files-from' cannot be used together");
    usage("more than one picture given for '-o': use -d DIR to convert several");
  }
  if (batch) {
    // Reached with -d or -r and no operand and no list.
    if (names.empty() && list == nullptr) {
      usage("no picture named: -d and -r convert the pictures and folders named");
    }
    for (const char* name : names) {
      // An image in a batch is named after its picture, which standard input has not.
      if (std::string_view(name) == kStandardStream) {
        // A batch names each output after its input, and "-" gives no name, so standard input is
        // refused even as one operand among several.
        usage("standard input ('-') is converted only alone, without -d, -r or --files-from");
      }
    }
    // Each image to encode becomes a picture of the form asked for.
    const encoding_choice encoding =
        encoding_of(spc, spu, png, dither_text, fill, nullptr, program_name);
    // In a batch, no -o name can ask for a form, so only --spc and --spu decide it. PNG is written
    // with png_effort::quick rather than the default smallest.
    return {run_mode::convert,
            {png ? image_format::png : image_format::ppm, reading, no_clobber, strict, sync, box,
             png || size_text != nullptr, encoding, png_effort::quick},
            nullptr,
            nullptr,
            verbose,
            batch_request{pictures, output_dir, jobs, quiet, verbose}};
  }
  // "-o -" means standard output, as no -o does.
  const bool to_standard_output =
      output_path == nullptr || std::string_view(output_path) == kStandardStream;
  const char* file_path = to_standard_output ? nullptr : output_path;
  const encoding_choice encoding =
      encoding_of(spc, spu, png, dither_text, fill, file_path, program_name);
  // When a picture form is asked for, the image format is fixed at PPM and is not taken from the
  // -o name or from standard output.
  const image_format format =
      encoding.asked ? image_format::ppm : format_of(png, file_path, standard.out->identity());
  // No operand (argc < 2) or "-" means standard input.
  const request asked{
      run_mode::convert,
      {format, reading, no_clobber, strict, sync, box, png || size_text != nullptr, encoding},
      argc < 2 || std::string_view(argv[1]) == kStandardStream ? nullptr : argv[1],
      file_path,
      verbose,
      std::nullopt};
  // Nobody types a picture: rather than wait, say how to give one.
  if (asked.input_path == nullptr && standard.in->is_terminal()) {
    // Checked only for this single-picture path; a batch has refused "-" already.
    usage("no picture named, and standard input is a terminal");
  }
  if (to_standard_output && standard.out->is_terminal()) {
    // Unlike the usage errors, this ends the run through pm_error, with status 1.
    pm_error("an image is not written to a terminal; " + std::string(kTerminalAdvice));
  }
  return asked;
}

// Used where -o names a file that turns out to be a terminal device; the message names it when a
// path is given.
void refuse_terminal_output(const pm_output& out, const char* path) {
  if (!out.is_terminal()) return;
  // With no path, the image was headed for standard output, so there is no name to quote.
  if (path == nullptr)
    pm_error("an image is not written to a terminal; " + std::string(kTerminalAdvice));
  pm_error("an image is not written to a terminal such as " + pm_quote(path) + "; " +
           std::string(kTerminalAdvice));
}
