// FilePath: a file system path held as one byte string with "/" as its only separator.
#pragma once

#include <string>

// A path value. Construction takes the string verbatim (no normalization); every operation
// returns a new path and leaves this one unchanged. Only exists() touches the file system.
class FilePath {
 public:
  static constexpr char kSeparators[] = "/";
  static constexpr char kCurrentDirectory[] = ".";
  static constexpr char kParentDirectory[] = "..";
  static constexpr char kExtensionSeparator = '.';

  FilePath() = default;
  explicit FilePath(const std::string& path) : m_path(path) {}

  const std::string& str() const { return m_path; }

  // True only for '/'.
  static bool is_separator(char c);

  // True when the path starts with a separator: "/a" -> true, "a/b" and "" -> false.
  bool is_absolute() const;

  // True when stat() succeeds on the path (links followed, directories count); any failure,
  // a dangling link or a directory on the way that cannot be searched included, gives false.
  bool exists() const;

  // The parent directory, "." when there is none: "/a/b/" -> "/a", "tool" -> ".", "" -> ".",
  // "/" -> "/", "//tool" -> "//", "///tool" -> "//".
  FilePath directory_name() const;

  // The last component: "a/b/" -> "b", "/tool" -> "tool", "/" -> "/", "" -> "".
  FilePath base_name() const;

  // Drops trailing separators but never empties the path, and keeps a path of exactly "//":
  // "a//" -> "a", "///" -> "/", "//" -> "//", "//a/" -> "//a".
  FilePath strip_trailing_separators() const;

  // This path with trailing separators stripped, then one "/" unless either side is empty or the
  // stripped path ends in "/", then `component` verbatim (not inspected or resolved):
  // "a//" + "b" -> "a/b", "/" + "x" -> "/x", "a" + "/b" -> "a//b", "a/" + "" -> "a".
  FilePath append(const std::string& component) const;
  FilePath append(const FilePath& component) const;
  // The same for a string in the platform's native form, which here is the plain byte string.
  FilePath append_native(const std::string& component) const;

 private:
  void strip_trailing_separators_internal();

  std::string m_path;
};
