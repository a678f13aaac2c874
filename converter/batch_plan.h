// What a batch will do, found before anything is written: the pictures it
// is given (named, listed, found by -r), the file each becomes, and those it
// refuses because their file would be one of the inputs, or one file with
// another picture's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "converter/command_line.h"
#include "portable_map/streams.h"

// The pictures a run is given, each once, and the failures of names that
// lead to none.
struct gathered_pictures {
  struct picture {
    std::string path;
    // Where the part of the path below the folder named begins, for a
    // picture that -r found; 0 for a picture named itself.
    std::size_t below_root;
  };
  std::vector<picture> pictures;
  // Reports of names that could not be read, without the program's name.
  std::vector<std::string> failures;
};

// Reads the names of `names` (the list from `standard_input` for "-"; a
// name "-" among those named is standard input itself),
// walks the folders among them with -r, and keeps one name of each file
// (the first). A name that is missing, or a folder without -r, is a
// failure; so is a list that cannot be read, reported at its place.
gathered_pictures gather_pictures(const picture_names& names, pm_input& standard_input);

struct planned_picture {
  std::string input;
  std::string output;
};

struct batch_plan {
  std::vector<planned_picture> pictures;  // to convert, in their order
  // The failures of gathering, then a line for each picture refused.
  std::vector<std::string> failures;
};

// The file each picture becomes, and which are refused: one whose file is
// any input, by any of its names (links, hard links, a name that differs in
// case alone), and each of the pictures whose files would be one (the same
// name, a link to another's, a hard link, a name that differs in case
// alone). `suffix` is the image's; an image (known by its name) becomes a
// picture of `form`.
batch_plan plan_batch(gathered_pictures gathered, const batch_request& batch,
                      std::string_view suffix, spectrum512::picture_form form);
