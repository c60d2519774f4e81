// An extracted entry's file, written chunk by chunk beside its place and put there when whole.
#include "qvok/content_file.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "qvok/file_io.h"

namespace {

[[noreturn]] void fail(const std::string& path) {
  throw std::runtime_error("cannot write \"" + path + "\": " + errno_text());
}

// The mode of a new file for this process: mkstemp makes its file private to the owner.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

ContentFile::ContentFile(const std::string& path) : m_path(path), m_temporary(path + ".XXXXXX") {
  m_fd = ::mkstemp(&m_temporary[0]);
  if (m_fd < 0) fail(m_path);
}

ContentFile::~ContentFile() {
  if (m_fd >= 0) {
    ::close(m_fd);
    ::unlink(m_temporary.c_str());
  }
}

void ContentFile::write(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(m_fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) fail(m_path);
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void ContentFile::commit() {
  struct stat status;
  if (::lstat(m_path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    errno = ELOOP;
    fail(m_path);
  }
  if (::lstat(m_path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    throw std::runtime_error("cannot write \"" + m_path + "\": not a regular file");
  }
  if (::fchmod(m_fd, new_file_mode()) != 0 || ::close(m_fd) != 0) {
    m_fd = -1;
    ::unlink(m_temporary.c_str());
    fail(m_path);
  }
  m_fd = -1;
  if (::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
    const int error = errno;
    ::unlink(m_temporary.c_str());
    errno = error;
    fail(m_path);
  }
}
