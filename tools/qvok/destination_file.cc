// A file written where no name shows it and put in place whole, so it is never seen
// half-written.
#include "qvok/destination_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>

#include "qvok/path_error.h"

namespace {

constexpr char kSuffixLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kSuffixLength = 6;  // after a "."
constexpr int kAttempts = 100;
constexpr mode_t kPermissionBits = 0777;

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

const mode_t kNewFileMode = 0666 & ~s_umask;

// Set once linking a file itself was refused and its /proc name served instead.
std::atomic<bool> s_link_by_path{false};

}  // namespace

DestinationFile::DestinationFile(std::shared_ptr<const Descriptor> folder, const std::string& name,
                                 const std::string& shown, Flush flush, Waiting waiting)
    : m_folder(std::move(folder)), m_name(name), m_shown(shown), m_flush(flush) {
  if (waiting == Waiting::kUnnamed) {
    // The kernel gives an unnamed file the mode less the umask, as it would a named one.
    m_file =
        Descriptor(::openat(m_folder->get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kNewFileMode));
    if (m_file.valid()) return;
    if (errno != EOPNOTSUPP && errno != EISDIR) {
      fail("cannot create a temporary file beside it: ", errno);
    }
  }
  create_named();
}

void DestinationFile::create_named() {
  // Each name is registered before its file is made, so that a signal arriving just as the
  // file appears still finds it; a name whose file already exists is let go at once.
  for (int attempt = 0; attempt < kAttempts && !m_file.valid(); ++attempt) {
    m_temporary = temporary_name(m_name);
    m_registration = std::make_unique<TemporaryRegistration>(m_folder->get(), m_temporary);
    m_file = Descriptor(::openat(m_folder->get(), m_temporary.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (m_file.valid()) return;
    const int error = errno;
    m_registration.reset();
    if (error != EEXIST) fail("cannot create a temporary file beside it: ", error);
  }
  fail("cannot create a temporary file beside it: ", EEXIST);
}

DestinationFile::~DestinationFile() {
  m_file.close();
  if (!m_committed && !m_temporary.empty()) ::unlinkat(m_folder->get(), m_temporary.c_str(), 0);
}

void DestinationFile::write(const char* data, size_t size) {
  if (!write_all(m_file.get(), data, size)) fail("", errno);
}

void DestinationFile::fail(const std::string& what, int error) const {
  throw PathError(m_shown, what + error_text(error));
}

bool DestinationFile::link_as(const std::string& name) const {
  // The file itself is linked at one system call where the kernel allows it (to whoever may
  // read any folder, and on newer kernels to the file's opener); where it answers "no such
  // file", the file's /proc name serves, at a path walk more, from then on.
  if (!s_link_by_path.load(std::memory_order_relaxed)) {
    if (::linkat(m_file.get(), "", m_folder->get(), name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT) return false;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(m_file.get());
  if (::linkat(AT_FDCWD, self.c_str(), m_folder->get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return false;
  }
  s_link_by_path.store(true, std::memory_order_relaxed);
  return true;
}

void DestinationFile::set_mode(const struct stat* replaced) {
  const mode_t mode = replaced ? replaced->st_mode & kPermissionBits & ~s_umask : kNewFileMode;
  if ((!unnamed() || mode != kNewFileMode) && ::fchmod(m_file.get(), mode) != 0) fail("", errno);
}

void DestinationFile::commit() {
  if (m_flush == Flush::kBeforeCommit && ::fsync(m_file.get()) != 0) fail("", errno);
  if (unnamed()) {
    if (link_as(m_name)) {
      m_committed = true;
      if (!m_file.close()) fail("", errno);
      return;
    }
    if (errno != EEXIST) fail("cannot put the file in its place: ", errno);
  }
  struct stat replaced;
  const bool replacing =
      ::fstatat(m_folder->get(), m_name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(replaced.st_mode);
  set_mode(replacing ? &replaced : nullptr);
  if (unnamed()) {
    // A file is there: the unnamed file takes a temporary name for the rename over it.
    for (int attempt = 0; attempt < kAttempts && m_temporary.empty(); ++attempt) {
      const std::string temporary = temporary_name(m_name);
      m_registration = std::make_unique<TemporaryRegistration>(m_folder->get(), temporary);
      if (link_as(temporary)) {
        m_temporary = temporary;
      } else if (errno != EEXIST) {
        fail("cannot put the file in its place: ", errno);
      }
    }
    if (m_temporary.empty()) fail("cannot put the file in its place: ", EEXIST);
  }
  if (!m_file.close()) fail("", errno);
  if (::renameat(m_folder->get(), m_temporary.c_str(), m_folder->get(), m_name.c_str()) != 0) {
    fail("cannot put the temporary file in its place: ", errno);
  }
  m_committed = true;
  m_registration.reset();
}

FileIdentity DestinationFile::identity() const {
  struct stat status;
  if (!m_file.valid() || ::fstat(m_file.get(), &status) != 0) return {};
  return {status.st_dev, status.st_ino};
}
