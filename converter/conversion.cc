#include "converter/conversion.h"

#include <string_view>

#include "converter/bitmap_unpacker.h"
#include "converter/palette_reader.h"
#include "converter/screen_model.h"

spc_header picture_header;

namespace {

constexpr int kSignatureFirst = 0x53;   // 'S'
constexpr int kSignatureSecond = 0x50;  // 'P'

void read_header(pm_input& input) {
  // Both bytes are read before either is compared.
  const int first = input.getc();
  const int second = input.getc();
  if ((first & 0xFF) != kSignatureFirst || (second & 0xFF) != kSignatureSecond) {
    pm_error("not a Spectrum picture");
  }
  input.getc();  // two reserved bytes
  input.getc();
  pm_readbiglong(input, &picture_header.bitmap_size);
  pm_readbiglong(input, &picture_header.palette_size);
}

void convert_picture(pm_input& input) {
  read_header(input);
  unpack_bitmap(input);
  read_line_palettes(input);
  const bool incomplete = input.ended_early();
  pm_close(input);
  if (incomplete) pm_message("warning: input ends early; the picture is incomplete");

  pm_output& out = pm_stdout();
  ppm_writeppminit(out, kColumns, kRows, kMaxSample, false);
  const pixel_row row = pm_allocrow(kColumns);
  const std::span<rgb_pixel, kColumns> pixels(row.get(), kColumns);
  for (std::size_t r = 0; r < kRows; ++r) {
    render_row(r, pixels);
    ppm_writeppmrow(out, row.get(), kColumns, kMaxSample, false);
  }
  pm_close(out);
}

}  // namespace

int spcconv_main(int argc, char** argv, const pm_streams& standard) {
  try {
    // unpack_bitmap and read_line_palettes write every entry of the picture
    // tables, so they need no reset here.
    picture_header = spc_header{};
    ppm_init(&argc, argv, standard);
    if (argc > 2) pm_usage("[spcfile]");
    // "-" names standard input, as it does for other filters.
    if (argc == 2 && std::string_view(argv[1]) != "-") {
      pm_input file = pm_openr(argv[1]);
      convert_picture(file);
    } else {
      convert_picture(pm_stdin());
    }
    return 0;
  } catch (const pm_exit& end) {
    return end.status;
  }
}
