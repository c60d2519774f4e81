// A file's content read piece by piece for pack, from a descriptor checked when opened.
#pragma once

#include <cstdint>
#include <string>

#include "base/archive_writer.h"

// Opens the regular file at `path` without blocking, so that a FIFO, device or folder put there
// is refused (`cannot read "a": not a regular file`), and with `refuse_link` so is a symbolic
// link (`cannot read "a": it is a symbolic link`). A file that reaches `limit` bytes, when
// opened or while it is read, is refused: `cannot read "big": it reaches 2147483648 bytes, and
// must stay below that`. Every failure throws std::runtime_error naming the path.
class FileContent : public ContentSource {
 public:
  FileContent(const std::string& path, bool refuse_link, uint64_t limit);
  ~FileContent() override;
  FileContent(const FileContent&) = delete;
  FileContent& operator=(const FileContent&) = delete;

  size_t read(char* buffer, size_t size) override;

 private:
  [[noreturn]] void refuse(const std::string& reason) const;

  std::string m_path;
  uint64_t m_limit;
  uint64_t m_done = 0;
  int m_fd = -1;
};
