// What lies at a path: stat()'s failure and the kinds of file that are not regular files.
#include "base/file_status.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

struct FileKind {
  mode_t type;
  const char* word;
};

constexpr FileKind kFileKinds[] = {
    {S_IFDIR, "a folder"},       {S_IFIFO, "a FIFO"},    {S_IFCHR, "a character device"},
    {S_IFBLK, "a block device"}, {S_IFSOCK, "a socket"},
};

}  // namespace

int stat_error(const FilePath& path) {
  struct stat status;
  return ::stat(path.str().c_str(), &status) == 0 ? 0 : errno;
}

std::string not_regular_file(mode_t mode) {
  for (const FileKind& kind : kFileKinds) {
    if ((mode & S_IFMT) == kind.type) return std::string("not a regular file (") + kind.word + ")";
  }
  return "not a regular file";
}
