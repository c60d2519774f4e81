// The archive tool's files: entry contents read through checked descriptors, the archive that
// pack writes, and archives read from pipes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "base/archive_writer.h"
#include "base/checked_file.h"
#include "qvok/destination_file.h"

// Failures throw PathError (path_error.h): `PATH: reason`.

// The destination of a packed archive. A regular file, or a place where none is yet, is
// written as a DestinationFile beside it; a symbolic link there is followed to that place (even
// when it dangles) and stays a link. A link to one of this process's descriptors (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N) writes to a duplicate of it, appending where it appends.
// Anything else (a FIFO, a device) is opened at the first write and written in place.
class OutputFile : public ArchiveOutput {
 public:
  // Creates the temporary file now, so that an unwritable folder is reported before any work.
  // Refused: a folder at `path` (links followed): `out: it is a folder`; a missing folder:
  // `nodir: No such file or directory`; without `force`, a regular file there that does not
  // start as an archive does ("QVOK"): `a.txt: not a qvok archive; -f (--force) replaces it`.
  OutputFile(const std::string& path, bool force);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const char* data, size_t size) override;
  // Puts what was written in place.
  void commit();
  // The files that this output is (the temporary, the file it replaces, the descriptor's
  // file), which a pack leaves out of the folders it walks.
  std::vector<FileIdentity> identities() const;

 private:
  std::string m_path;    // as given, for messages
  std::string m_target;  // where the links lead
  std::unique_ptr<DestinationFile> m_replacement;
  Descriptor m_direct;  // a duplicated descriptor, or the FIFO or device once opened
  FileIdentity m_replaced;
};

// An anonymous file in memory holding what `source` gives: an archive read from a pipe or
// the standard input, which the reader needs to seek in. It reads no further than an archive
// can reach: four bytes that are not "QVOK" (the reader then says what they are), or 2^31
// bytes, past which it refuses `-: longer than an archive can be (2147483648 bytes)`.
class MemoryFile {
 public:
  MemoryFile(std::istream& source, const std::string& name);
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // A path that opens the file while this object lives: "/proc/self/fd/N".
  std::string path() const;

 private:
  Descriptor m_file;
};

// The identity of the file behind the descriptor `fd`, or none (all zero) when it is not a
// regular file: pack's standard output, left out of the folders it walks.
FileIdentity regular_file_identity(int fd);
