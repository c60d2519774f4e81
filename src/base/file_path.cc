// FilePath: stripping, splitting and joining of byte-string paths.
#include "base/file_path.h"

#include <sys/stat.h>

// Treats paths purely as text, apart from exists. Splitting and joining start from a copy without
// trailing separators, so "a/b/" and "a/b" give the same parts, and one private helper decides
// what stripping may remove. Repeated separators inside a path stay unless a cut leaves them at
// the end.
bool FilePath::is_separator(char c) { return c == kSeparators[0]; }

bool FilePath::is_absolute() const { return !m_path.empty() && is_separator(m_path[0]); }

bool FilePath::exists() const {
  struct stat info;
  return stat(m_path.c_str(), &info) == 0;
}

FilePath FilePath::directory_name() const {
  FilePath directory = strip_trailing_separators();
  std::string& path = directory.m_path;
  const std::string::size_type last = path.find_last_of(kSeparators);
  if (last == std::string::npos) {
    path.clear();
  } else if (last == 0) {
    path.resize(1);
  } else if (last == 1 && is_separator(path[0])) {
    // The cut falls just after a leading "//", which is kept whole; resize(last) would leave "/"
    // for "//tool".
    path.resize(2);
  } else {
    path.resize(last);
  }
  // The cut can expose more separators: "a//b" is cut at index 2 to "a/" and ends as "a".
  directory.strip_trailing_separators_internal();
  if (path.empty()) {
    path = kCurrentDirectory;
  }
  return directory;
}

FilePath FilePath::base_name() const {
  FilePath base = strip_trailing_separators();
  std::string& path = base.m_path;
  const std::string::size_type last = path.find_last_of(kSeparators);
  // In "/" the last separator is also the final character, so nothing is erased and the root is
  // its own base name.
  if (last != std::string::npos && last + 1 < path.size()) {
    path.erase(0, last + 1);
  }
  return base;
}

FilePath FilePath::strip_trailing_separators() const {
  FilePath stripped = *this;
  stripped.strip_trailing_separators_internal();
  return stripped;
}

FilePath FilePath::append(const std::string& component) const {
  FilePath joined = strip_trailing_separators();
  std::string& path = joined.m_path;
  if (!component.empty() && !path.empty() && !is_separator(path.back())) {
    path += kSeparators[0];
  }
  path += component;
  return joined;
}

FilePath FilePath::append(const FilePath& component) const { return append(component.m_path); }

FilePath FilePath::append_native(const std::string& component) const { return append(component); }

void FilePath::strip_trailing_separators_internal() {
  // POSIX leaves the meaning of a leading "//" to the system, so a path of exactly "//" is kept.
  if (m_path == "//") {
    return;
  }
  const std::string::size_type last_kept = m_path.find_last_not_of(kSeparators);
  // A path of separators alone has no character to keep and shrinks to one; "" also gets length 1
  // but is not longer, so it stays empty.
  const std::string::size_type length = last_kept == std::string::npos ? 1 : last_kept + 1;
  if (m_path.size() > length) {
    m_path.resize(length);
  }
}
