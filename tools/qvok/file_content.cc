// A file's content read piece by piece for pack, from a descriptor checked when opened.
#include "qvok/file_content.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "qvok/path_error.h"

namespace {

std::string too_large(uint64_t size) {
  return "it reaches " + std::to_string(size) + " bytes, and must stay below that";
}

}  // namespace

FileContent::FileContent(Descriptor file, const std::string& shown, uint64_t limit)
    : m_file(std::move(file)), m_shown(shown), m_limit(limit) {
  struct stat status;
  if (::fstat(m_file.get(), &status) != 0) refuse(error_text(errno));
  if (static_cast<uint64_t>(status.st_size) >= limit) refuse(too_large(limit));
}

size_t FileContent::read(char* buffer, size_t size) {
  // A file that grows while it is read is read no further than the limit.
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, m_limit - m_done));
  while (true) {
    const ssize_t count = ::read(m_file.get(), buffer, wanted);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) refuse(error_text(errno));
    m_done += static_cast<size_t>(count);
    if (m_done >= m_limit) refuse(too_large(m_limit));
    return static_cast<size_t>(count);
  }
}

void FileContent::refuse(const std::string& reason) const { throw PathError(m_shown, reason); }
