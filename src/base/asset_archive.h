// Finding, walking and loading asset archives.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/archive_file.h"
#include "base/file_asset.h"

class AssetArchive {
 public:
  using Visit = std::function<void(std::unique_ptr<FileAsset>)>;

  // Opens the archive file `name` as `StreamArchiveFile::open` finds it; null when it cannot.
  static std::unique_ptr<ArchiveFile> open(const std::string& name);

  // Opens `file` on the archive `name` and registers every entry with `AssetManager::add`,
  // located in `file` but not yet read; a refused duplicate is released and the walk goes on.
  // The entries read their bytes from `file` on first use, so it must outlive them. False
  // when the archive cannot be opened or is damaged, with `*reason` naming the path and what
  // is wrong ("/x/quorvalin.qvok: No such file or directory"); the entries registered before
  // the damage stay registered.
  static bool load(const std::string& name, ArchiveFile* file, std::string* reason);

  // Reads the header and index of the open `file` and hands each entry, located in `file` but
  // not read, to `visit` in index order. True when the whole index was walked; false at the
  // first damage, after visiting the entries before it, with `*damage` (when given) saying
  // what is wrong and where: "the 20-byte index at byte 412 runs past the end of the 427-byte
  // file". Every claim is checked against the file's length, and every size against the
  // format's 2^31 limit, before anything is allocated.
  static bool walk_index(ArchiveFile* file, const Visit& visit, std::string* damage = nullptr);
  // `walk_index`, with each entry's stored bytes read before it is visited; a read that fails
  // stops the walk there with the file's failure as `*damage`.
  static bool walk(ArchiveFile* file, const Visit& visit, std::string* damage = nullptr);
};
