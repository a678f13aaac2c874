// What the command line asks for: the options, --help and --version, the
// size of the box, the pictures and the output, and the checks that no
// picture is awaited from a terminal and no image written to one.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "converter/output_names.h"
#include "portable_map/streams.h"
#include "spectrum512/codec.h"

// The name that stands for a standard stream: as the picture, standard
// input; as -o's file, standard output, as for other filters.
inline constexpr std::string_view kStandardStream = "-";

// The reading of the colour words that the options ask for: one of the
// two, or the default of the output format.
enum class reading_choice { by_format, st, ste };

// What the command line asks of an image (PNG, PPM or PGM) that it encodes
// into a Spectrum picture.
struct encoding_choice {
  // A picture's form was asked for, by -o's name or by --spc or --spu: the
  // input must be an image.
  bool asked;
  spectrum512::picture_form form;  // the compressed form unless the uncompressed one is asked for
  spectrum512::dither_method dither;
  spectrum512::fit_mode fit;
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
  png_effort effort = png_effort::smallest;
  // Refuse an output that is no regular file (a FIFO, a device): a batch's.
  bool regular_files_only = false;
};

// The most pictures a batch converts at a time: each has at most one
// unfinished output, and the output files watch that many at once.
inline constexpr std::size_t kMostJobs = 256;

// The pictures a run is given: those named, those a list names, and with
// -r those in the folders among them.
struct picture_names {
  // The pictures and folders named, in their order.
  std::span<char* const> names;
  // --files-from: a file of names, one a line (NUL-ended with --null), "-"
  // for standard input; null for none.
  const char* list;
  bool null_ended;
  bool recursive;
};

// A batch: several pictures, or any number with -d, -r or --files-from,
// each image a file of its own.
struct batch_request {
  picture_names pictures;
  // Null: each image beside its picture. With -r, each walked picture's
  // image goes to DIR's copy of the picture's folder below the folder named.
  const char* output_dir;
  // How many pictures at a time, 1 to kMostJobs; 0: one for each processor
  // the process may use.
  std::size_t jobs;
  bool quiet;
  bool verbose;  // a line a picture: its input and output
};

// What a run does with its pictures: converts them, or only reads them.
enum class run_mode {
  convert,
  test,       // --test: every picture read, the damaged ones reported, nothing written
  info,       // --info: a line a picture about it
  info_json,  // --info --json: a JSON object a line
};

struct request {
  run_mode mode;
  conversion_options options;
  const char* input_path;   // null for standard input
  const char* output_path;  // null for standard output
  bool verbose;
  // Set for a batch, and for --test and --info, in which input_path and
  // output_path are null (--test and --info take standard input for a name
  // of "-", and when none is given).
  std::optional<batch_request> batch;
};

// Takes the run's arguments apart. --help and --version print on standard
// output and end the run with status 0; a usage error ends it with status
// 2, before anything is read or written; a standard stream that is a
// terminal where an image would be written ends it with status 1.
request read_command_line(int argc, char** argv, const pm_streams& standard,
                          std::string_view program_name);

// Ends the run when `out`, where -o sends the image, is a terminal; `path`
// is the name -o gave, null for standard output.
void refuse_terminal_output(const pm_output& out, const char* path);
