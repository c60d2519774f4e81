// An archive opened for qvok, its index walked entry by entry, and what qvok checks in it beyond
// the format: stored bytes that overlap, names that a lookup never reaches, and names that need
// one path as a file and as a folder. The checks keep 12 bytes per entry, never the entries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/archive_file.h"
#include "base/asset_archive.h"

struct OpenArchive {
  std::unique_ptr<StreamArchiveFile> file;
  bool signed_qvok = false;  // the file starts with "QVOK", as every archive qvok writes does
};

// Opens the archive file at `path`; throws std::runtime_error with one line when it cannot,
// e.g. `cannot open archive "a.qvok": No such file or directory`.
OpenArchive open_archive(const std::string& path);

// The entries of an archive's index in order, each located in the file; stops at the first
// damage, which the launcher would meet too.
class IndexWalk {
 public:
  explicit IndexWalk(StreamArchiveFile& file) : m_file(file), m_cursor(&file) {}

  // The next entry; false at the end of the index or at damage.
  bool next(IndexEntry* entry);
  // What stopped the walk, in the launcher's words; "" when the index ended whole.
  const std::string& damage() const { return m_damage.empty() ? m_cursor.damage() : m_damage; }
  // The entry whose head lies at `position`.
  IndexEntry entry_at(uint32_t position) { return m_cursor.entry_at(position); }

 private:
  StreamArchiveFile& m_file;
  IndexCursor m_cursor;
  std::string m_damage;
};

// What a walk over an intact index counts.
struct IndexSummary {
  size_t entries = 0;
  size_t stored_entries = 0;  // those with stored bytes
  uint64_t content_bytes = 0;
};

// Counts the entries of `file`'s index; `damage` gets what stopped the walk, "" when none.
IndexSummary summarize_index(StreamArchiveFile& file, std::string* damage);

// Two entries whose stored bytes share a byte, which no archive qvok writes holds and which
// would let a small file stand for any amount of work: `entry 2 ("b") and entry 1 ("a") share
// stored bytes from byte 12`; "" when none do. Walks the entries before any damage; `summary`
// is theirs.
std::string overlapping_entries(StreamArchiveFile& file, const IndexSummary& summary);

// The positions (in increasing order) of the entries whose name, letter case aside, an earlier
// entry has: the launcher's registry keeps the first, so a lookup never reaches them. `entries`
// is how many the index holds (summarize_index), so that room for their records is made once.
std::vector<uint32_t> hidden_entries(StreamArchiveFile& file, size_t entries);

// Of the `entries` entries at the positions that `chosen` takes, the first whose name another
// chosen one needs as a folder, as the pair of names {"a", "a/b"}; two empty names when there is
// none.
std::pair<std::string, std::string> file_and_folder(
    StreamArchiveFile& file, size_t entries, const std::function<bool(uint32_t position)>& chosen);
