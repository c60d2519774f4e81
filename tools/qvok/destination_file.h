// A file written where no name shows it and put in place whole, so it is never seen
// half-written.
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

// The regular file `name` in the open folder `folder`, written as a whole. The content waits in
// a file without a name (O_TMPFILE) where the file system has them, so that even a killed qvok
// leaves nothing behind, else in a temporary "NAME.XXXXXX" beside the target, private to its
// owner. commit() links a new file under its name at once; a file there already is replaced by
// a rename, through a temporary name for the moment between link and rename. A failure (a full
// disk, a signal: see interrupt_cleanup.h) leaves the target as it was, and a hard link's other
// names keep the old content. The file belongs to whoever runs qvok. Failures throw PathError
// naming `shown`, e.g. `out/a.txt: No space left on device`. Several may be written at once, on
// different threads.
class DestinationFile {
 public:
  // Whether commit() flushes the content to the disk first: an archive that replaces another
  // is worth one fsync; an extracted tree of many files is not.
  enum class Flush { kNone, kBeforeCommit };
  // Where the content waits: kUnnamed falls back to kNamed on a file system without O_TMPFILE.
  enum class Waiting { kUnnamed, kNamed };

  DestinationFile(std::shared_ptr<const Descriptor> folder, const std::string& name,
                  const std::string& shown, Flush flush, Waiting waiting = Waiting::kUnnamed);
  // Removes a named temporary unless commit() succeeded.
  ~DestinationFile();
  DestinationFile(const DestinationFile&) = delete;
  DestinationFile& operator=(const DestinationFile&) = delete;

  void write(const char* data, size_t size);
  // Puts what was written in place. A new file gets the mode that the umask leaves of 0666; a
  // replaced file's permission bits are kept, less set-user-ID, set-group-ID and sticky and less
  // what the umask removes (6755 -> 0755, a planted 0777 -> 0755 under umask 022).
  void commit();
  // The file being written, so that a pack can leave it out.
  FileIdentity identity() const;
  // Whether the content waits in a file without a name.
  bool unnamed() const { return m_temporary.empty(); }

 private:
  // Makes the named temporary and registers it for removal on a signal.
  void create_named();
  // Links the unnamed file as `name` in the folder; false with errno when that fails.
  bool link_as(const std::string& name) const;
  // Sets the mode the file gets in place of the regular file `replaced`, or of a new one.
  void set_mode(const struct stat* replaced);
  [[noreturn]] void fail(const std::string& what, int error) const;

  std::shared_ptr<const Descriptor> m_folder;
  std::string m_name;
  std::string m_shown;
  Flush m_flush;
  std::string m_temporary;  // "" while the content waits in an unnamed file
  Descriptor m_file;
  std::unique_ptr<TemporaryRegistration> m_registration;
  bool m_committed = false;
};
