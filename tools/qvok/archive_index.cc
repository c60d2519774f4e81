// An archive opened for qvok, its index walked entry by entry, and what qvok checks in it beyond
// the format.
#include "qvok/archive_index.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

#include "base/base_string.h"

namespace {

constexpr char kSignature[] = "QVOK";
constexpr int kSignatureSize = 4;

// Whether `file` starts with the signature; leaves the file good whatever it holds.
bool starts_with_signature(StreamArchiveFile& file) {
  char bytes[kSignatureSize];
  return file.holds(0, kSignatureSize) && file.seek(0) && file.read(bytes, kSignatureSize) &&
         std::memcmp(bytes, kSignature, kSignatureSize) == 0;
}

// A 64-bit hash of `text` under a key drawn once per run, so that an archive cannot be made to
// collide on purpose as easily as under a fixed hash.
uint64_t keyed_hash(const std::string& text) {
  static const uint64_t s_key = std::random_device{}() | uint64_t{std::random_device{}()} << 32;
  uint64_t hash = s_key ^ 0xcbf29ce484222325u;
  for (const unsigned char byte : text) hash = (hash ^ byte) * 0x100000001b3u;
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdu;
  return hash ^ (hash >> 33);
}

// A hash and the index position of the entry it came from, in 12 bytes.
struct Record {
  Record(uint64_t hash, uint32_t where)
      : high(static_cast<uint32_t>(hash >> 32)),
        low(static_cast<uint32_t>(hash)),
        position(where) {}
  uint64_t hash() const { return uint64_t{high} << 32 | low; }
  bool operator<(const Record& other) const {
    return hash() != other.hash() ? hash() < other.hash() : position < other.position;
  }

  uint32_t high;
  uint32_t low;
  uint32_t position;
};
static_assert(sizeof(Record) == 12, "the bound per entry that qvok(1) states");

// Stored bytes of one entry, by its number in the index.
struct Extent {
  uint32_t start;
  uint32_t size;
  uint32_t number;
  uint64_t end() const { return uint64_t{start} + size; }
  bool operator<(const Extent& other) const {
    return start != other.start ? start < other.start : number < other.number;
  }
};

std::string described(const IndexEntry& entry) {
  return "entry " + std::to_string(entry.number) + " (\"" + escape_control_bytes(entry.name) +
         "\")";
}

std::string overlap_text(const IndexEntry& later, const IndexEntry& earlier, uint32_t from) {
  return described(later) + " and " + described(earlier) + " share stored bytes from byte " +
         std::to_string(from);
}

// The first extent of `extents` (sorted by start) that begins inside an earlier one, whose
// number goes to `*other`; all zero when none does.
Extent first_overlap(const std::vector<Extent>& extents, uint32_t* other) {
  uint64_t end = 0;
  uint32_t holder = 0;
  for (const Extent& extent : extents) {
    if (extent.start < end) {
      *other = holder;
      return extent;
    }
    if (extent.end() > end) {
      end = extent.end();
      holder = extent.number;
    }
  }
  return {0, 0, 0};
}

// The entries numbered `a` and `b` of `file`'s index.
std::pair<IndexEntry, IndexEntry> entries_numbered(StreamArchiveFile& file, size_t a, size_t b) {
  std::pair<IndexEntry, IndexEntry> found;
  IndexWalk walk(file);
  IndexEntry entry;
  while (walk.next(&entry)) {
    if (entry.number == a) found.first = entry;
    if (entry.number == b) found.second = entry;
  }
  return found;
}

}  // namespace

OpenArchive open_archive(const std::string& path) {
  OpenArchive archive;
  archive.file.reset(new StreamArchiveFile);
  if (!archive.file->open_path(path)) {
    throw std::runtime_error("cannot open archive \"" + path + "\": " + archive.file->failure());
  }
  archive.signed_qvok = starts_with_signature(*archive.file);
  return archive;
}

bool IndexWalk::next(IndexEntry* entry) {
  if (!m_damage.empty() || !m_cursor.next(entry)) return false;
  m_damage = AssetArchive::claim_damage(*entry, m_file);
  return m_damage.empty();
}

IndexSummary summarize_index(StreamArchiveFile& file, std::string* damage) {
  IndexSummary summary;
  IndexWalk walk(file);
  IndexEntry entry;
  while (walk.next(&entry)) {
    ++summary.entries;
    summary.stored_entries += entry.stored_size > 0;
    summary.content_bytes += entry.size;
  }
  *damage = walk.damage();
  return summary;
}

