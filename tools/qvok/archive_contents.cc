// Reads an asset archive file's index, and its entries into memory, through the base library.
#include "qvok/archive_contents.h"

#include <stdexcept>

#include "base/archive_file.h"
#include "base/asset_archive.h"

ArchiveContents read_archive(const std::string& path, EntryBytes bytes) {
  ArchiveContents contents;
  contents.file.reset(new StreamArchiveFile);
  if (!contents.file->open_path(path)) {
    throw std::runtime_error("cannot open archive \"" + path + "\": " + contents.file->failure());
  }
  const auto keep = [&contents](std::unique_ptr<FileAsset> entry) {
    contents.entries.push_back(std::move(entry));
  };
  contents.intact = bytes == EntryBytes::kRead
                        ? AssetArchive::walk(contents.file.get(), keep, &contents.damage)
                        : AssetArchive::walk_index(contents.file.get(), keep, &contents.damage);
  return contents;
}
