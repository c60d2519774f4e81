// Files that hold data only while it is worked on.
#include "base/temporary_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

std::string temporary_folder() {
  const char* folder = ::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

Descriptor unnamed_file_in(const std::string& folder) {
  Descriptor file(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.valid() || (errno != EOPNOTSUPP && errno != EISDIR)) return file;
  std::string name = folder + "/qvok.XXXXXX";
  file = Descriptor(::mkostemp(&name[0], O_CLOEXEC));
  if (file.valid()) ::unlink(name.c_str());
  return file;
}
