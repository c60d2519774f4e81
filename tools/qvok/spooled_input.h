// An archive read from a pipe or the standard input, kept in a file without a name so that the
// reader can seek in it.
#pragma once

#include <iosfwd>
#include <string>

#include "base/checked_file.h"

// A file in $TMPDIR (else /tmp) that no folder shows, holding what `source` gives, gone when
// the object ends however the process ends. It reads no further than an archive can reach: four
// bytes that are not "QVOK" (the reader then says what they are), or 2^31 bytes, past which it
// refuses `-: longer than an archive can be (2147483648 bytes)`. A full disk is refused as
// `-: cannot keep the archive in /tmp: No space left on device`. Failures throw PathError
// naming `name`.
class SpooledInput {
 public:
  SpooledInput(std::istream& source, const std::string& name);
  SpooledInput(const SpooledInput&) = delete;
  SpooledInput& operator=(const SpooledInput&) = delete;

  // A path that opens the file while this object lives: "/proc/self/fd/N".
  std::string path() const;

 private:
  Descriptor m_file;
};
