// A file's content read piece by piece for pack, from a descriptor checked when opened.
#include "qvok/file_content.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "qvok/file_io.h"

namespace {

std::string too_large(uint64_t size) {
  return "it reaches " + std::to_string(size) + " bytes, and must stay below that";
}

}  // namespace

FileContent::FileContent(const std::string& path, bool refuse_link, uint64_t limit)
    : m_path(path), m_limit(limit) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (refuse_link ? O_NOFOLLOW : 0);
  m_fd = ::open(path.c_str(), flags);
  if (m_fd < 0 && errno == ELOOP && refuse_link) refuse("it is a symbolic link");
  if (m_fd < 0) refuse(errno_text());
  try {
    struct stat status;
    if (::fstat(m_fd, &status) != 0) refuse(errno_text());
    if (!S_ISREG(status.st_mode)) refuse("not a regular file");
    if (static_cast<uint64_t>(status.st_size) >= limit) refuse(too_large(status.st_size));
  } catch (...) {
    ::close(m_fd);
    throw;
  }
}

FileContent::~FileContent() {
  if (m_fd >= 0) ::close(m_fd);
}

size_t FileContent::read(char* buffer, size_t size) {
  // A file that grows while it is read is read no further than the limit.
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, m_limit - m_done));
  while (true) {
    const ssize_t count = ::read(m_fd, buffer, wanted);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) refuse(errno_text());
    m_done += static_cast<size_t>(count);
    if (m_done >= m_limit) refuse(too_large(m_limit));
    return static_cast<size_t>(count);
  }
}

void FileContent::refuse(const std::string& reason) const {
  throw std::runtime_error("cannot read \"" + m_path + "\": " + reason);
}
