/*
 * Works out the output image format from --png and the name given to -o, and builds the names a
 * batch writes to. Suffix tests fold only the name's ASCII capitals, so the suffixes they are
 * compared with must be lower case. format_of either returns a format or ends with a usage error.
 * image_name_for works on the path text alone, while place_of also asks the file system for the
 * folder's identity.
 */
#include "converter/output_names.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "portable_map/output_file.h"
#include "portable_map/paths.h"
#include "portable_map/reports.h"

using namespace spectrum512;

namespace {

char folded(char c) {
  // Only A to Z are folded; every other byte, UTF-8 included, is compared as it is.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const std::string_view end = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    // Only the name side is folded, so ".PNG" matches ".png", but a suffix given in capitals would
    // never match.
    if (folded(end[i]) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

image_format format_of(bool png, const char* output_path,
                       std::optional<pm_file_identity> standard_output) {
  // Standard output gives PNG only with --png.
  if (output_path == nullptr) return png ? image_format::png : image_format::ppm;
  const std::string_view name(output_path);
  const bool ppm_name =
      ends_with_ignoring_case(name, ".ppm") || ends_with_ignoring_case(name, ".pnm");
  if (png && ppm_name) {
    pm_usage_error("--png and the name " + pm_quote(name) +
                   " disagree: a name ending in .ppm or .pnm asks for PPM");
  }
  // Without --png, "out.PNG" gives PNG and "out.Ppm" gives PPM.
  if (png || ends_with_ignoring_case(name, ".png")) return image_format::png;
  if (ppm_name) return image_format::ppm;
  // A name that is no file's (standard output by a name of its own, a
  // device, a FIFO), or of the file standard output holds open, takes what
  // standard output takes.
  struct stat target {};
  // Reached only without --png, so each case here gives PPM: /dev/null exists but is not a regular
  // file, and `-o log` while standard output appends to log matches by identity.
  if (pm_standard_descriptor_named(output_path) ||
      (stat(output_path, &target) == 0 &&
       (!S_ISREG(target.st_mode) || pm_identity_of(target) == standard_output))) {
    return image_format::ppm;
  }
  // What is left is an existing regular file, or a name that does not exist yet, with no known
  // suffix.
  pm_usage_error("cannot tell the image format of " + pm_quote(name) +
                 ": use a name ending in .png or .ppm");
}

bool names_a_picture(const char* output_path) {
  return output_path != nullptr && has_picture_suffix(output_path);
}

bool names_an_uncompressed_picture(const char* output_path) {
  // Only the .spu suffix marks the uncompressed form; .spc and every other name give false.
  return output_path != nullptr && ends_with_ignoring_case(output_path, kUncompressedSuffix);
}

bool names_an_image(const char* output_path) {
  // .pgm is not among these suffixes, though has_image_suffix accepts it as an input.
  return output_path != nullptr && (ends_with_ignoring_case(output_path, ".png") ||
                                    ends_with_ignoring_case(output_path, ".ppm") ||
                                    ends_with_ignoring_case(output_path, ".pnm"));
}

std::string_view image_suffix(image_format format) {
  return format == image_format::png ? ".png" : ".ppm";
}

std::string_view picture_suffix(picture_form form) {
  return form == picture_form::uncompressed ? kUncompressedSuffix : kCompressedSuffix;
}

bool has_picture_suffix(std::string_view name) {
  return ends_with_ignoring_case(name, kCompressedSuffix) ||
         ends_with_ignoring_case(name, kUncompressedSuffix);
}

bool has_image_suffix(std::string_view name) {
  return ends_with_ignoring_case(name, ".png") || ends_with_ignoring_case(name, ".ppm") ||
         ends_with_ignoring_case(name, ".pgm") || ends_with_ignoring_case(name, ".pnm");
}

std::string image_name_for(std::string_view picture_path, std::string_view suffix,
                           const char* folder) {
  // Example: "dir/a.b.spc" with ".png" and no folder gives "dir/a.b.png"; with folder "out" it
  // gives "out/a.b.png"; ".hidden" keeps its whole name and becomes ".hidden.png".
  const std::size_t slash = picture_path.find_last_of('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view name = picture_path.substr(name_start);
  const std::size_t dot = name.find_last_of('.');
  // A leading dot makes a hidden name, not a suffix.
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  std::string image;
  if (folder != nullptr) {
    image = folder;
    // An empty folder adds no slash, so the image is named in the current folder.
    if (!image.empty() && image.back() != '/') image.push_back('/');
  } else {
    image = picture_path.substr(0, name_start);
  }
  image.append(name).append(suffix);
  return image;
}

std::string place_of(std::string_view path) {
  const std::string folder = folder_of(path);
  std::string place;
  // Two spellings of one existing folder give the same device and inode, so "Pics/A.SPC" and
  // "pics/a.spc" both become "DEVICE:INODE/a.spc".
  if (const std::optional<pm_file_identity> found = pm_identity_of_path(folder.c_str())) {
    place = std::to_string(found->device) + ":" + std::to_string(found->inode);
  } else {
    // A folder that is not there yet (one a batch will make) is told by its
    // name.
    place = folder;
  }
  place.push_back('/');
  for (const char c : last_path_component(path)) place.push_back(folded(c));
  return place;
}
