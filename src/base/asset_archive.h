// Finding, walking and loading asset archives.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/archive_file.h"
#include "base/file_asset.h"

class AssetArchive {
 public:
  // Opens the archive file `name` as `StreamArchiveFile::open` finds it; null when it cannot.
  static std::unique_ptr<ArchiveFile> open(const std::string& name);

  // Opens the archive `name` and registers every entry with `AssetManager::add`; a refused
  // duplicate is released and the walk goes on. False when the archive cannot be opened or
  // is damaged; the entries registered before the damage stay registered.
  static bool load(const std::string& name);

  // Reads the header and index of the open `file` and hands each entry, loaded in stored
  // form, to `visit` in index order. True when the whole index was walked and every entry
  // read; false at the first damage (claims past the file's end included, checked before
  // anything is allocated), after visiting the entries before it.
  static bool walk(ArchiveFile* file, const std::function<void(std::unique_ptr<FileAsset>)>& visit);
};
