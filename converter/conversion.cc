#include "converter/conversion.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "converter/bitmap_unpacker.h"
#include "converter/palette_reader.h"
#include "converter/scaled_output.h"
#include "converter/screen_model.h"
#include "converter/uncompressed_reader.h"
#include "converter/version.h"
#include "png_output/png_writer.h"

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
    "The STE, the ST's successor, added a fourth bit to each colour channel;\n"
    "a picture stores STE colours when one of its colour words sets that bit.\n"
    "PPM reads colours as the ST does unless --ste is given; PNG reads them as\n"
    "the STE does when the picture stores STE colours, as the ST otherwise.\n"
    "\n"
    "      --png          write a PNG image (exact 8-bit levels) instead\n"
    "      --st           read colours as the ST shows them, 3 bits a channel\n"
    "      --ste          read colours as the STE shows them, 4 bits a channel\n"
    "  -o, --output FILE  write the image to FILE, which appears only when it\n"
    "                     is complete; without --png, a name ending in .png\n"
    "                     gives PNG, one ending in .ppm or .pnm gives PPM\n"
    "  -s, --size N       scale the image down to fit N x N pixels (N from 16\n"
    "                     up), averaging the pixels each one covers\n"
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
// the name asks for PPM; without --png the name decides it.
image_format chosen_format(bool png, const char* output_path) {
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

// The compressed form after its signature: two reserved bytes, the two
// length fields, then the bitmap and palette sections in file order.
std::unique_ptr<spectrum_picture> read_compressed_picture(pm_input& input) {
  input.getc();  // two reserved bytes
  input.getc();
  spc_header header{};
  pm_readbiglong(input, &header.bitmap_size);
  pm_readbiglong(input, &header.palette_size);
  auto picture = std::make_unique<spectrum_picture>();
  unpack_bitmap(input, header.bitmap_size, *picture);
  read_line_palettes(input, *picture);
  return picture;
}

// The one place where the two forms are told apart: the compressed form
// starts with "SP"; anything else must be the uncompressed form's exact length.
std::unique_ptr<spectrum_picture> read_picture(pm_input& input) {
  // Both bytes are read before either is compared.
  const int first = input.getc();
  const int second = input.getc();
  if ((first & 0xFF) == kSignatureFirst && (second & 0xFF) == kSignatureSecond) {
    return read_compressed_picture(input);
  }
  std::array<std::uint8_t, 2> start{};
  std::size_t started = 0;
  for (const int byte : {first, second}) {
    if (byte != pm_input::kEnd) start[started++] = static_cast<std::uint8_t>(byte);
  }
  auto picture = read_uncompressed_picture(input, std::span(start).first(started));
  if (!picture) pm_error("not a Spectrum picture");
  return picture;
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
  ppm_writeppminit(out, kColumns, kRows, maxval, false);
  const pixel_row row = pm_allocrow(kColumns);
  const std::span<rgb_pixel, kColumns> pixels(row.get(), kColumns);
  for (std::size_t r = 0; r < kRows; ++r) {
    render_row(picture, reading, r, pixels);
    ppm_writeppmrow(out, row.get(), kColumns, maxval, false);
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
  std::size_t box;          // the side of the box to fit in; kColumns or more keeps the size
};

void convert(pm_input& input, const request& asked) {
  // Created before the input is read, so that an output that cannot be
  // written is reported at once; it appears only when complete.
  std::unique_ptr<pm_output> file;
  if (asked.output_path != nullptr) file = pm_openw_whole(asked.output_path);
  const std::unique_ptr<spectrum_picture> picture = read_picture(input);
  const bool incomplete = input.ended_early();
  pm_close(input);
  if (incomplete) pm_message("warning: input ends early; the picture is incomplete");

  const colour_reading reading = chosen_reading(asked.reading, asked.format, *picture);
  pm_output& out = file ? *file : pm_stdout();
  if (asked.box < kColumns) {
    write_scaled(out, asked.format == image_format::png, kColumns, kRows, max_sample(reading),
                 asked.box, [&](std::size_t r, std::span<rgb_pixel> row) {
                   render_row(*picture, reading, r, row.first<kColumns>());
                 });
  } else if (asked.format == image_format::png) {
    write_png(out, *picture, reading);
  } else {
    write_ppm(out, *picture, reading);
  }
  pm_close(out);
}

}  // namespace

int spcconv_main(int argc, char** argv, const pm_streams& standard) {
  try {
    bool png = false;
    bool st = false;
    bool ste = false;
    const char* output_path = nullptr;
    const char* size_text = nullptr;
    const std::array<pm_option, 5> options = {{{"png", '\0', &png, nullptr},
                                               {"st", '\0', &st, nullptr},
                                               {"ste", '\0', &ste, nullptr},
                                               {"output", 'o', nullptr, &output_path},
                                               {"size", 's', nullptr, &size_text}}};
    const std::string version = std::string(kProgramName) + " " + std::string(kVersion);
    ppm_init(&argc, argv, standard, {kProgramName, kSynopsis, kHelp, version, options});
    if (argc > 2) pm_usage(kSynopsis);
    if (st && ste) pm_usage(kSynopsis);
    const image_format format = chosen_format(png, output_path);
    const request asked{format,
                        st    ? reading_choice::st
                        : ste ? reading_choice::ste
                              : reading_choice::by_format,
                        output_path, box_side(size_text, kColumns, kSynopsis)};
    // "-" names standard input, as it does for other filters, even after "--".
    if (argc == 2 && std::string_view(argv[1]) != "-") {
      pm_input file = pm_openr(argv[1]);
      convert(file, asked);
    } else {
      convert(pm_stdin(), asked);
    }
    return 0;
  } catch (const pm_exit& end) {
    return end.status;
  }
}
