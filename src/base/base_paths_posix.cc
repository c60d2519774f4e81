// The path provider for Linux: the user database and the link to the running executable.
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "base/base_paths.h"

namespace {

constexpr char kSelfExe[] = "/proc/self/exe";
constexpr std::size_t kLinkBufferSize = 4096;

bool home_directory(FilePath* result) {
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr || entry->pw_dir == nullptr) {
    return false;
  }
  *result = FilePath(entry->pw_dir);
  return true;
}

bool executable_file(FilePath* result) {
  char target[kLinkBufferSize];
  const ssize_t length = readlink(kSelfExe, target, sizeof(target));
  // A target that fills the buffer may have been cut: a cut path would name another file.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(target)) {
    return false;
  }
  *result = FilePath(std::string(target, static_cast<std::size_t>(length)));
  return true;
}

}  // namespace

bool path_provider(int key, FilePath* result) {
  switch (key) {
    case kPathHomeDir:
      return home_directory(result);
    case kPathExecutableFile:
      return executable_file(result);
    default:
      return false;
  }
}
