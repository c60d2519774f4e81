// The archive tool's files: entry contents read through checked descriptors, the archive that
// pack writes, and archives read from pipes.
#include "qvok/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <istream>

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

[[noreturn]] void refuse_folder(const std::string& path) {
  throw PathError(path, "it is a folder");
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
  if (!::realpath(folder_of(link).c_str(), folder)) return -1;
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
      throw PathError(current, error_text(errno));
    }
    if (S_ISDIR(status.st_mode)) refuse_folder(path);
    if (!S_ISLNK(status.st_mode)) return {current, !S_ISREG(status.st_mode)};
    if (is_kernel_link(current)) {
      if (::stat(current.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) refuse_folder(path);
      return {path, true, own_descriptor(current)};
    }
    if (links == kMaxLinks) throw PathError(path, error_text(ELOOP));
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(current.c_str(), &target[0], target.size());
    if (length < 0) throw PathError(current, error_text(errno));
    target.resize(static_cast<size_t>(length));
    current = target[0] == '/' ? target : FilePath(folder_of(current)).append(target).str();
  }
}

// Whether the regular file `name` in `folder` starts as every archive does; false also when it
// cannot be read, since then nothing says it is one.
bool holds_an_archive(int folder, const std::string& name, FileIdentity* identity) {
  struct stat status;
  WalkFailure failure;
  const Descriptor file = open_regular_file(folder, name, Links::kRefuse, &status, &failure);
  if (!file.valid()) return false;
  *identity = {status.st_dev, status.st_ino};
  char start[kArchiveSignatureSize];
  return ::pread(file.get(), start, sizeof start, 0) == sizeof start &&
         memcmp(start, kArchiveSignature, sizeof start) == 0;
}

}  // namespace

OutputFile::OutputFile(const std::string& path, bool force) : m_path(path) {
  const ResolvedOutput resolved = resolve_output(path);
  m_target = resolved.path;
  if (resolved.descriptor >= 0) {
    // Reopening the stream would start it anew (a log that `>>` appends to, truncated): the
    // archive goes where the descriptor already writes, as it does for "-".
    m_direct = Descriptor(::fcntl(resolved.descriptor, F_DUPFD_CLOEXEC, 0));
    if (!m_direct.valid()) throw PathError(path, error_text(errno));
    return;
  }
  if (resolved.direct) return;
  const std::string folder_path = folder_of(m_target);
  WalkFailure failure;
  auto folder = std::make_shared<Descriptor>(
      open_folder(AT_FDCWD, folder_path, Links::kFollow, false, &failure));
  if (!folder->valid()) throw PathError(failure.path, failure.reason);
  const std::string name = FilePath(m_target).base_name().str();
  struct stat status;
  const bool exists = ::fstatat(folder->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !holds_an_archive(folder->get(), name, &m_replaced) && !force) {
    throw PathError(path, "not a qvok archive; -f (--force) replaces it");
  }
  m_replacement = std::make_unique<DestinationFile>(std::move(folder), name, path,
                                                    DestinationFile::Flush::kBeforeRename);
}

void OutputFile::write(const char* data, size_t size) {
  if (m_replacement) return m_replacement->write(data, size);
  if (!m_direct.valid()) {
    // The kernel truncates only a regular file (one a kernel link leads to); a FIFO or device
    // is left as it is.
    m_direct = Descriptor(::open(m_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
    if (!m_direct.valid()) throw PathError(m_path, error_text(errno));
  }
  if (!write_all(m_direct.get(), data, size)) throw PathError(m_path, error_text(errno));
}

void OutputFile::commit() {
  if (m_replacement) return m_replacement->commit();
  if (!m_direct.close()) throw PathError(m_path, error_text(errno));
}

std::vector<FileIdentity> OutputFile::identities() const {
  std::vector<FileIdentity> identities = {m_replaced};
  if (m_replacement) identities.push_back(m_replacement->identity());
  if (m_direct.valid()) identities.push_back(regular_file_identity(m_direct.get()));
  return identities;
}

MemoryFile::MemoryFile(std::istream& source, const std::string& name)
    : m_file(::memfd_create("qvok-archive", MFD_CLOEXEC)) {
  if (!m_file.valid()) throw PathError(name, error_text(errno));
  // One byte past the limit tells a stream that is too long from one that just fits.
  const uint64_t limit = kArchiveFieldLimit + 1;
  uint64_t total = 0;
  char buffer[65536];
  while (total < limit) {
    const uint64_t wanted =
        total < kArchiveSignatureSize ? kArchiveSignatureSize - total : limit - total;
    source.read(buffer, static_cast<std::streamsize>(std::min<uint64_t>(sizeof buffer, wanted)));
    const size_t count = static_cast<size_t>(source.gcount());
    if (count == 0) break;
    if (!write_all(m_file.get(), buffer, count)) throw PathError(name, error_text(errno));
    total += count;
    char start[kArchiveSignatureSize];
    if (total == kArchiveSignatureSize &&
        (::pread(m_file.get(), start, sizeof start, 0) != sizeof start ||
         memcmp(start, kArchiveSignature, sizeof start) != 0)) {
      return;
    }
  }
  if (source.bad()) throw PathError(name, "cannot be read");
  if (total == limit) {
    throw PathError(
        name, "longer than an archive can be (" + std::to_string(kArchiveFieldLimit) + " bytes)");
  }
}

std::string MemoryFile::path() const { return "/proc/self/fd/" + std::to_string(m_file.get()); }

FileIdentity regular_file_identity(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return {};
  return {status.st_dev, status.st_ino};
}
