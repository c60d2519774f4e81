// ErrorStream: each insertion is written to descriptor 2 at once.
#include "interface/console/error_stream.h"

#include <errno.h>
#include <unistd.h>

ErrorStream::ErrorStream() : std::ostream(nullptr) { rdbuf(&m_buffer); }

ErrorStream::Buffer::int_type ErrorStream::Buffer::overflow(int_type byte) {
  if (traits_type::eq_int_type(byte, traits_type::eof())) {
    return traits_type::not_eof(byte);
  }
  const char c = traits_type::to_char_type(byte);
  return xsputn(&c, 1) == 1 ? byte : traits_type::eof();
}

std::streamsize ErrorStream::Buffer::xsputn(const char* bytes, std::streamsize count) {
  std::streamsize written = 0;
  while (written < count) {
    const ssize_t result = ::write(2, bytes + written, static_cast<size_t>(count - written));
    if (result < 0 && errno == EINTR) {
      continue;
    }
    if (result <= 0) {
      break;
    }
    written += result;
  }
  return written;
}
