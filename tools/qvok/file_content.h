// A file's content read piece by piece for pack, from a descriptor checked when opened.
#pragma once

#include <cstdint>
#include <string>

#include "base/archive_writer.h"
#include "base/checked_file.h"

// Reads the open regular file `file`, shown as `shown` in messages. A file that reaches `limit`
// bytes, when opened or while it is read, is refused: `big: it reaches 2147483648 bytes, and
// must stay below that`. Every failure throws PathError.
class FileContent : public ContentSource {
 public:
  FileContent(Descriptor file, const std::string& shown, uint64_t limit);

  size_t read(char* buffer, size_t size) override;

 private:
  [[noreturn]] void refuse(const std::string& reason) const;

  Descriptor m_file;
  std::string m_shown;
  uint64_t m_limit;
  uint64_t m_done = 0;
};
