// Keys of the well-known paths and the platform provider that answers some of them.
#pragma once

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
