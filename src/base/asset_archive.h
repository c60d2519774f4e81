// Finding, walking and loading asset archives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/archive_file.h"
#include "base/file_asset.h"

// One entry of an archive's index, as its head and name lie in the file.
struct IndexEntry {
  size_t number = 0;      // 1 for the first entry of the index
  uint32_t position = 0;  // where its head lies in the file
  std::string name;
  uint32_t data_offset = 0;
  uint32_t size = 0;
  uint32_t stored_size = 0;
  FileAsset::Opaque opaque{};
  bool is_compressed() const { return size != stored_size; }
};

// Reads the index of an open archive file one entry at a time through a window of fixed size,
// so that memory does not grow with the number of entries (a name is held whole).
class IndexCursor {
 public:
  // Reads the header of `file`, which must outlive the cursor; a header or index that cannot
  // be read is the cursor's damage, and `next` then gives nothing.
  explicit IndexCursor(ArchiveFile* file);

  // The next entry, its head and name checked (cut short, a size of 2^31 or more) but not where
  // its stored bytes lie; false at the end of the index or at damage.
  bool next(IndexEntry* entry);
  // What stopped the cursor, worded as `AssetArchive::walk_index` words it; "" while nothing
  // did. "the 20-byte index at byte 412 runs past the end of the 427-byte file".
  const std::string& damage() const { return m_damage; }
  // The entry whose head lies at `position` (an IndexEntry's `position` from this index),
  // read without moving the cursor; its number is left 0.
  IndexEntry entry_at(uint32_t position);

  uint32_t index_offset() const { return m_index_offset; }
  uint32_t index_size() const { return m_index_size; }

 private:
  bool fail(const std::string& damage);
  // Makes the `count` index bytes at `m_next` readable at `m_window[m_window_at]`.
  bool fill(size_t count);

  ArchiveFile* m_file;
  std::string m_damage;
  uint32_t m_index_offset = 0;
  uint32_t m_index_size = 0;
  uint64_t m_next = 0;  // bytes of the index consumed
  size_t m_number = 0;
  size_t m_window_size;  // index bytes read at a time, at least
  std::vector<uint8_t> m_window;
  uint64_t m_window_start = 0;  // index byte that m_window[0] holds
};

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
  // format's 2^31 limit, before anything is allocated. An index whose entries claim more
  // stored bytes in all than the file holds besides its header and index is refused before
  // any entry is visited, so that no file makes more entries than it can hold.
  static bool walk_index(ArchiveFile* file, const Visit& visit, std::string* damage = nullptr);
  // `walk_index`, with each entry's stored bytes read before it is visited; a read that fails
  // stops the walk there with the file's failure as `*damage`.
  static bool walk(ArchiveFile* file, const Visit& visit, std::string* damage = nullptr);

  // Why the stored bytes of `entry` cannot be read from `file`, as the walk words it; "" when
  // they lie inside it. "entry 2 (\"a\") claims 9 bytes at byte 80, past the end of the
  // 84-byte file".
  static std::string claim_damage(const IndexEntry& entry, const ArchiveFile& file);
};
