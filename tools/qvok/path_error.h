// The failure of qvok's work on one path, worded "PATH: reason".
#pragma once

#include <stdexcept>
#include <string>

#include "base/base_string.h"
#include "base/checked_file.h"
#include "base/file_path.h"

// `path` as seen from where `base` is: ("out", "a/b") -> "out/a/b", (".", "a/b") -> "a/b".
inline std::string path_below(const std::string& base, const std::string& path) {
  return base == FilePath::kCurrentDirectory ? path : FilePath(base).append(path).str();
}

// What run_qvok shows as "qvok: PATH: reason", the path's control bytes escaped as `list` shows
// names: ("out/a", "it is a symbolic link") -> "out/a: it is a symbolic link".
class PathError : public std::runtime_error {
 public:
  PathError(const std::string& path, const std::string& reason)
      : std::runtime_error(escape_control_bytes(path) + ": " + reason) {}
  // The walk's failure, its path taken below the folder `base` ("." names it as it is).
  PathError(const std::string& base, const WalkFailure& failure)
      : PathError(path_below(base, failure.path), failure.reason) {}
};
