// The walk of -r through the folders a batch names: every file in them and
// their subfolders whose name ends in .spc or .spu, in any case.
#pragma once

#include <sys/types.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

// The folders a batch's walks have been through, by device and inode, so that
// none is walked twice: not when two names lead to it, nor when a mount
// makes it its own subfolder.
using walked_folders = std::set<std::pair<dev_t, ino_t>>;

struct walk_sinks {
  // A picture found: its path, the folder's path and its name joined by '/'.
  std::function<void(std::string path)> picture;
  // A folder that could not be read, as a report without the program's name.
  std::function<void(std::string report)> failure;
};

// Walks the folder `root` and every folder below it, depth first, each
// folder's entries in byte order of their names, its pictures before its
// subfolders. A symbolic link is taken when it leads to a regular file (or
// nowhere: opening it then reports why), never followed to a folder; other
// kinds of file (FIFOs, devices) are left alone.
void walk_folder(std::string_view root, walked_folders& walked, const walk_sinks& sinks);
