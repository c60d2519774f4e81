// PathService: the process-wide override table and the fallbacks between the path keys.
#include "base/path_service.h"

#include <map>

#include "base/base_paths.h"

namespace {

struct PathData {
  std::map<int, FilePath> overrides;
};

// No lock guards the table, so set overrides before other threads call get().
PathData path_data;

}  // namespace

FilePath PathService::get(int key) {
  const auto overridden = path_data.overrides.find(key);
  if (overridden != path_data.overrides.end()) {
    return overridden->second;
  }
  FilePath result;
  if (path_provider(key, &result)) {
    return result;
  }
  switch (key) {
    case kPathExecutableDir:
      // Recursing through get() consults overrides and the provider at each step: kPathDataDir
      // asks for kPathExecutableDir, then kPathExecutableFile, which has no case here and so ends
      // the chain.
      return get(kPathExecutableFile).directory_name();
    case kPathAlternateDir:
    case kPathDataDir:
      return get(kPathExecutableDir);
    default:
      return FilePath();
  }
}

void PathService::override(int key, const FilePath& path) {
  // Plain insert would keep an earlier override of the key.
  path_data.overrides.insert_or_assign(key, path);
}
