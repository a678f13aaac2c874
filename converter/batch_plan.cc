#include "converter/batch_plan.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "converter/folder_walk.h"
#include "converter/output_names.h"
#include "portable_map/output_file.h"
#include "portable_map/paths.h"
#include "portable_map/reports.h"

using namespace spectrum512;

namespace {

// The names of a --files-from list, each ended by `end`; an empty name is
// no name, as a blank line of the list. A last name need not be ended.
std::vector<std::string> names_in_list(pm_input& list, char end) {
  std::vector<std::string> names;
  std::string name;
  std::array<std::uint8_t, 4096> block{};
  for (;;) {
    const std::size_t got = list.read(block.data(), block.size());
    for (std::size_t i = 0; i < got; ++i) {
      const auto c = static_cast<char>(block[i]);
      if (c != end) {
        name.push_back(c);
      } else if (!name.empty()) {
        names.push_back(std::move(name));
        name.clear();
      }
    }
    if (got < block.size()) break;
  }
  if (!name.empty()) names.push_back(std::move(name));
  return names;
}

// The file a name leads to, and names seen, so that each file is taken once.
class gathering {
 public:
  explicit gathering(bool recursive) : recursive_(recursive) {}

  void add_named(const std::string& name) {
    struct stat named {};
    if (stat(name.c_str(), &named) != 0) {
      fail("cannot open " + pm_quote(name) + ": " + std::strerror(errno));
    } else if (!S_ISDIR(named.st_mode)) {
      add(name, 0, named);
    } else if (recursive_) {
      const std::size_t below = name.size() + (name.ends_with('/') ? 0 : 1);
      walk_folder(name, walked_,
                  {[&](std::string path) {
                     struct stat found {};
                     // A dangling link is still a picture: opening it says why not.
                     if (stat(path.c_str(), &found) != 0) {
                       result_.pictures.push_back({std::move(path), below});
                     } else {
                       add(std::move(path), below, found);
                     }
                   },
                   [&](std::string report) { fail(std::move(report)); }});
    } else {
      fail(pm_quote(name) + " is a folder: -r converts the pictures in it");
    }
  }

  void add_standard_input() { result_.pictures.push_back({std::string(kStandardStream), 0}); }

  void fail(std::string report) { result_.failures.push_back(std::move(report)); }
  gathered_pictures take() { return std::move(result_); }

 private:
  void add(std::string path, std::size_t below, const struct stat& file) {
    // The same file under any of its names is one picture.
    if (!seen_.insert(std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino)).second) {
      return;
    }
    result_.pictures.push_back({std::move(path), below});
  }

  bool recursive_;
  walked_folders walked_;
  std::unordered_set<std::string> seen_;
  gathered_pictures result_;
};

// Groups of names that are one file, by any of the keys each is given.
class one_file_groups {
 public:
  explicit one_file_groups(std::size_t members) : parent_(members) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }
  void key(std::size_t member, std::string key) {
    const auto [found, added] = first_.try_emplace(std::move(key), member);
    if (!added) parent_[root(member)] = root(found->second);
  }
  std::size_t root(std::size_t member) {
    while (parent_[member] != member) member = parent_[member] = parent_[parent_[member]];
    return member;
  }

 private:
  std::vector<std::size_t> parent_;
  std::unordered_map<std::string, std::size_t> first_;
};

// The keys of a name: its place and the place of the file behind its links
// (which need not exist), and the file itself when it exists.
void give_keys(one_file_groups& groups, std::size_t member, const std::string& path) {
  groups.key(member, "place " + place_of(path));
  const std::string behind = pm_file_behind_links(path.c_str());
  if (!behind.empty() && behind != path) groups.key(member, "place " + place_of(behind));
  if (const std::optional<pm_file_identity> file = pm_identity_of_path(path.c_str())) {
    groups.key(member, "file " + std::to_string(file->device) + ":" + std::to_string(file->inode));
  }
}

