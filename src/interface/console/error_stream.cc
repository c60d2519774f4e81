// ErrorStream: text gathered line by line and written to descriptor 2, one write per line.
#include "interface/console/error_stream.h"

#include "base/checked_file.h"

namespace {

// A line that cannot be written has nowhere else to go, so a failure is dropped.
void write_whole(const std::string& text) { write_all(2, text.data(), text.size()); }

}  // namespace

ErrorStream::ErrorStream() : std::ostream(nullptr) { rdbuf(&m_buffer); }

ErrorStream::Buffer::~Buffer() { write_whole(m_line); }

ErrorStream::Buffer::int_type ErrorStream::Buffer::overflow(int_type byte) {
  if (traits_type::eq_int_type(byte, traits_type::eof())) {
    return traits_type::not_eof(byte);
  }
  const char c = traits_type::to_char_type(byte);
  xsputn(&c, 1);
  return byte;
}

std::streamsize ErrorStream::Buffer::xsputn(const char* bytes, std::streamsize count) {
  for (std::streamsize i = 0; i < count; ++i) {
    m_line += bytes[i];
    if (bytes[i] == '\n') {
      write_whole(m_line);
      m_line.clear();
    }
  }
  return count;
}
