// The archive that pack writes: a file put in place whole, or a stream written in place.
#include "qvok/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "base/archive_format.h"
#include "base/file_path.h"
#include "qvok/path_error.h"

namespace {

std::string folder_of(const std::string& path) { return FilePath(path).directory_name().str(); }

// The kernel's links under /proc (/proc/self/fd/1, which /dev/stdout leads to) name open files,
// not paths: a file renamed over them would never reach the stream they stand for.
bool is_kernel_link(const std::string& link) {
  struct statfs folder;
  return ::statfs(folder_of(link).c_str(), &folder) == 0 && folder.f_type == PROC_SUPER_MAGIC;
}

// The descriptor N of this process that the kernel link `link` stands for (/proc/self/fd/N),
// or -1 for any other link under /proc.
int own_descriptor(const std::string& link) {
  const std::string number = link.substr(link.rfind('/') + 1);
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  char folder[PATH_MAX];
  if (!::realpath(folder_of(link).c_str(), folder)) return -1;
  for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    char resolved[PATH_MAX];
    if (::realpath(own, resolved) && strcmp(folder, resolved) == 0) return std::stoi(number);
  }
  return -1;
}

// Whether the open file `file` starts as every archive does.
bool holds_an_archive(int file) {
  char start[kArchiveSignatureSize];
  return ::pread(file, start, sizeof start, 0) == sizeof start &&
         memcmp(start, kArchiveSignature, sizeof start) == 0;
}

FileIdentity identity_of(const struct stat& status) { return {status.st_dev, status.st_ino}; }

// What the symbolic link `link` holds; "" when it cannot be read.
std::string link_text(const std::string& link) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(link.c_str(), &target[0], target.size());
  target.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return target;
}

// The kernel's link that `link` is or names itself (/dev/stdout names /proc/self/fd/1), or "".
std::string kernel_link(const std::string& link) {
  if (is_kernel_link(link)) return link;
  const std::string target = link_text(link);
  return !target.empty() && target[0] == '/' && is_kernel_link(target) ? target : "";
}

}  // namespace

OutputFile::OutputFile(const std::string& path, bool force) : m_path(path) {
  struct stat status;
  const bool missing = ::lstat(path.c_str(), &status) != 0;
  if (missing && errno != ENOENT) throw PathError(path, error_text(errno));
  if (!missing && S_ISLNK(status.st_mode)) {
    follow_link(force);
    return;
  }
  if (!missing && S_ISDIR(status.st_mode)) throw PathError(path, "it is a folder");
  if (!missing && !S_ISREG(status.st_mode)) return;
  WalkFailure failure;
  auto folder = std::make_shared<const Descriptor>(
      open_folder(AT_FDCWD, folder_of(path), Links::kFollow, false, &failure));
  if (!folder->valid()) throw PathError(failure.path, failure.reason);
  replace(std::move(folder), FilePath(path).base_name().str(), force);
}

OutputFile::~OutputFile() {
  if (!m_committed && m_created_folder) {
    ::unlinkat(m_created_folder->get(), m_created_name.c_str(), 0);
  }
}

void OutputFile::replace(std::shared_ptr<const Descriptor> folder, const std::string& name,
                         bool force) {
  struct stat status;
  WalkFailure failure;
  const Descriptor existing =
      open_regular_file(folder->get(), name, Links::kRefuse, &status, &failure);
  if (existing.valid()) {
    m_replaced = identity_of(status);
    if (!force && !holds_an_archive(existing.get())) {
      throw PathError(m_path, "not a qvok archive; -f (--force) replaces it");
    }
  }
  m_replacement = std::make_unique<DestinationFile>(std::move(folder), name, m_path,
                                                    DestinationFile::Flush::kBeforeCommit);
}

void OutputFile::follow_link(bool force) {
  const std::string kernel = kernel_link(m_path);
  if (!kernel.empty()) {
    struct stat status;
    if (::stat(m_path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      throw PathError(m_path, "it is a folder");
    }
    const int own = own_descriptor(kernel);
    if (own < 0) return;
    // Reopening the stream would start it anew (a log that `>>` appends to, truncated): the
    // archive goes where the descriptor already writes, as it does for "-".
    m_direct = Descriptor(::fcntl(own, F_DUPFD_CLOEXEC, 0));
    if (!m_direct.valid()) throw PathError(m_path, error_text(errno));
    return;
  }
  // Opened, not resolved: the kernel follows the link with its own checks, and what it reached
  // is what gets replaced.
  const int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  Descriptor reached(::open(m_path.c_str(), flags));
  const bool created = !reached.valid() && errno == ENOENT;
  if (created) reached = Descriptor(::open(m_path.c_str(), flags | O_CREAT, 0666));
  if (!reached.valid() && errno == ENXIO) return;  // a FIFO without a reader yet
  if (!reached.valid() && errno == EISDIR) throw PathError(m_path, "it is a folder");
  if (!reached.valid()) throw PathError(m_path, error_text(errno));
  struct stat status;
  if (::fstat(reached.get(), &status) != 0) throw PathError(m_path, error_text(errno));
  if (!S_ISREG(status.st_mode)) {
    // A FIFO with a reader, or a device: written in place, blocking as a stream does.
    const int blocking = ::fcntl(reached.get(), F_GETFL) & ~O_NONBLOCK;
    ::fcntl(reached.get(), F_SETFL, blocking);
    m_direct = std::move(reached);
    return;
  }
  // Where the kernel says the file it reached lies now.
  const std::string where = link_text("/proc/self/fd/" + std::to_string(reached.get()));
  WalkFailure failure;
  auto folder = std::make_shared<const Descriptor>(
      open_folder(AT_FDCWD, folder_of(where), Links::kRefuse, false, &failure));
  const std::string name = FilePath(where).base_name().str();
  struct stat there;
  if (!folder->valid() ||
      ::fstatat(folder->get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
      !(identity_of(there) == identity_of(status))) {
    throw PathError(m_path, "the file it leads to was moved while qvok ran");
  }
  if (created && status.st_size == 0) {
    m_created_folder = folder;
    m_created_name = name;
  }
  replace(std::move(folder), name, force || m_created_folder != nullptr);
}

void OutputFile::write(const char* data, size_t size) {
  if (m_replacement) return m_replacement->write(data, size);
  if (!m_direct.valid()) {
    // The kernel truncates only a regular file (one a kernel link leads to); a FIFO or device
    // is left as it is.
    m_direct = Descriptor(::open(m_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
    if (!m_direct.valid()) throw PathError(m_path, error_text(errno));
  }
  if (!write_all(m_direct.get(), data, size)) throw PathError(m_path, error_text(errno));
}

void OutputFile::commit() {
  if (m_replacement) {
    m_replacement->commit();
  } else if (!m_direct.close()) {
    throw PathError(m_path, error_text(errno));
  }
  m_committed = true;
}

std::vector<FileIdentity> OutputFile::identities() const {
  std::vector<FileIdentity> identities = {m_replaced};
  if (m_replacement) identities.push_back(m_replacement->identity());
  if (m_direct.valid()) identities.push_back(regular_file_identity(m_direct.get()));
  return identities;
}

FileIdentity regular_file_identity(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return {};
  return {status.st_dev, status.st_ino};
}
