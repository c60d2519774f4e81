// Reads every entry of an asset archive file into memory through the base library's walk.
#include "qvok/archive_contents.h"

#include <stdexcept>

#include "base/archive_file.h"
#include "base/asset_archive.h"

ArchiveContents read_archive(const std::string& path) {
  ArchiveContents contents;
  contents.file.reset(new StreamArchiveFile);
  if (!contents.file->open_path(path)) {
    throw std::runtime_error("cannot open archive \"" + path + "\": " + contents.file->failure());
  }
  contents.intact = AssetArchive::walk(
      contents.file.get(),
      [&contents](std::unique_ptr<FileAsset> entry) {
        contents.entries.push_back(std::move(entry));
      },
      &contents.damage);
  return contents;
}
