// Whole-file reads and writes for the archive tool, reporting failures with the system's reason.
#include "qvok/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <istream>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const std::string& action, const std::string& path) {
  throw std::runtime_error(action + " \"" + path + "\": " + errno_text());
}

// Closes `*fd` now and marks it closed, so that a failed close (a delayed write error) can be
// reported; false then.
bool close_now(int* fd) {
  const int closing = *fd;
  *fd = -1;
  return ::close(closing) == 0;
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
  bool close() { return close_now(&m_fd); }

 private:
  int m_fd;
};

void write_all(int fd, const char* next, size_t left, const std::string& path) {
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) fail("cannot write", path);
    next += written;
    left -= static_cast<size_t>(written);
  }
}

// mkstemp makes the file private to its owner; a replaced file keeps its mode, and a new one
// gets the usual mode of a new file.
mode_t output_mode(const std::string& target) {
  struct stat status;
  if (::stat(target.c_str(), &status) == 0) return status.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string directory_of(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The kernel's links under /proc (/proc/self/fd/1, which /dev/stdout leads to) name open files,
// not paths: a file renamed over them would never reach the stream they stand for.
bool is_kernel_link(const std::string& link) {
  struct statfs folder;
  return ::statfs(directory_of(link).c_str(), &folder) == 0 && folder.f_type == PROC_SUPER_MAGIC;
}

[[noreturn]] void refuse_folder(const std::string& path) {
  throw std::runtime_error("cannot write \"" + path + "\": it is a folder");
}

// The descriptor N of this process that the kernel link `link` stands for (/proc/self/fd/N,
// which /dev/fd/N and /dev/stdout lead to), or -1 for any other link.
int own_descriptor(const std::string& link) {
  const std::string number = link.substr(link.rfind('/') + 1);
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  char folder[PATH_MAX];
  if (!::realpath(directory_of(link).c_str(), folder)) return -1;
  for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    char resolved[PATH_MAX];
    if (::realpath(own, resolved) && strcmp(folder, resolved) == 0) return std::stoi(number);
  }
  return -1;
}

struct ResolvedOutput {
  std::string path;
  bool direct;          // written in place: not a regular file, or a stream the kernel names
  int descriptor = -1;  // this process's descriptor that the path stands for, when it does
};

// Follows the chain of symbolic links at `path` (a dangling last link included) to the file
// that a pack replaces, so that the links stay links. Refuses a folder there.
ResolvedOutput resolve_output(const std::string& path) {
  constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path
  std::string current = path;
  for (int links = 0;; ++links) {
    struct stat status;
    if (::lstat(current.c_str(), &status) != 0) {
      if (errno == ENOENT) return {current, false};
      fail("cannot write", path);
    }
    if (S_ISDIR(status.st_mode)) refuse_folder(path);
    if (!S_ISLNK(status.st_mode)) return {current, !S_ISREG(status.st_mode)};
    if (is_kernel_link(current)) {
      if (::stat(current.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) refuse_folder(path);
      return {path, true, own_descriptor(current)};
    }
    if (links == kMaxLinks) {
      errno = ELOOP;
      fail("cannot write", path);
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(current.c_str(), &target[0], target.size());
    if (length < 0) fail("cannot write", path);
    target.resize(static_cast<size_t>(length));
    current = target[0] == '/' ? target : directory_of(current) + "/" + target;
  }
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

std::string errno_text() {
  char buffer[256];
  return strerror_r(errno, buffer, sizeof buffer);
}

std::string read_file(const std::string& path, bool refuse_link, uint64_t limit) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (refuse_link ? O_NOFOLLOW : 0);
  ScopedDescriptor file(::open(path.c_str(), flags));
  if (file.get() < 0 && errno == ELOOP && refuse_link) {
    throw std::runtime_error("cannot read \"" + path + "\": it is a symbolic link");
  }
  if (file.get() < 0) fail("cannot read", path);
  struct stat status;
  if (::fstat(file.get(), &status) != 0) fail("cannot read", path);
  if (!S_ISREG(status.st_mode)) {
    throw std::runtime_error("cannot read \"" + path + "\": not a regular file");
  }
  const auto too_large = [&](uint64_t size) {
    return std::runtime_error("cannot read \"" + path + "\": it reaches " + std::to_string(size) +
                              " bytes, and must stay below that");
  };
  if (static_cast<uint64_t>(status.st_size) >= limit) throw too_large(status.st_size);
  std::string content;
  content.reserve(static_cast<size_t>(status.st_size));
  char buffer[65536];
  while (true) {
    // A file that grows while it is read is read no further than the limit.
    const uint64_t wanted = std::min<uint64_t>(sizeof buffer, limit - content.size());
    const ssize_t count = ::read(file.get(), buffer, static_cast<size_t>(wanted));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) fail("cannot read", path);
    if (count == 0) return content;
    content.append(buffer, static_cast<size_t>(count));
    if (content.size() >= limit) throw too_large(limit);
  }
}

void write_file(const std::string& path, const std::string& content) {
  // Without O_NONBLOCK a FIFO there would wait for a reader; with it, a FIFO that has none fails
  // to open (ENXIO), and one that has is opened, then refused like any other non-regular file.
  ScopedDescriptor file(
      ::open(path.c_str(),
             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666));
  struct stat status;
  const bool opened = file.get() >= 0;
  if (!opened && errno != ENXIO) fail("cannot write", path);
  if (opened && ::fstat(file.get(), &status) != 0) fail("cannot write", path);
  if (!opened || !S_ISREG(status.st_mode)) {
    throw std::runtime_error("cannot write \"" + path + "\": not a regular file");
  }
  write_all(file.get(), content.data(), content.size(), path);
  if (!file.close()) fail("cannot write", path);
}

OutputFile::OutputFile(const std::string& path) : m_path(path) {
  const ResolvedOutput resolved = resolve_output(path);
  m_target = resolved.path;
  if (resolved.descriptor >= 0) {
    // Reopening the stream would start it anew (a log that `>>` appends to, truncated): the
    // archive goes where the descriptor already writes, as it does for "-".
    m_fd = ::fcntl(resolved.descriptor, F_DUPFD_CLOEXEC, 0);
    if (m_fd < 0) fail("cannot write", m_path);
    return;
  }
  if (resolved.direct) return;
  // mkstemp fills in the X's of the name in place.
  m_temporary = m_target + ".XXXXXX";
  m_fd = mkstemp(m_temporary.data());
  if (m_fd < 0) fail("cannot create a temporary file beside", m_target);
}

OutputFile::~OutputFile() {
  if (m_fd >= 0) ::close(m_fd);
  if (!m_temporary.empty() && !m_committed) ::unlink(m_temporary.c_str());
}

void OutputFile::write(const char* data, size_t size) {
  if (m_fd < 0) {
    // The kernel truncates only a regular file (one a kernel link leads to); a FIFO or device
    // is left as it is.
    m_fd = ::open(m_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) fail("cannot write", m_path);
  }
  write_all(m_fd, data, size, m_path);
}

void OutputFile::commit() {
  if (m_temporary.empty()) {
    if (m_fd >= 0 && !close_now(&m_fd)) fail("cannot write", m_path);
    return;
  }
  if (::fchmod(m_fd, output_mode(m_target)) != 0 || ::fsync(m_fd) != 0 || !close_now(&m_fd)) {
    fail("cannot write", m_path);
  }
  if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
    fail("cannot rename the temporary file to", m_target);
  }
  m_committed = true;
}

MemoryFile::MemoryFile(std::istream& source, const std::string& name)
    : m_fd(::memfd_create("qvok-archive", MFD_CLOEXEC)) {
  if (m_fd < 0) fail("cannot read", name);
  try {
    char buffer[65536];
    while (source.read(buffer, sizeof buffer) || source.gcount() > 0) {
      write_all(m_fd, buffer, static_cast<size_t>(source.gcount()), name);
    }
    if (source.bad()) throw std::runtime_error("cannot read \"" + name + "\"");
  } catch (...) {
    ::close(m_fd);
    throw;
  }
}

MemoryFile::~MemoryFile() { ::close(m_fd); }

std::string MemoryFile::path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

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
