// An extracted entry's file, written chunk by chunk beside its place and put there when whole.
#pragma once

#include <string>

#include "qvok/entry_reader.h"

// Writes to a temporary file beside `path` and renames it over `path` at commit(), so that a
// damaged entry or a failed write leaves what was at `path` as it was. Throws
// std::runtime_error naming the path and the system's reason: `cannot write "out/a": No space
// left on device`.
class ContentFile : public ContentSink {
 public:
  explicit ContentFile(const std::string& path);
  // Removes the temporary file unless commit() succeeded.
  ~ContentFile() override;
  ContentFile(const ContentFile&) = delete;
  ContentFile& operator=(const ContentFile&) = delete;

  void write(const char* data, size_t size) override;
  void commit();

 private:
  std::string m_path;
  std::string m_temporary;
  int m_fd = -1;
};
