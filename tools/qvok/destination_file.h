// A file written beside its target and renamed into place, so it is never seen half-written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "base/checked_file.h"
#include "qvok/interrupt_cleanup.h"

// A file's identity on its device: equal for two names of one file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

// The regular file `name` in the open folder `folder`, replaced as a whole: written to a
// temporary "NAME.XXXXXX" beside it, private to its owner until commit() renames it over the
// target. A failure (a full disk, a signal: see interrupt_cleanup.h) removes the temporary and
// leaves the target as it was, and a hard link's other names keep the old content. Failures
// throw PathError naming `shown`, e.g. `out/a.txt: No space left on device`. Several may be
// written at once, on different threads.
class DestinationFile {
 public:
  // Whether commit() flushes the content to the disk before the rename: an archive that
  // replaces another is worth one fsync; an extracted tree of many files is not.
  enum class Flush { kNone, kBeforeRename };

  DestinationFile(std::shared_ptr<const Descriptor> folder, const std::string& name,
                  const std::string& shown, Flush flush);
  // Removes the temporary unless commit() succeeded.
  ~DestinationFile();
  DestinationFile(const DestinationFile&) = delete;
  DestinationFile& operator=(const DestinationFile&) = delete;

  void write(const char* data, size_t size);
  // Puts what was written in place: a replaced file's mode is kept, a new file gets the mode
  // that the umask leaves of 0666.
  void commit();
  // The temporary's identity, so that a pack can leave it out.
  FileIdentity identity() const;

 private:
  std::shared_ptr<const Descriptor> m_folder;
  std::string m_name;
  std::string m_shown;
  Flush m_flush;
  std::string m_temporary;
  Descriptor m_file;
  std::unique_ptr<TemporaryRegistration> m_registration;
  bool m_committed = false;
};
