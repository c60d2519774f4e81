// Reads an asset archive file's signature and index through the base library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/archive_file.h"
#include "base/file_asset.h"

struct ArchiveContents {
  std::unique_ptr<StreamArchiveFile> file;          // the entries lie in; outlives them
  std::vector<std::unique_ptr<FileAsset>> entries;  // in index order, located but not read
  bool signed_qvok = false;  // the file starts with "QVOK", as every archive qvok writes does
  bool intact = false;       // false when damage stopped the walk; `entries` holds those before it
  std::string damage;        // what stopped the walk, as the launcher words it; "" when intact
};

// The signature and index of the archive file at `path`; the entries' bytes stay in the file.
// A damaged archive, or one without the signature, is no error here (see `intact` and
// `signed_qvok`); a file that cannot be opened throws std::runtime_error with one line, e.g.
// `cannot open archive "a.qvok": No such file or directory`.
ArchiveContents read_archive(const std::string& path);
