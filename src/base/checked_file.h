// Files opened without trusting a path twice: regular files opened without blocking, the write
// loop, and folders walked one component at a time. Its declarations hold struct stat, whose
// layout depends on _FILE_OFFSET_BITS, so it is a header of the library's own programs and is
// not installed.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "base/descriptor.h"

// The system's text for `error`, from the thread-safe strerror_r: ENOENT ->
// "No such file or directory".
std::string error_text(int error);

// The system's reason (an errno value) why stat() fails on `path`, links followed; 0 when it
// succeeds. A missing file gives ENOENT.
int stat_error(const std::string& path);

// "not a regular file (a FIFO)" for a FIFO's mode, and likewise for a folder, a device or a
// socket.
std::string not_regular_file(mode_t mode);

// Writes all `size` bytes, again after a signal or a short write; false with errno set when a
// write fails.
bool write_all(int fd, const char* data, size_t size);

// Whether a walk follows the symbolic links it meets. A path a user gave is followed; a path
// found inside a tree is walked with kRefuse, so that a folder swapped for a link, even while
// the walk runs, is refused instead of followed out of the tree.
enum class Links { kFollow, kRefuse };

// Why a walk stopped: the leading part of the walked path that the system refused ("a/b" of
// "a/b/c"), the errno, and the reason worded for a user ("No such file or directory", "it is a
// symbolic link", "not a regular file (a FIFO)").
struct WalkFailure {
  std::string path;
  int error = 0;
  std::string reason;
};

// Opens the folder `path` from the open folder `at` (AT_FDCWD: the current folder; an absolute
// path starts at "/"), one component at a time, each opened from the one before: with kRefuse
// every component with O_NOFOLLOW, so a link anywhere is refused. With `create` the missing
// folders are made, as mkdir -p does. "" and "." open `at` itself. An invalid descriptor and
// `failure` filled when it cannot: ("out", "a/link/b", kRefuse) -> {"a/link", ENOTDIR,
// "it is a symbolic link"}.
Descriptor open_folder(int at, const std::string& path, Links links, bool create,
                       WalkFailure* failure);

// Opens the regular file `path` from the folder `at` for reading, without blocking: a FIFO or
// device at the path is refused, never waited on, and not opened at all when the path shows it
// before the open; `status` gets the opened file's status. With kRefuse its folders are walked
// as open_folder does and the file itself is opened with O_NOFOLLOW.
Descriptor open_regular_file(int at, const std::string& path, Links links, struct stat* status,
                             WalkFailure* failure);
