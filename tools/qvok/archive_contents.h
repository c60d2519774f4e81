// Reads an asset archive file's index, and its entries into memory, through the base library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/archive_file.h"
#include "base/file_asset.h"

struct ArchiveContents {
  std::unique_ptr<StreamArchiveFile> file;          // the entries were read from; outlives them
  std::vector<std::unique_ptr<FileAsset>> entries;  // in index order, in stored form when read
  bool intact = false;  // false when damage stopped the walk; `entries` holds those before it
  std::string damage;   // what stopped the walk, as the launcher words it; "" when intact
};

// Whether the entries' stored bytes are read too, or only the index that describes them.
enum class EntryBytes { kRead, kLeftInTheFile };

// The entries of the archive file at `path`. A damaged archive is no error here (see
// `intact`); a file that cannot be opened throws std::runtime_error with one line, e.g.
// `cannot open archive "a.qvok": No such file or directory`.
ArchiveContents read_archive(const std::string& path, EntryBytes bytes = EntryBytes::kRead);
