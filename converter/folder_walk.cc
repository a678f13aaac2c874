#include "converter/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "converter/output_names.h"
#include "portable_map/reports.h"

namespace {

struct folder_closer {
  void operator()(DIR* folder) const { closedir(folder); }
};
using open_folder = std::unique_ptr<DIR, folder_closer>;

std::string joined(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// What an entry is, as far as the walk cares.
enum class entry_kind { picture, folder, other };

// Links are followed to see what they lead to, but a link to a folder is
// left alone: following it could lead out of the tree, or round in a loop.
entry_kind kind_of(const std::string& path, unsigned char type, std::string_view name) {
  const bool picture_name = has_picture_suffix(name);
  if (type == DT_DIR) return entry_kind::folder;
  if (type == DT_REG) return picture_name ? entry_kind::picture : entry_kind::other;
  if (type != DT_LNK && type != DT_UNKNOWN) return entry_kind::other;
  struct stat entry {};
  if (type == DT_UNKNOWN) {
    if (lstat(path.c_str(), &entry) != 0) return entry_kind::other;
    if (S_ISDIR(entry.st_mode)) return entry_kind::folder;
    if (S_ISREG(entry.st_mode)) return picture_name ? entry_kind::picture : entry_kind::other;
    if (!S_ISLNK(entry.st_mode)) return entry_kind::other;
  }
  if (!picture_name) return entry_kind::other;
  // A dangling link to a picture is still one: its report says why it
  // cannot be opened.
  if (stat(path.c_str(), &entry) != 0) return entry_kind::picture;
  return S_ISREG(entry.st_mode) ? entry_kind::picture : entry_kind::other;
}

}  // namespace

void walk_folder(std::string_view root, walked_folders& walked, const walk_sinks& sinks) {
  // Folders still to walk, the next one last.
  std::vector<std::string> pending{std::string(root)};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    const open_folder entries(opendir(folder.c_str()));
    if (!entries) {
      sinks.failure("cannot open " + pm_quote(folder) + ": " + std::strerror(errno));
      continue;
    }
    struct stat status {};
    if (fstat(dirfd(entries.get()), &status) != 0 ||
        !walked.insert({status.st_dev, status.st_ino}).second) {
      continue;
    }
    std::vector<std::pair<std::string, unsigned char>> names;
    errno = 0;
    while (const dirent* entry = readdir(entries.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name, entry->d_type);
      errno = 0;
    }
    if (errno != 0) {
      sinks.failure("error reading " + pm_quote(folder) + ": " + std::strerror(errno));
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> subfolders;
    for (const auto& [name, type] : names) {
      std::string path = joined(folder, name);
      switch (kind_of(path, type, name)) {
        case entry_kind::picture:
          sinks.picture(std::move(path));
          break;
        case entry_kind::folder:
          subfolders.push_back(std::move(path));
          break;
        case entry_kind::other:
          break;
      }
    }
    std::move(subfolders.rbegin(), subfolders.rend(), std::back_inserter(pending));
  }
}
