// ErrorStream: an output stream on the standard error descriptor that writes each line whole.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

// Writes straight to descriptor 2, so its text lands in order with the log records. Each line
// goes out in one write() once its newline arrives, so launches sharing one stream never mix
// within a line; text after the last newline goes out when the stream is destroyed. The
// launcher makes one only when it has a message to print: using std::cerr instead would
// initialise the iostream library on every start, which costs a successful launch about 700 kB
// of memory.
class ErrorStream : public std::ostream {
 public:
  ErrorStream();

 private:
  class Buffer : public std::streambuf {
   public:
    ~Buffer() override;

   protected:
    int_type overflow(int_type byte) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;

   private:
    std::string m_line;
  };

  Buffer m_buffer;
};
