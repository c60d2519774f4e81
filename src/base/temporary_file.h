// Files that hold data only while it is worked on, in the folder for temporary files.
#pragma once

#include <string>

#include "base/descriptor.h"

// The folder for temporary files: $TMPDIR, else /tmp.
std::string temporary_folder();

// A file without a name in the folder `folder`, open for reading and writing: made with
// O_TMPFILE, or where the file system has none made under a random name and removed at once.
// Invalid, with errno set, when neither can be made.
Descriptor unnamed_file_in(const std::string& folder);
