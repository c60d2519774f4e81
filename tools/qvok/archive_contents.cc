// Reads every entry of an asset archive file into memory through the base library's walk.
#include "qvok/archive_contents.h"

#include <stdexcept>

#include "base/archive_file.h"
#include "base/asset_archive.h"
#include "qvok/file_io.h"

ArchiveContents read_archive(const std::string& path) {
  // The archive stream opens a directory without complaint and tells no reason for a failed
  // open, so the path is looked at first.
  require_regular_file(path, "cannot open archive");
  StreamArchiveFile file;
  if (!file.open_path(path)) throw std::runtime_error("cannot open archive \"" + path + "\"");
  ArchiveContents contents;
  contents.intact = AssetArchive::walk(&file, [&contents](std::unique_ptr<FileAsset> entry) {
    contents.entries.push_back(std::move(entry));
  });
  return contents;
}
