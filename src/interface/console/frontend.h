// The console launcher: picks the architecture variant beside itself, runs it, and explains why
// when it cannot.
#pragma once

#include <ostream>
#include <sstream>

// The architecture name for a --arch value: null, "32" and "32bit" give "x86_32", "64" and
// "64bit" give "x86_64", anything else (case matters, "" included) is returned unchanged.
const char* determine_arch(const char* value);

// Collects what is inserted and, when destroyed, writes it word-wrapped at 78 columns to the
// target. Adds no newline of its own and does not flush.
class Wrap {
 public:
  explicit Wrap(std::ostream& target);
  ~Wrap();
  Wrap(const Wrap&) = delete;
  Wrap& operator=(const Wrap&) = delete;

  template <typename T>
  Wrap& operator<<(const T& value) {
    m_buffer << value;
    return *this;
  }
  Wrap& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    m_buffer << manipulator;
    return *this;
  }

 private:
  std::ostringstream m_buffer;
  std::ostream& m_target;
};