std::string overlapping_entries(StreamArchiveFile& file, const IndexSummary& summary) {
  // Archives that keep their stored bytes in index order, as qvok writes them, are checked as
  // the index goes by; only others need every extent sorted.
  IndexWalk walk(file);
  IndexEntry entry;
  IndexEntry holder;  // the entry whose stored bytes end last so far
  uint64_t end = 0;
  uint32_t previous_start = 0;
  bool in_order = true;
  while (in_order && walk.next(&entry)) {
    if (entry.stored_size == 0) continue;
    if (entry.data_offset < previous_start) {
      in_order = false;
    } else if (entry.data_offset < end) {
      return overlap_text(entry, holder, entry.data_offset);
    } else {
      previous_start = entry.data_offset;
      end = uint64_t{entry.data_offset} + entry.stored_size;
      holder = entry;
    }
  }
  if (in_order) return std::string();
  std::vector<Extent> extents;
  extents.reserve(summary.stored_entries);
  IndexWalk again(file);
  while (again.next(&entry)) {
    if (entry.stored_size > 0) {
      extents.push_back(
          {entry.data_offset, entry.stored_size, static_cast<uint32_t>(entry.number)});
    }
  }
  std::sort(extents.begin(), extents.end());
  uint32_t other = 0;
  const Extent overlap = first_overlap(extents, &other);
  extents = std::vector<Extent>();
  if (overlap.number == 0) return std::string();
  const auto pair = entries_numbered(file, overlap.number, other);
  return overlap_text(pair.first, pair.second, overlap.start);
}

std::vector<uint32_t> hidden_entries(StreamArchiveFile& file, size_t entries) {
  std::vector<Record> records;
  records.reserve(entries);
  IndexWalk walk(file);
  IndexEntry entry;
  while (walk.next(&entry)) records.emplace_back(keyed_hash(downcase(entry.name)), entry.position);
  std::sort(records.begin(), records.end());
  std::vector<uint32_t> hidden;
  for (size_t run = 0; run < records.size();) {
    size_t run_end = run + 1;
    while (run_end < records.size() && records[run_end].hash() == records[run].hash()) ++run_end;
    // Names that only share a hash stay apart: each is compared with the run's earlier names.
    std::vector<std::string> seen;
    for (size_t i = run; i < run_end && run_end - run > 1; ++i) {
      const std::string name = downcase(walk.entry_at(records[i].position).name);
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
        hidden.push_back(records[i].position);
      } else {
        seen.push_back(name);
      }
    }
    run = run_end;
  }
  std::sort(hidden.begin(), hidden.end());
  return hidden;
}

std::pair<std::string, std::string> file_and_folder(
    StreamArchiveFile& file, size_t entries, const std::function<bool(uint32_t position)>& chosen) {
  std::vector<Record> files;
  files.reserve(entries);
  std::vector<Record> folders;
  {
    IndexWalk walk(file);
    IndexEntry entry;
    std::string previous_parent;
    while (walk.next(&entry)) {
      if (!chosen(entry.position)) continue;
      files.emplace_back(keyed_hash(entry.name), entry.position);
      // Every folder above the entry, from its parent up to the one it shares with the entry
      // before, which was recorded then.
      const std::string& name = entry.name;
      for (std::string::size_type slash = name.rfind('/'); slash != std::string::npos && slash > 0;
           slash = name.rfind('/', slash - 1)) {
        const std::string folder = name.substr(0, slash);
        if (previous_parent == folder || previous_parent.compare(0, slash + 1, folder + "/") == 0) {
          break;
        }
        folders.emplace_back(keyed_hash(folder), entry.position);
      }
      const std::string::size_type last = name.rfind('/');
      previous_parent = last == std::string::npos ? std::string() : name.substr(0, last);
    }
  }
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  IndexWalk walk(file);
  std::pair<std::string, std::string> first;
  uint32_t first_position = UINT32_MAX;
  auto folder = folders.begin();
  for (const Record& candidate : files) {
    while (folder != folders.end() && folder->hash() < candidate.hash()) ++folder;
    for (auto needing = folder; needing != folders.end() && needing->hash() == candidate.hash();
         ++needing) {
      if (candidate.position >= first_position) break;
      const std::string name = walk.entry_at(candidate.position).name;
      const std::string below = walk.entry_at(needing->position).name;
      if (below.compare(0, name.size() + 1, name + "/") != 0) continue;
      first = {name, below};
      first_position = candidate.position;
    }
  }
  return first;
}
