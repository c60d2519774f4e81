// PathService: where the well-known locations named by the keys of base/base_paths.h lie.
#pragma once

#include "base/file_path.h"

class PathService {
 public:
  PathService() = delete;

  // The path for `key`, computed afresh on every call: an override when one is set, else the
  // platform provider's answer, else a fallback: kPathExecutableDir is the directory of
  // kPathExecutableFile ("." when that is unknown), kPathAlternateDir and kPathDataDir are
  // kPathExecutableDir, and any other key is an empty path. Fallbacks honour overrides.
  static FilePath get(int key);

  // Makes `path` (stored unchecked) the answer for `key` from now on, replacing an earlier
  // override of that key. Overrides are process-wide and cannot be removed.
  static void override(int key, const FilePath& path);
};
