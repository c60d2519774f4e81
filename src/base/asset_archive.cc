// Finding, walking and loading asset archives.
#include "base/asset_archive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/archive_format.h"
#include "base/asset_manager.h"
#include "base/base_string.h"

namespace {

uint32_t le32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

// Where a claim that the format cannot express ends, or one past the end of `file`.
std::string claim_end(bool beyond_limit, const ArchiveFile& file) {
  if (beyond_limit) {
    return "beyond byte " + std::to_string(kArchiveFieldLimit - 1) +
           ", the last an archive can address";
  }
  return "past the end of the " + std::to_string(file.length()) + "-byte file";
}

// Records `what` as the walk's damage; always false, so a failing step can return it.
bool damaged(std::string* damage, const std::string& what) {
  if (damage) *damage = what;
  return false;
}

// `name` in quotation marks, its control bytes written as \xNN, so that a hostile name cannot
// drive the terminal that shows the reason.
std::string quoted_name(const std::string& name) {
  return "\"" + escape_control_bytes(name) + "\"";
}

// Index bytes read at a time; a longer name is read whole.
constexpr size_t kWindowSize = 64 * 1024;

// Hands `asset` to the registry; one refused for a name already there is released here.
void register_asset(std::unique_ptr<FileAsset> asset) {
  if (AssetManager::add(asset->name(), asset.get())) asset.release();
}

// False, with the damage, when the entries up to the first damage claim more stored bytes than
// `file` holds outside its header and index; the walk itself then reports any other damage.
bool fits_in_file(ArchiveFile* file, std::string* damage) {
  IndexCursor cursor(file);
  uint64_t claimed = 0;
  IndexEntry entry;
  while (cursor.next(&entry) && AssetArchive::claim_damage(entry, *file).empty()) {
    claimed += entry.stored_size;
  }
  const uint64_t outside = kArchiveHeaderSize + uint64_t{cursor.index_size()};
  const uint64_t room = file->length() > outside ? file->length() - outside : 0;
  if (claimed <= room) return true;
  return damaged(damage, "the entries claim " + std::to_string(claimed) +
                             " stored bytes in all, more than the " + std::to_string(room) +
                             " bytes the file holds besides its header and index");
}

// The one walk over the index; `read_each` reads every entry's stored bytes before its visit.
bool walk_entries(ArchiveFile* file, bool read_each, const AssetArchive::Visit& visit,
                  std::string* damage) {
  if (!fits_in_file(file, damage)) return false;
  IndexCursor cursor(file);
  IndexEntry entry;
  while (cursor.next(&entry)) {
    std::unique_ptr<FileAsset> asset(
        new FileAsset(entry.name, nullptr, entry.size, entry.stored_size, entry.data_offset));
    asset->set_opaque(entry.opaque);
    if (!asset->locate(file)) {
      return damaged(damage, AssetArchive::claim_damage(entry, *file));
    }
    if (read_each && !asset->load()) return damaged(damage, file->failure());
    visit(std::move(asset));
  }
  return cursor.damage().empty() || damaged(damage, cursor.damage());
}

}  // namespace

IndexCursor::IndexCursor(ArchiveFile* file) : m_file(file), m_window_size(kWindowSize) {
  uint8_t fields[8];
  if (!file->holds(kArchiveIndexFieldsOffset, sizeof(fields))) {
    fail("too short to be an archive (" + std::to_string(file->length()) + " bytes)");
    return;
  }
  if (!file->seek(kArchiveIndexFieldsOffset) || !file->read(fields, sizeof(fields))) {
    fail(file->failure());
    return;
  }
  m_index_offset = le32(fields);
  m_index_size = le32(fields + 4);
  const int position = archive_position(m_index_offset);
  const int count = archive_position(m_index_size);
  if (position < 0 || count < 0 || !file->holds(m_index_offset, m_index_size)) {
    fail("the " + std::to_string(m_index_size) + "-byte index at byte " +
         std::to_string(m_index_offset) + " runs " + claim_end(position < 0 || count < 0, *file));
  }
}

bool IndexCursor::fail(const std::string& damage) {
  if (m_damage.empty()) m_damage = damage;
  m_next = m_index_size;
  return false;
}

