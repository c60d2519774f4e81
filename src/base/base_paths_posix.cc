// The path provider for Linux: the user database and the link to the running executable, and
// the executable found from argv[0] when that link cannot be read.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>

#include "base/base_paths.h"
#include "base/base_string.h"

namespace {

constexpr char kSelfExe[] = "/proc/self/exe";
constexpr std::size_t kLinkBufferSize = 4096;
// As many links as the system follows in one path before it gives up with ELOOP.
constexpr int kMostLinksFollowed = 40;

bool home_directory(FilePath* result) {
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr || entry->pw_dir == nullptr) {
    return false;
  }
  *result = FilePath(entry->pw_dir);
  return true;
}

// The target of the symbolic link `path`, or nothing when `path` is no link or the whole target
// does not fit the buffer (a cut path would name another file).
std::optional<std::string> link_target(const char* path) {
  char target[kLinkBufferSize];
  const ssize_t length = readlink(path, target, sizeof(target));
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(target)) {
    return std::nullopt;
  }
  return std::string(target, static_cast<std::size_t>(length));
}

bool executable_file(FilePath* result) {
  const std::optional<std::string> target = link_target(kSelfExe);
  if (!target) {
    return false;
  }
  *result = FilePath(*target);
  return true;
}

// True when `path` names a regular file one may execute, links followed.
bool is_program_file(const FilePath& path) {
  struct stat status;
  return stat(path.str().c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.str().c_str(), X_OK) == 0;
}

// `path` with the links at its end followed. A relative target is joined to the link's own
// folder as written, not normalized: the system resolves "bin/../lib" after following a
// linked "bin", so the joined path names the file the link leads to.
FilePath without_final_links(FilePath path) {
  for (int followed = 0; followed < kMostLinksFollowed; ++followed) {
    const std::optional<std::string> target = link_target(path.str().c_str());
    if (!target) {
      break;
    }
    path =
        FilePath(*target).is_absolute() ? FilePath(*target) : path.directory_name().append(*target);
  }
  return path;
}

// The file a shell runs for `argv0`: as given when it holds a "/", else from the first absolute
// folder of `search_path` that holds it.
std::optional<FilePath> program_named(const std::string& argv0, const std::string& search_path) {
  if (argv0.find(FilePath::kSeparators[0]) != std::string::npos) {
    return is_program_file(FilePath(argv0)) ? std::optional<FilePath>(FilePath(argv0))
                                            : std::nullopt;
  }
  for (const std::string& folder : split(search_path, ':')) {
    const FilePath candidate = FilePath(folder).append(argv0);
    if (candidate.is_absolute() && is_program_file(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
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

bool executable_file_from_argv0(const std::string& argv0, const std::string& search_path,
                                FilePath* result) {
  if (argv0.empty()) {
    return false;
  }
  const std::optional<FilePath> found = program_named(argv0, search_path);
  if (!found) {
    return false;
  }
  *result = without_final_links(*found);
  return true;
}
