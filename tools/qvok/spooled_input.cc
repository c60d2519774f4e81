// An archive read from a pipe or the standard input, kept in a file without a name so that the
// reader can seek in it.
#include "qvok/spooled_input.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <istream>

#include "base/archive_format.h"
#include "base/temporary_file.h"
#include "qvok/path_error.h"

SpooledInput::SpooledInput(std::istream& source, const std::string& name) {
  const std::string folder = temporary_folder();
  const auto cannot_keep = [&](int error) {
    return PathError(name, "cannot keep the archive in " + folder + ": " + error_text(error));
  };
  m_file = unnamed_file_in(folder);
  if (!m_file.valid()) throw cannot_keep(errno);
  // One byte past the limit tells a stream that is too long from one that just fits.
  const uint64_t limit = kArchiveFieldLimit + 1;
  uint64_t total = 0;
  char buffer[65536];
  char start[kArchiveSignatureSize];
  while (total < limit) {
    const uint64_t wanted =
        total < kArchiveSignatureSize ? kArchiveSignatureSize - total : limit - total;
    source.read(buffer, static_cast<std::streamsize>(std::min<uint64_t>(sizeof buffer, wanted)));
    const size_t count = static_cast<size_t>(source.gcount());
    if (count == 0) break;
    if (!write_all(m_file.get(), buffer, count)) throw cannot_keep(errno);
    if (total < kArchiveSignatureSize) memcpy(start + total, buffer, count);
    total += count;
    if (total == kArchiveSignatureSize && memcmp(start, kArchiveSignature, sizeof start) != 0) {
      return;
    }
  }
  if (source.bad()) throw PathError(name, "cannot be read");
  if (total == limit) {
    throw PathError(
        name, "longer than an archive can be (" + std::to_string(kArchiveFieldLimit) + " bytes)");
  }
}

std::string SpooledInput::path() const { return "/proc/self/fd/" + std::to_string(m_file.get()); }
