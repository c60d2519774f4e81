// Reads every entry of an asset archive file into memory through the base library's walk.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/archive_file.h"
#include "base/file_asset.h"

struct ArchiveContents {
  std::unique_ptr<StreamArchiveFile> file;          // the entries were read from; outlives them
  std::vector<std::unique_ptr<FileAsset>> entries;  // in index order, each in stored form
  bool intact = false;  // false when damage stopped the walk; `entries` holds those before it
  std::string damage;   // what stopped the walk, as the launcher words it; "" when intact
};

// The entries of the archive file at `path`. A damaged archive is no error here (see
// `intact`); a file that cannot be opened throws std::runtime_error with one line, e.g.
// `cannot open archive "a.qvok": No such file or directory`.
ArchiveContents read_archive(const std::string& path);
