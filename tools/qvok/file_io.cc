// Whole-file reads and writes for the archive tool, reporting failures with the system's reason.
#include "qvok/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const std::string& action, const std::string& path) {
  throw std::runtime_error(action + " \"" + path + "\": " + strerror(errno));
}

// Closes the descriptor when the scope ends, for the paths that throw.
class ScopedDescriptor {
 public:
  explicit ScopedDescriptor(int fd) : m_fd(fd) {}
  ~ScopedDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  ScopedDescriptor(const ScopedDescriptor&) = delete;
  ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;

  int get() const { return m_fd; }
  // Closes now, so that a failed close (a delayed write error) can be reported; false then.
  bool close() {
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
  }

 private:
  int m_fd;
};

// The temporary file that replace_file renames into place; removed unless committed.
class TemporaryFile {
 public:
  // mkstemp fills in the X's of the name in place.
  explicit TemporaryFile(const std::string& target)
      : m_path(target + ".XXXXXX"), m_file(mkstemp(m_path.data())) {
    if (m_file.get() < 0) fail("cannot create a temporary file beside", target);
  }
  ~TemporaryFile() {
    if (!m_committed) ::unlink(m_path.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return m_file.get(); }
  const std::string& path() const { return m_path; }

  // Flushes the file to disk and renames it to `target`.
  void commit(const std::string& target) {
    if (::fsync(m_file.get()) != 0 || !m_file.close()) fail("cannot write", m_path);
    if (::rename(m_path.c_str(), target.c_str()) != 0) {
      fail("cannot rename the temporary file to", target);
    }
    m_committed = true;
  }

 private:
  std::string m_path;
  ScopedDescriptor m_file;
  bool m_committed = false;
};

void write_all(int fd, const std::string& content, const std::string& path) {
  const char* next = content.data();
  size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) fail("cannot write", path);
    next += written;
    left -= static_cast<size_t>(written);
  }
}

// mkstemp makes the file private to its owner; an archive gets the usual mode of a new file.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void make_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return;
  if (errno != EEXIST) fail("cannot create directory", path);
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) fail("cannot create directory", path);
  if (!S_ISDIR(status.st_mode)) {
    errno = ENOTDIR;
    fail("cannot create directory", path);
  }
}

}  // namespace

void require_regular_file(const std::string& path, const std::string& action) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) fail(action, path);
  if (!S_ISREG(status.st_mode)) {
    throw std::runtime_error(action + " \"" + path + "\": not a regular file");
  }
}

std::string read_file(const std::string& path) {
  require_regular_file(path, "cannot read");
  ScopedDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) fail("cannot read", path);
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) fail("cannot read", path);
    if (count == 0) return content;
    content.append(buffer, static_cast<size_t>(count));
  }
}

void write_file(const std::string& path, const std::string& content) {
  ScopedDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (file.get() < 0) fail("cannot write", path);
  write_all(file.get(), content, path);
  if (!file.close()) fail("cannot write", path);
}

void replace_file(const std::string& path, const std::string& content) {
  TemporaryFile temporary(path);
  write_all(temporary.fd(), content, temporary.path());
  if (::fchmod(temporary.fd(), new_file_mode()) != 0) fail("cannot write", temporary.path());
  temporary.commit(path);
}

void make_directories(const std::string& path) {
  for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    make_directory(path.substr(0, slash));
  }
  make_directory(path);
}

void make_directories_below(const std::string& base, const std::string& relative) {
  std::string path = base;
  std::string::size_type start = 0;
  while (start <= relative.size()) {
    const std::string::size_type slash = std::min(relative.find('/', start), relative.size());
    path += "/" + relative.substr(start, slash - start);
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) fail("cannot create directory", path);
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) fail("cannot create directory", path);
    if (!S_ISDIR(status.st_mode)) {
      errno = S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR;
      fail("cannot create directory", path);
    }
    start = slash + 1;
  }
}
