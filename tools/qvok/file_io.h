// Whole-file reads and writes for the archive tool, reporting failures with the system's reason.
#pragma once

#include <string>

// Every function here throws std::runtime_error with one line naming the path and the reason,
// e.g. `cannot read "a.txt": No such file or directory`.

// Throws `<action> "<path>": <reason>` unless `path` names a regular file (links followed):
// ("dir", "cannot read") -> `cannot read "dir": not a regular file`.
void require_regular_file(const std::string& path, const std::string& action);

// The bytes of the regular file at `path`; a directory or device is refused.
std::string read_file(const std::string& path);

// Writes `content` to `path`, creating the file or truncating an existing one; a symbolic link
// at `path` is refused, not followed.
void write_file(const std::string& path, const std::string& content);

// Puts a file holding `content` at `path` by writing a temporary file beside it and renaming
// it into place, so `path` is never seen half-written; on failure the temporary is removed and
// `path` is left as it was.
void replace_file(const std::string& path, const std::string& content);

// Creates the directory `path` and any missing parents; directories already there are fine.
// "out/l10n" -> "out" and "out/l10n" exist.
void make_directories(const std::string& path);

// Creates the folders of `relative` (a checked entry name's folders, "a/b") inside the existing
// folder `base`, refusing any that is a symbolic link, so nothing is written outside `base`.
void make_directories_below(const std::string& base, const std::string& relative);
