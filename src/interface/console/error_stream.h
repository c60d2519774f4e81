// ErrorStream: an unbuffered output stream on the standard error descriptor.
#pragma once

#include <ostream>
#include <streambuf>

// Writes straight to descriptor 2, so its text lands in order with the log records. The launcher
// makes one only when it has a message to print: using std::cerr instead would initialise the
// iostream library on every start, which costs a successful launch about 700 kB of memory.
class ErrorStream : public std::ostream {
 public:
  ErrorStream();

 private:
  class Buffer : public std::streambuf {
   protected:
    int_type overflow(int_type byte) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  };

  Buffer m_buffer;
};
