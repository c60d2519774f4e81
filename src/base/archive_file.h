// Random-access reading of archive bytes: the abstract archive file and its stream form.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "base/archive_format.h"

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

  // True when the `count` bytes at `offset` lie inside the file (checked before allocating);
  // zero bytes are held anywhere, as a read of nothing succeeds at any position.
  bool holds(uint32_t offset, uint32_t count) const {
    return count == 0 || uint64_t{offset} + count <= length();
  }
};

class StreamArchiveFile : public ArchiveFile {
 public:
  StreamArchiveFile();
  ~StreamArchiveFile() override;

  // Looks for `name` in the executable directory, then in the data directory, and opens the
  // first path that exists with `open_path`; each missing path logs a WARNING.
  bool open(const std::string& name) override;
  // Opens exactly `path` for binary reading: INFO "Found archive at <path>", then on failure
  // WARNING "Could not open archive file at <path>" and false.
  bool open_path(const std::string& path);

  bool good() const override;
  bool read(void* buffer, int count) override;
  bool seek(int position) override;
  uint64_t length() const override;

 private:
  bool measure_length();

  std::unique_ptr<char[]> m_buffer;  // the stream's buffer; outlives the stream
  std::ifstream m_stream;
  uint64_t m_length = 0;
  int64_t m_position = 0;  // where the next read starts, so a seek there keeps the buffer
};