// An output below DIR: with -r, in DIR's copy of the picture's folder below
// the folder named.
std::string output_of(const gathered_pictures::picture& picture, const batch_request& batch,
                      std::string_view suffix, std::string_view picture_suffix) {
  const std::string_view image_suffix = has_image_suffix(picture.path) ? picture_suffix : suffix;
  if (batch.output_dir == nullptr || picture.below_root == 0) {
    return image_name_for(picture.path, image_suffix, batch.output_dir);
  }
  const std::string_view below = std::string_view(picture.path).substr(picture.below_root);
  const std::size_t slash = below.find_last_of('/');
  std::string folder(batch.output_dir);
  if (slash != std::string_view::npos) {
    if (!folder.ends_with('/')) folder.push_back('/');
    folder.append(below.substr(0, slash));
  }
  return image_name_for(picture.path, image_suffix, folder.c_str());
}

}  // namespace

gathered_pictures gather_pictures(const picture_names& names, pm_input& standard_input) {
  gathering found(names.recursive);
  for (const char* name : names.names) {
    // Only --test and --info take standard input among names.
    if (name == kStandardStream) {
      found.add_standard_input();
    } else {
      found.add_named(name);
    }
  }
  if (names.list != nullptr) {
    const char end = names.null_ended ? '\0' : '\n';
    std::vector<std::string> listed;
    try {
      if (std::string_view(names.list) == kStandardStream) {
        listed = names_in_list(standard_input, end);
        pm_close(standard_input);
      } else {
        const std::unique_ptr<pm_input> list = pm_openr(names.list);
        listed = names_in_list(*list, end);
        pm_close(*list);
      }
    } catch (const pm_exit& failed) {
      found.fail(failed.message);
    }
    for (const std::string& name : listed) found.add_named(name);
  }
  return found.take();
}

batch_plan plan_batch(gathered_pictures gathered, const batch_request& batch,
                      std::string_view suffix, picture_form form) {
  const std::size_t count = gathered.pictures.size();
  std::vector<std::string> outputs;
  outputs.reserve(count);
  for (const auto& picture : gathered.pictures) {
    outputs.push_back(output_of(picture, batch, suffix, picture_suffix(form)));
  }
  // Members 0 to count - 1 are the inputs, count to 2 count - 1 their outputs.
  one_file_groups groups(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    give_keys(groups, i, gathered.pictures[i].path);
    give_keys(groups, count + i, outputs[i]);
  }
  // The first input and the first output of each group.
  std::unordered_map<std::size_t, std::size_t> first_input;
  std::unordered_map<std::size_t, std::size_t> first_output;
  std::unordered_map<std::size_t, std::size_t> outputs_in;
  for (std::size_t i = 0; i < count; ++i) first_input.try_emplace(groups.root(i), i);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t group = groups.root(count + i);
    first_output.try_emplace(group, i);
    ++outputs_in[group];
  }

  batch_plan plan{{}, std::move(gathered.failures)};
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& input = gathered.pictures[i].path;
    const std::size_t group = groups.root(count + i);
    const std::string refused =
        pm_quote(input) + " is not converted: its output " + pm_quote(outputs[i]);
    if (const auto in = first_input.find(group); in != first_input.end()) {
      plan.failures.push_back(refused + " is the input " +
                              pm_quote(gathered.pictures[in->second].path));
    } else if (outputs_in[group] > 1) {
      std::size_t other = first_output[group];
      if (other == i) {
        // The next picture of the group, for the first one's report.
        for (other = i + 1; groups.root(count + other) != group; ++other) {
        }
      }
      plan.failures.push_back(refused + " is one file with " + pm_quote(outputs[other]) +
                              ", the output of " + pm_quote(gathered.pictures[other].path));
    } else {
      plan.pictures.push_back({input, outputs[i]});
    }
  }
  return plan;
}
