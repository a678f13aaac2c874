// The image format that the command line asks for, from --png and the name
// given to -o, and the names of a batch's images.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "portable_map/streams.h"
#include "spectrum512/codec.h"

enum class image_format { ppm, png };

// How hard the PNG writer works for a small file: a single picture gets
// every trial of its table, a batch one quick setting.
enum class png_effort { smallest, quick };

// --png decides it whatever the output file's name (a file manager's
// thumbnail name may have no suffix), unless the name asks for PPM; without
// --png the name decides it: .png gives PNG, .ppm or .pnm PPM, in any case.
// A null path is standard output, which takes either; so does a name that
// is no regular file's (/dev/stdout, /dev/null, a FIFO), PPM unless --png.
// So is a name of the file that standard output holds open
// (`standard_output`): `spcconv -o log x.spc >> log` appends to it. A
// file's name that tells no format, or disagrees with --png, is a usage
// error.
image_format format_of(bool png, const char* output_path,
                       std::optional<pm_file_identity> standard_output = std::nullopt);

// Whether a name ends in .spc or .spu, in any case: the name of a Spectrum
// picture to encode into, and which form.
bool names_a_picture(const char* output_path);
bool names_an_uncompressed_picture(const char* output_path);

// Whether a name ends in .png, .ppm or .pnm, in any case.
bool names_an_image(const char* output_path);
// The suffix of an image in `format`: ".ppm" or ".png".
std::string_view image_suffix(image_format format);

// The suffixes of the two forms' files.
inline constexpr std::string_view kCompressedSuffix = ".spc";
inline constexpr std::string_view kUncompressedSuffix = ".spu";
std::string_view picture_suffix(spectrum512::picture_form form);

// Whether a file's name ends in .spc or .spu, in any case: what a walk of
// a folder takes for a picture.
bool has_picture_suffix(std::string_view name);

// Whether a file's name ends in .png, .ppm, .pgm or .pnm, in any case: an
// image, which a batch names a picture after.
bool has_image_suffix(std::string_view name);

// The name of the image of the picture at `picture_path`: its last
// component with `suffix` in place of the picture's own (the part from its
// last dot, unless that dot starts the name; a name without one gets the
// suffix added), beside the picture or, when `folder` is not null, in it.
std::string image_name_for(std::string_view picture_path, std::string_view suffix,
                           const char* folder);

// Where a name is as a file system that does not tell case apart (FAT,
// exFAT, macOS's) sees it: its folder, by device and inode when it exists,
// and its last component with ASCII letters folded to lower case. Two names
// of one place are one file there.
std::string place_of(std::string_view path);
