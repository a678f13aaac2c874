// What the command line asks for: the options, --help and --version, the
// size of the box, the picture and the output, and the checks that no
// picture is awaited from a terminal and no image written to one.
#pragma once

#include <cstddef>
#include <string_view>

#include "converter/output_names.h"
#include "portable_map/streams.h"
#include "spectrum512/codec.h"

// The reading of the colour words that the options ask for: one of the
// two, or the default of the output format.
enum class reading_choice { by_format, st, ste };

// What the command line asks of an image (PNG, PPM or PGM) that it encodes
// into a Spectrum picture.
struct encoding_choice {
  // A picture's form was asked for, by -o's name or by --spc or --spu: the
  // input must be an image.
  bool asked;
  picture_form form;  // the compressed form unless the uncompressed one is asked for
  dither_method dither;
  fit_mode fit;
  // Options that only an image takes were given: --dither or --fill.
  bool image_options;
};

// What the command line asks of every picture it converts.
struct conversion_options {
  image_format format;
  reading_choice reading;
  bool no_clobber;
  bool strict;
  bool sync;
  // The side of the box to fit in; kColumns or more keeps the size.
  std::size_t box;
  // Options that only a Spectrum picture takes were given: --png or --size.
  bool picture_options;
  encoding_choice encoding;
};

struct request {
  conversion_options options;
  const char* input_path;   // null for standard input
  const char* output_path;  // null for standard output
};

// Takes the run's arguments apart. --help and --version print on standard
// output and end the run with status 0; a usage error ends it with status
// 1, as does a standard stream that is a terminal where a picture would be
// read or an image written.
request read_command_line(int argc, char** argv, const pm_streams& standard,
                          std::string_view program_name);

// Ends the run when `out`, where -o sends the image, is a terminal; `path`
// is the name -o gave, null for standard output.
void refuse_terminal_output(const pm_output& out, const char* path);