bool IndexCursor::fill(size_t count) {
  const uint64_t have = m_window_start + m_window.size();
  if (m_next >= m_window_start && m_next + count <= have) return true;
  const size_t wanted = static_cast<size_t>(
      std::min<uint64_t>(std::max(count, m_window_size), m_index_size - m_next));
  m_window.resize(wanted);
  m_window_start = m_next;
  const int start = static_cast<int>(m_index_offset + m_next);
  if (!m_file->seek(start) || !m_file->read(m_window.data(), static_cast<int>(wanted))) {
    m_window.clear();
    return fail(m_file->failure());
  }
  return true;
}

bool IndexCursor::next(IndexEntry* entry) {
  if (m_next >= m_index_size) return false;
  const uint64_t remaining = m_index_size - m_next;
  const size_t number = m_number + 1;
  const std::string which = "entry " + std::to_string(number);
  if (remaining < kArchiveEntryHeadSize) {
    return fail(which + " is cut short: the index ends " + std::to_string(remaining) +
                " bytes into its " + std::to_string(kArchiveEntryHeadSize) + "-byte head");
  }
  if (!fill(kArchiveEntryHeadSize)) return false;
  const uint8_t* head = m_window.data() + (m_next - m_window_start);
  const uint32_t name_length = le32(head);
  // Subtracting first keeps a hostile name_length from wrapping the sum around.
  if (remaining - kArchiveEntryHeadSize < name_length) {
    return fail(which + " is cut short: its " + std::to_string(name_length) +
                "-byte name runs past the end of the index");
  }
  if (!fill(kArchiveEntryHeadSize + name_length)) return false;
  head = m_window.data() + (m_next - m_window_start);
  entry->number = number;
  entry->position = static_cast<uint32_t>(m_index_offset + m_next);
  entry->name.assign(reinterpret_cast<const char*>(head + kArchiveEntryHeadSize), name_length);
  entry->data_offset = le32(head + 4);
  entry->size = le32(head + 8);
  entry->stored_size = le32(head + 12);
  std::memcpy(entry->opaque.data(), head + 16, entry->opaque.size());
  if (entry->size >= kArchiveFieldLimit) {
    return fail(which + " (" + quoted_name(entry->name) + ") claims " +
                std::to_string(entry->size) + " bytes of content, beyond the " +
                std::to_string(kArchiveFieldLimit - 1) + " an entry can hold");
  }
  m_number = number;
  m_next += kArchiveEntryHeadSize + name_length;
  return true;
}

IndexEntry IndexCursor::entry_at(uint32_t position) {
  // One entry is read alone: its head, then its head and name.
  IndexCursor single(m_file);
  single.m_window_size = 0;
  single.m_next = position - m_index_offset;
  IndexEntry entry;
  single.next(&entry);
  entry.number = 0;
  return entry;
}

std::string AssetArchive::claim_damage(const IndexEntry& entry, const ArchiveFile& file) {
  const bool beyond_limit =
      archive_position(entry.data_offset) < 0 || archive_position(entry.stored_size) < 0;
  if (!beyond_limit && file.holds(entry.data_offset, entry.stored_size)) return std::string();
  return "entry " + std::to_string(entry.number) + " (" + quoted_name(entry.name) + ") claims " +
         std::to_string(entry.stored_size) + " bytes at byte " + std::to_string(entry.data_offset) +
         ", " + claim_end(beyond_limit, file);
}

std::unique_ptr<ArchiveFile> AssetArchive::open(const std::string& name) {
  std::unique_ptr<ArchiveFile> file(new StreamArchiveFile);
  if (!file->open(name)) return nullptr;
  return file;
}

bool AssetArchive::load(const std::string& name, ArchiveFile* file, std::string* reason) {
  std::string what;
  if (!file->open(name)) {
    what = file->failure();
  } else if (walk_index(file, register_asset, &what)) {
    return true;
  }
  *reason = file->path() + ": " + what;
  return false;
}

bool AssetArchive::walk_index(ArchiveFile* file, const Visit& visit, std::string* damage) {
  return walk_entries(file, false, visit, damage);
}

bool AssetArchive::walk(ArchiveFile* file, const Visit& visit, std::string* damage) {
  return walk_entries(file, true, visit, damage);
}
