// Whole-file reads and writes for the archive tool, reporting failures with the system's reason.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "base/archive_writer.h"

// Every function here throws std::runtime_error with one line naming the path and the reason,
// e.g. `cannot read "a.txt": No such file or directory`.

// The system's text for the current errno, from the thread-safe strerror_r: pack's workers read
// files at once.
std::string errno_text();

// The bytes of the regular file at `path`, checked on the descriptor that is read, so that a
// FIFO, device or folder put there is refused without blocking (`not a regular file`), and with
// `refuse_link` so is a symbolic link. A file that reaches `limit` bytes is refused unread:
// `cannot read "big": it reaches 2147483648 bytes, and must stay below that`.
std::string read_file(const std::string& path, bool refuse_link, uint64_t limit);

// Writes `content` to `path`, creating the file or truncating an existing one; a symbolic link
// at `path` is refused, not followed, and anything else not a regular file (a FIFO, a device)
// is refused without waiting on it: `cannot write "out/a": not a regular file`.
void write_file(const std::string& path, const std::string& content);

// The destination of a packed archive. A regular file, or a place where none is yet, is
// written as a temporary file beside it and renamed over it by commit(), so it is never seen
// half-written and a failure leaves it as it was; a symbolic link there is followed to that
// place (even when it dangles) and stays a link. A link to one of this process's descriptors
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N) writes to a duplicate of it, appending where it
// appends. Anything else (a FIFO, a device) is opened at the first write and written in place.
class OutputFile : public ArchiveOutput {
 public:
  // Creates the temporary file now, so that an unwritable folder is reported before any work;
  // a folder at `path` (links followed) is refused: `cannot write "out": it is a folder`.
  explicit OutputFile(const std::string& path);
  // Removes the temporary file unless commit() succeeded.
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const char* data, size_t size) override;
  // Puts what was written in place: a replaced file keeps its mode.
  void commit();

 private:
  std::string m_path;       // as given, for messages
  std::string m_target;     // where the links lead
  std::string m_temporary;  // "" when written in place
  int m_fd = -1;
  bool m_committed = false;
};

// An anonymous file in memory holding all that `source` gives: an archive read from a pipe or
// the standard input, which the reader needs to seek in. Throws `cannot read "<name>": <reason>`
// when `source` fails.
class MemoryFile {
 public:
  MemoryFile(std::istream& source, const std::string& name);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // A path that opens the file while this object lives: "/proc/self/fd/N".
  std::string path() const;

 private:
  int m_fd;
};

// Creates the directory `path` and any missing parents; directories already there are fine.
// "out/l10n" -> "out" and "out/l10n" exist.
void make_directories(const std::string& path);

// Creates the folders of `relative` (a checked entry name's folders, "a/b") inside the existing
// folder `base`, refusing any that is a symbolic link, so nothing is written outside `base`.
void make_directories_below(const std::string& base, const std::string& relative);
