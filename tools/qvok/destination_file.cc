// A file written beside its target and renamed into place, so it is never seen half-written.
#include "qvok/destination_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "qvok/path_error.h"

namespace {

constexpr char kSuffixLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kSuffixLength = 6;  // after a "."
constexpr int kAttempts = 100;

// "NAME.XXXXXX" with random letters, the name shortened when the whole would pass NAME_MAX.
std::string temporary_name(const std::string& name) {
  static thread_local std::mt19937 s_random{std::random_device{}()};
  std::uniform_int_distribution<size_t> letter(0, sizeof kSuffixLetters - 2);
  std::string temporary = name.substr(0, NAME_MAX - 1 - kSuffixLength) + ".";
  for (size_t i = 0; i < kSuffixLength; ++i) temporary += kSuffixLetters[letter(s_random)];
  return temporary;
}

// Read once, while the program starts on one thread: reading it means setting it, and a file
// or folder that another thread made meanwhile would get the wrong mode.
mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

const mode_t s_umask = current_umask();

}  // namespace

DestinationFile::DestinationFile(std::shared_ptr<const Descriptor> folder, const std::string& name,
                                 const std::string& shown, Flush flush)
    : m_folder(std::move(folder)), m_name(name), m_shown(shown), m_flush(flush) {
  // Each name is registered before its file is made, so that a signal arriving just as the
  // file appears still finds it; a name whose file already exists is let go at once.
  for (int attempt = 0; attempt < kAttempts && !m_file.valid(); ++attempt) {
    m_temporary = temporary_name(name);
    m_registration = std::make_unique<TemporaryRegistration>(m_folder->get(), m_temporary);
    m_file = Descriptor(::openat(m_folder->get(), m_temporary.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (m_file.valid()) break;
    const int error = errno;
    m_registration.reset();
    if (error != EEXIST) {
      throw PathError(shown, "cannot create a temporary file beside it: " + error_text(error));
    }
  }
  if (!m_file.valid()) {
    throw PathError(shown, "cannot create a temporary file beside it: " + error_text(EEXIST));
  }
}

DestinationFile::~DestinationFile() {
  m_file.close();
  if (!m_committed) ::unlinkat(m_folder->get(), m_temporary.c_str(), 0);
}

void DestinationFile::write(const char* data, size_t size) {
  if (!write_all(m_file.get(), data, size)) throw PathError(m_shown, error_text(errno));
}

void DestinationFile::commit() {
  struct stat replaced;
  const bool replacing =
      ::fstatat(m_folder->get(), m_name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(replaced.st_mode);
  const mode_t mode = replacing ? replaced.st_mode & 07777 : 0666 & ~s_umask;
  if (::fchmod(m_file.get(), mode) != 0 ||
      (m_flush == Flush::kBeforeRename && ::fsync(m_file.get()) != 0) || !m_file.close()) {
    throw PathError(m_shown, error_text(errno));
  }
  if (::renameat(m_folder->get(), m_temporary.c_str(), m_folder->get(), m_name.c_str()) != 0) {
    throw PathError(m_shown, "cannot put the temporary file in its place: " + error_text(errno));
  }
  m_committed = true;
  m_registration.reset();
}

FileIdentity DestinationFile::identity() const {
  struct stat status;
  if (!m_file.valid() || ::fstat(m_file.get(), &status) != 0) return {};
  return {status.st_dev, status.st_ino};
}
