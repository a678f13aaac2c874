// The image format that the command line asks for, from --png and the name
// given to -o.
#pragma once

enum class image_format { ppm, png };

// --png decides it whatever the output file's name (a file manager's
// thumbnail name may have no suffix), unless the name asks for PPM; without
// --png the name decides it: .png gives PNG, .ppm or .pnm PPM, in any case.
// A null path is standard output, which takes either; so does a name that
// is no regular file's (/dev/stdout, /dev/null, a FIFO), PPM unless --png.
// A file's name that tells no format, or disagrees with --png, ends the run.
image_format format_of(bool png, const char* output_path);

// Whether a name ends in .spc or .spu, in any case: the name of a Spectrum
// picture to encode into, and which form.
bool names_a_picture(const char* output_path);
bool names_an_uncompressed_picture(const char* output_path);

// Whether a name ends in .png, .ppm or .pnm, in any case.
bool names_an_image(const char* output_path);
