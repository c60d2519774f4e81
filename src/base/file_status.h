// What lies at a path, in the words the launcher and the archive reader give a user.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/file_path.h"

// The system's reason (an errno value) why stat() fails on `path`, links followed; 0 when it
// succeeds. A missing file gives ENOENT.
int stat_error(const FilePath& path);

// Names the kind of file `mode` (a stat() st_mode) describes when it is not a regular file:
// "not a regular file (a FIFO)", "(a folder)", "(a character device)", "(a block device)",
// "(a socket)"; plain "not a regular file" for any other kind.
std::string not_regular_file(mode_t mode);
