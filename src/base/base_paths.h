// Keys of the well-known paths and the platform provider that answers some of them.
#pragma once

#include <string>

#include "base/file_path.h"

constexpr int kPathExecutableDir = 1;   // directory that holds the running executable
constexpr int kPathAlternateDir = 2;    // a further directory; here the executable directory
constexpr int kPathHomeDir = 3;         // the current user's home directory
constexpr int kPathDataDir = 4;         // where the asset archive is looked for second
constexpr int kPathExecutableFile = 5;  // full path of the running executable

// Answers the keys that need the operating system: kPathHomeDir (the user database's home of
// the real user id) and kPathExecutableFile (the target of /proc/self/exe; unknown when it cannot
// be read whole in 4096 bytes). On success stores the path in *result and returns true; otherwise,
// including every other key, returns false and leaves *result untouched.
bool path_provider(int key, FilePath* result);

// The running executable as a shell found it from `argv0`, for when /proc/self/exe cannot
// tell: `argv0` itself when it holds a "/", else the first absolute folder of `search_path`
// (PATH's form, "/usr/bin:/bin"; relative and empty entries are skipped) holding an executable
// regular file of that name. Symbolic links at the end of that path are then followed, so
// "/usr/bin/quorvalin" -> "../lib/quorvalin/quorvalin" gives
// "/usr/bin/../lib/quorvalin/quorvalin", whose folder holds the real file. False, *result
// untouched, when no such file is found.
bool executable_file_from_argv0(const std::string& argv0, const std::string& search_path,
                                FilePath* result);
