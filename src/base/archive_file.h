// Random-access reading of archive bytes: the abstract archive file and its descriptor form.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "base/archive_format.h"
#include "base/descriptor.h"

// The position or count that an archive field stands for in `seek` and `read`; fields of 2^31
// and above map to -1, which both operations refuse.
inline int archive_position(uint32_t field) {
  return field >= kArchiveFieldLimit ? -1 : static_cast<int>(field);
}

class ArchiveFile {
 public:
  virtual ~ArchiveFile() = default;

  // Finds the archive file `name` ("quorvalin.qvok") and opens it; false when it cannot.
  virtual bool open(const std::string& name) = 0;
  // True while the file is open and no operation has failed.
  virtual bool good() const = 0;
  // Reads exactly `count` bytes; false (and failed from then on) when they are not all there.
  virtual bool read(void* buffer, int count) = 0;
  // Moves to `position` bytes from the start; negative positions fail.
  virtual bool seek(int position) = 0;
  // The file's length in bytes as measured when it was opened; 0 while closed.
  virtual uint64_t length() const = 0;
  // The path opened, or after a failed open the path that the failure is about.
  virtual const std::string& path() const = 0;
  // Why the first failed operation failed, worded for a user and without the path ("No such
  // file or directory", "not a regular file (a FIFO)"); "" while nothing has failed.
  virtual const std::string& failure() const = 0;

  // True when the `count` bytes at `offset` lie inside the file (checked before allocating);
  // zero bytes are held anywhere, as a read of nothing succeeds at any position.
  bool holds(uint32_t offset, uint32_t count) const {
    return count == 0 || uint64_t{offset} + count <= length();
  }
};

// An archive file read through a descriptor with positional reads. Only regular files are
// opened, and they are opened without blocking, so a FIFO or device at the path can never
// stall the caller. Every read checks that the file still has the size and modification time
// it had when opened: a file written to since fails the read instead of giving bytes that the
// index no longer describes (a file replaced at the path leaves the open one untouched).
class StreamArchiveFile : public ArchiveFile {
 public:
  StreamArchiveFile() = default;
  StreamArchiveFile(const StreamArchiveFile&) = delete;
  StreamArchiveFile& operator=(const StreamArchiveFile&) = delete;
  ~StreamArchiveFile() override;

  // Looks for `name` in the executable directory, then in the data directory, and opens the
  // first path that exists with `open_path`; each missing path logs a WARNING.
  bool open(const std::string& name) override;
  // Opens exactly `path` for reading: INFO "Found archive at <path>", then on failure
  // WARNING "Could not open archive file at <path>" and false.
  bool open_path(const std::string& path);

  bool good() const override;
  bool read(void* buffer, int count) override;
  // Reads exactly `count` bytes at `offset` with the checks of `read`, leaving the position and
  // the failure as they were, so that several threads may call it at once; false with the
  // reason in `failure`.
  bool read_at(uint64_t offset, void* buffer, size_t count, std::string* failure) const;
  bool seek(int position) override;
  uint64_t length() const override;
  const std::string& path() const override;
  const std::string& failure() const override;

 private:
  // The facts about the open file that writing to it alters. The size is held as int64_t, not
  // off_t, so that the class has one layout whatever _FILE_OFFSET_BITS a user compiles with.
  struct Identity {
    int64_t size = 0;
    timespec modified{};
  };

  bool open_regular_file();
  bool fail(const std::string& failure);
  // "" while the file has the size and modification time it was opened with, else why not.
  std::string change() const;

  Descriptor m_fd;
  std::string m_path;
  std::string m_failure;
  Identity m_identity;
  int64_t m_position = 0;
};
