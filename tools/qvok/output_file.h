// The archive that pack writes: a file put in place whole, or a stream written in place.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/archive_writer.h"
#include "base/checked_file.h"
#include "qvok/destination_file.h"

// The destination of a packed archive. Its path is opened as the kernel opens it, never
// resolved by qvok, so the kernel's checks on links (protected_symlinks) and folders apply. A
// regular file, or a place where none is yet, is written as a DestinationFile there. A symbolic
// link is followed only by opening it: the regular file the kernel reached (made when the link
// dangles) is then replaced in its own folder, and the link stays a link. A link to one of this
// process's descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) writes to a duplicate of it,
// appending where it appends. Anything else (a FIFO, a device) is opened at the first write and
// written in place. Failures throw PathError (path_error.h): `PATH: reason`.
class OutputFile : public ArchiveOutput {
 public:
  // Creates the file being written now, so that an unwritable folder is reported before any
  // work. Refused: a folder at `path`: `out: it is a folder`; a missing folder:
  // `nodir: No such file or directory`; without `force`, a regular file there that does not
  // start as an archive does ("QVOK"): `a.txt: not a qvok archive; -f (--force) replaces it`.
  OutputFile(const std::string& path, bool force);
  // Removes a file that a dangling link made it create, unless commit() succeeded.
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const char* data, size_t size) override;
  // Puts what was written in place.
  void commit();
  // The files that this output is (the file being written, the file it replaces, the
  // descriptor's file), which a pack leaves out of the folders it walks.
  std::vector<FileIdentity> identities() const;

 private:
  // Replaces the regular file `name` in `folder`, or makes it when it is missing.
  void replace(std::shared_ptr<const Descriptor> folder, const std::string& name, bool force);
  // Follows the link at the path by opening it, and replaces the file it reaches.
  void follow_link(bool force);

  std::string m_path;  // as given, for messages
  std::unique_ptr<DestinationFile> m_replacement;
  Descriptor m_direct;  // a duplicated descriptor, or the FIFO or device once opened
  FileIdentity m_replaced;
  // A file that opening a dangling link made, removed again when the pack fails.
  std::shared_ptr<const Descriptor> m_created_folder;
  std::string m_created_name;
  bool m_committed = false;
};

// The identity of the file behind the descriptor `fd`, or none (all zero) when it is not a
// regular file: pack's standard output, left out of the folders it walks.
FileIdentity regular_file_identity(int fd);
