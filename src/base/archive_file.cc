// Random-access reading of archive bytes through a descriptor.
#include "base/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/base_paths.h"
#include "base/checked_file.h"
#include "base/file_path.h"
#include "base/logging.h"
#include "base/path_service.h"

namespace {

// Compares nanoseconds too, so that a second write within the same second still differs.
bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

StreamArchiveFile::~StreamArchiveFile() = default;

bool StreamArchiveFile::open(const std::string& name) {
  const FilePath first = PathService::get(kPathExecutableDir).append(name);
  const int first_error = stat_error(first.str());
  // The first path that exists decides: if it cannot be opened, the data directory is not tried.
  if (first_error == 0) return open_path(first.str());
  LOG(WARNING) << "Could not find archive at " << first.str();
  const FilePath second = PathService::get(kPathDataDir).append(name);
  const int second_error = stat_error(second.str());
  if (second_error == 0) return open_path(second.str());
  LOG(WARNING) << "Could not find archive at " << second.str();
  m_path = first.str();
  m_failure = error_text(first_error);
  // path() can name only the first place, so the reason carries the second path itself, unless
  // both directories are the same and it would repeat.
  if (second.str() != first.str()) {
    m_failure += ", and " + second.str() + ": " + error_text(second_error);
  }
  return false;
}

bool StreamArchiveFile::open_path(const std::string& path) {
  LOG(INFO) << "Found archive at " << path;
  m_path = path;
  if (!open_regular_file()) {
    LOG(WARNING) << "Could not open archive file at " << path;
    return false;
  }
  return true;
}

bool StreamArchiveFile::open_regular_file() {
  struct stat status;
  WalkFailure failure;
  Descriptor file = ::open_regular_file(AT_FDCWD, m_path, Links::kFollow, &status, &failure);
  if (!file.valid()) return fail(failure.reason);
  m_fd = std::move(file);
  // Size and time come from the status filled in by the open, and later reads are compared with
  // them.
  m_identity = {status.st_size, status.st_mtim};
  m_position = 0;
  return true;
}

bool StreamArchiveFile::fail(const std::string& failure) {
  // Keeps the first reason. As good() requires an empty m_failure, one failure makes every later
  // read and seek return false.
  if (m_failure.empty()) m_failure = failure;
  return false;
}

std::string StreamArchiveFile::change() const {
  struct stat status;
  // Asks the descriptor, not the path, so it describes the file being read even if the name now
  // leads elsewhere.
  if (::fstat(m_fd.get(), &status) != 0) return error_text(errno);
  if (status.st_size != m_identity.size) {
    return "the file changed after it was opened: it holds " + std::to_string(status.st_size) +
           " bytes, no longer " + std::to_string(m_identity.size);
  }
  if (!same_time(status.st_mtim, m_identity.modified)) {
    return "the file was modified after it was opened";
  }
  return std::string();
}

bool StreamArchiveFile::good() const { return m_fd.valid() && m_failure.empty(); }

bool StreamArchiveFile::read(void* buffer, int count) {
  if (!good()) return false;
  if (count < 0) return fail("a read of " + std::to_string(count) + " bytes was asked for");
  std::string failure;
  if (!read_at(static_cast<uint64_t>(m_position), buffer, static_cast<size_t>(count), &failure)) {
    return fail(failure);
  }
  // Moves on only after a complete read, so a failed one leaves the position where it was.
  m_position += count;
  return true;
}

bool StreamArchiveFile::read_at(uint64_t offset, void* buffer, size_t count,
                                std::string* failure) const {
  char* bytes = static_cast<char*>(buffer);
  for (size_t done = 0; done < count;) {
    // pread takes its own offset and leaves the descriptor's alone, so concurrent calls do not
    // disturb each other. It may give fewer bytes than asked: 60 of 100 at offset 12 makes the
    // next call ask for 40 at 72.
    const ssize_t got =
        ::pread(m_fd.get(), bytes + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *failure = error_text(errno);
      return false;
    }
    // The file ended early. A change since opening is the better explanation, so it is looked for
    // first; only an unchanged file means that the range itself was wrong.
    if (got == 0) {
      *failure = change();
      if (failure->empty()) {
        *failure = "a read of " + std::to_string(count) + " bytes at byte " +
                   std::to_string(offset) + " runs past the end of the " +
                   std::to_string(m_identity.size) + "-byte file";
      }
      return false;
    }
    done += static_cast<size_t>(got);
  }
  *failure = change();
  // The check follows the last byte, so a change seen by then fails the read even though the
  // buffer is already filled; its content must not be used after false.
  return failure->empty();
}

bool StreamArchiveFile::seek(int position) {
  if (!good()) return false;
  // archive_position turns fields of 2^31 and above into -1, hence the wording.
  if (position < 0) return fail("a position beyond byte 2147483647 was asked for");
  // Not compared with the length: a position past the end is accepted here, and the next read of
  // one or more bytes fails.
  m_position = position;
  return true;
}

uint64_t StreamArchiveFile::length() const {
  return m_fd.valid() ? static_cast<uint64_t>(m_identity.size) : 0;
}

const std::string& StreamArchiveFile::path() const { return m_path; }

const std::string& StreamArchiveFile::failure() const { return m_failure; }
