#include "converter/conversion.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "converter/bitmap_unpacker.h"
#include "converter/palette_reader.h"
#include "converter/screen_model.h"
#include "converter/uncompressed_reader.h"
#include "converter/version.h"
#include "png_output/png_writer.h"
#include "portable_map/options.h"
#include "portable_map/output_file.h"
#include "portable_map/ppm.h"
#include "portable_map/reports.h"

spc_header picture_header;

namespace {

constexpr int kSignatureFirst = 0x53;   // 'S'
constexpr int kSignatureSecond = 0x50;  // 'P'

constexpr std::string_view kSynopsis = "[spcfile]";
constexpr std::string_view kHelp =
    "Convert a Spectrum 512 picture of the Atari ST to a PPM or PNG image of\n"
    "320x200 pixels. Both of its forms are read, told apart by their content:\n"
    "a compressed picture (.spc) starts with the bytes \"SP\"; an uncompressed\n"
    "one (.spu) is exactly 51,104 bytes long. The picture is read from SPCFILE,\n"
    "or from standard input when SPCFILE is absent or '-'. The image is a raw\n"
    "PPM with samples from 0 to 7, on standard output unless -o is given.\n"
    "\n"
    "      --png          write a PNG image (exact 8-bit levels) instead\n"
    "  -o, --output FILE  write the image to FILE, which appears only when it\n"
    "                     is complete; a name ending in .png gives PNG, one\n"
    "                     ending in .ppm or .pnm gives PPM\n"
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

// The format the options ask for: an output file's name decides it, and
// --png must agree with that name.
image_format chosen_format(bool png, const char* output_path) {
  if (output_path == nullptr) return png ? image_format::png : image_format::ppm;
  const std::string_view name(output_path);
  if (ends_with_ignoring_case(name, ".png")) return image_format::png;
  if (!png && (ends_with_ignoring_case(name, ".ppm") || ends_with_ignoring_case(name, ".pnm"))) {
    return image_format::ppm;
  }
  pm_error("cannot tell the image format of " + pm_quote(name) +
           ": use a name ending in .png or .ppm");
}

// The compressed form after its signature: two reserved bytes, the two
// length fields, then the bitmap and palette sections in file order.
void read_compressed_picture(pm_input& input) {
  input.getc();  // two reserved bytes
  input.getc();
  pm_readbiglong(input, &picture_header.bitmap_size);
  pm_readbiglong(input, &picture_header.palette_size);
  unpack_bitmap(input);
  read_line_palettes(input);
}

// The one place where the two forms are told apart: the compressed form
// starts with "SP"; anything else must be the uncompressed form's exact length.
void read_picture(pm_input& input) {
  // Both bytes are read before either is compared.
  const int first = input.getc();
  const int second = input.getc();
  if ((first & 0xFF) == kSignatureFirst && (second & 0xFF) == kSignatureSecond) {
    read_compressed_picture(input);
    return;
  }
  std::array<std::uint8_t, 2> start{};
  std::size_t started = 0;
  for (const int byte : {first, second}) {
    if (byte != pm_input::kEnd) start[started++] = static_cast<std::uint8_t>(byte);
  }
  if (!read_uncompressed_picture(input, std::span(start).first(started))) {
    pm_error("not a Spectrum picture");
  }
}

void write_ppm(pm_output& out) {
  ppm_writeppminit(out, kColumns, kRows, kMaxSample);
  const pixel_row row = pm_allocrow(kColumns);
  const std::span<rgb_pixel, kColumns> pixels(row.get(), kColumns);
  for (std::size_t r = 0; r < kRows; ++r) {
    render_row(r, pixels);
    ppm_writeppmrow(out, row.get(), kColumns, kMaxSample);
  }
}

void write_png(pm_output& out) {
  png_write_rows(out, kColumns, kRows, kMaxSample, [](std::size_t r, std::span<rgb_pixel> row) {
    render_row(r, row.first<kColumns>());  // the writer's rows are kColumns long
  });
}

// Warnings go to the run's standard error under `program_name`.
void convert(pm_input& input, const pm_streams& standard, std::string_view program_name,
             image_format format, const char* output_path) {
  // Created before the input is read, so that an output that cannot be
  // written is reported at once; it appears only when complete.
  std::unique_ptr<pm_output> file;
  if (output_path != nullptr) file = pm_openw_whole(output_path);
  read_picture(input);
  const bool incomplete = input.ended_early();
  pm_close(input);
  if (incomplete) {
    pm_message(*standard.err, program_name, "warning: input ends early; the picture is incomplete");
  }

  pm_output& out = file ? *file : *standard.out;
  if (format == image_format::png) {
    write_png(out);
  } else {
    write_ppm(out);
  }
  pm_close(out);
}

}  // namespace

int spcconv_main(int argc, char** argv, const pm_streams& standard) {
  const std::string program_name = pm_program_name(argc, argv, kProgramName);
  try {
    reset_picture_tables();
    picture_header = spc_header{};
    bool png = false;
    const char* output_path = nullptr;
    const std::array<pm_option, 2> options = {
        {{"png", '\0', &png, nullptr}, {"output", 'o', nullptr, &output_path}}};
    const std::string version = std::string(kProgramName) + " " + std::string(kVersion);
    ppm_init(&argc, argv, *standard.out, {kProgramName, kSynopsis, kHelp, version, options});
    if (argc > 2) pm_usage(program_name, kSynopsis);
    const image_format format = chosen_format(png, output_path);
    // "-" names standard input, as it does for other filters, even after "--".
    if (argc == 2 && std::string_view(argv[1]) != "-") {
      pm_input file = pm_openr(argv[1]);
      convert(file, standard, program_name, format, output_path);
    } else {
      convert(*standard.in, standard, program_name, format, output_path);
    }
    return 0;
  } catch (const pm_exit& end) {
    // Every report that ends a run is written here, once the streams and
    // files of the run are given up.
    if (!end.message.empty()) pm_message(*standard.err, program_name, end.message);
    return end.status;
  }
}
