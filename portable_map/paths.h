// The two parts of a path name: the folder that holds it and its last
// component. Pure string work: nothing is looked up.
#pragma once

#include <string>
#include <string_view>

// What follows the last slash; all of a path without one.
inline std::string_view last_path_component(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// What comes before the last slash: "." for a path without one, "/" for a
// name in the root.
inline std::string folder_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}
