// Files opened without trusting a path twice: regular files opened without blocking, the write
// loop, and folders walked one component at a time.
#include "base/checked_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "base/file_path.h"

namespace {

struct FileKind {
  mode_t type;
  const char* word;
};

// Symbolic links have no entry here, so not_regular_file() falls back to its wording without a
// kind for them.
constexpr FileKind kFileKinds[] = {
    {S_IFDIR, "a folder"},       {S_IFIFO, "a FIFO"},    {S_IFCHR, "a character device"},
    {S_IFBLK, "a block device"}, {S_IFSOCK, "a socket"},
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// O_NONBLOCK: a FIFO or device put at the path after it was looked at is opened at once and then
// refused, instead of waiting for a writer or a carrier.
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The result is false in every case, so a bool check can record its failure and return in one
// statement; `failure` must not be null.
bool fail(WalkFailure* failure, const std::string& path, int error, const std::string& reason) {
  *failure = {path, error, reason};
  return false;
}

bool fail(WalkFailure* failure, const std::string& path, int error) {
  return fail(failure, path, error, error_text(error));
}

// Words the failed open of `name` in the folder `from`: under kRefuse a link there is named as
// such, where the system says "Not a directory" (O_DIRECTORY) or "Too many levels of symbolic
// links" (O_NOFOLLOW).
bool fail_open(int from, const std::string& name, Links links, const std::string& path,
               WalkFailure* failure) {
  // Copied first because the fstatat below may overwrite errno; for the same reason the caller
  // must come here straight from the failed open.
  const int error = errno;
  struct stat status;
  if (links == Links::kRefuse && (error == ENOTDIR || error == ELOOP) &&
      ::fstatat(from, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
    return fail(failure, path, ELOOP, "it is a symbolic link");
  }
  return fail(failure, path, error);
}

// Refuses what the status shows is no regular file.
bool check_regular(const struct stat& status, Links links, const std::string& path,
                   WalkFailure* failure) {
  if (S_ISREG(status.st_mode)) return true;
  if (links == Links::kRefuse && S_ISLNK(status.st_mode)) {
    return fail(failure, path, ELOOP, "it is a symbolic link");
  }
  // No system call has failed at this point, so errno holds nothing useful and a code is picked to
  // go with the words.
  return fail(failure, path, S_ISDIR(status.st_mode) ? EISDIR : EINVAL,
              not_regular_file(status.st_mode));
}

}  // namespace

std::string error_text(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

int stat_error(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? 0 : errno;
}

std::string not_regular_file(mode_t mode) {
  for (const FileKind& kind : kFileKinds) {
    // The mask drops the permission bits: a folder with mode 040755 compares as 040000 and gives
    // "not a regular file (a folder)".
    if ((mode & S_IFMT) == kind.type) return std::string("not a regular file (") + kind.word + ")";
  }
  return "not a regular file";
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    // A write may take only part of the data: if 4 of 10 bytes go out, the next round starts at
    // the fifth with 6 left.
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

Descriptor open_folder(int at, const std::string& path, Links links, bool create,
                       WalkFailure* failure) {
  // O_NOFOLLOW guards only the last component of a path, so the loop opens one name at a time to
  // make it hold for each of them.
  const int nofollow = links == Links::kRefuse ? O_NOFOLLOW : 0;
  Descriptor current(::openat(at, FilePath(path).is_absolute() ? "/" : ".", kFolderFlags));
  if (!current.valid()) {
    fail(failure, FilePath(path).is_absolute() ? "/" : ".", errno);
    return Descriptor();
  }
  std::string::size_type start = 0;
  while (start < path.size()) {
    const std::string::size_type slash = path.find('/', start);
    const std::string::size_type end = slash == std::string::npos ? path.size() : slash;
    const std::string name = path.substr(start, end - start);
    // A failure names the path only as far as the walk got: "a/b" when "b" fails in "a/b/c".
    const std::string walked = path.substr(0, end);
    start = end + 1;
    // Empty names come from leading, doubled or trailing slashes; an empty `path` therefore yields
    // the starting folder itself.
    if (name.empty() || name == FilePath::kCurrentDirectory) continue;
    // EEXIST is no failure, since the folder may already be there; if something else has the name,
    // O_DIRECTORY makes the open below fail. Folders made before a later failure stay.
    if (create && ::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      fail(failure, walked, errno);
      return Descriptor();
    }
    Descriptor next(::openat(current.get(), name.c_str(), kFolderFlags | nofollow));
    if (!next.valid()) {
      fail_open(current.get(), name, links, walked, failure);
      return Descriptor();
    }
    // The move closes the parent, which is no longer needed once its child is open.
    current = std::move(next);
  }
  return current;
}

Descriptor open_regular_file(int at, const std::string& path, Links links, struct stat* status,
                             WalkFailure* failure) {
  // Declared outside the branch because `at` borrows its number: the folder has to stay open until
  // the file has been opened and checked.
  Descriptor folder;
  std::string name = path;
  if (links == Links::kRefuse) {
    const FilePath whole(path);
    name = whole.base_name().str();
    folder = open_folder(at, whole.directory_name().str(), Links::kRefuse, false, failure);
    if (!folder.valid()) return Descriptor();
    at = folder.get();
  }
  const int nofollow = links == Links::kRefuse ? AT_SYMLINK_NOFOLLOW : 0;
  if (::fstatat(at, name.c_str(), status, nofollow) != 0) {
    fail(failure, path, errno);
    return Descriptor();
  }
  if (!check_regular(*status, links, path, failure)) return Descriptor();
  Descriptor file(
      ::openat(at, name.c_str(), kFileFlags | (links == Links::kRefuse ? O_NOFOLLOW : 0)));
  if (!file.valid()) {
    fail_open(at, name, links, path, failure);
    return Descriptor();
  }
  // The name may lead to another file since the first look, so the status is taken again from the
  // open descriptor; on success `*status` describes the very file returned.
  if (::fstat(file.get(), status) != 0) {
    fail(failure, path, errno);
    return Descriptor();
  }
  if (!check_regular(*status, links, path, failure)) return Descriptor();
  return file;
}
