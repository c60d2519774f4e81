// Finding, walking and loading asset archives.
#include "base/asset_archive.h"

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

// The head of an index entry.
struct EntryHead {
  explicit EntryHead(const uint8_t* head)
      : name_length(le32(head)),
        data_offset(le32(head + 4)),
        size(le32(head + 8)),
        stored_size(le32(head + 12)) {
    std::memcpy(opaque.data(), head + 16, opaque.size());
  }

  uint32_t name_length;
  uint32_t data_offset;
  uint32_t size;
  uint32_t stored_size;
  FileAsset::Opaque opaque;
};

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

// Why the stored bytes of `asset`, entry `number`, cannot be located in `file`.
std::string claim_damage(size_t number, const FileAsset& asset, const ArchiveFile& file) {
  const bool beyond_limit =
      archive_position(asset.data_offset()) < 0 || archive_position(asset.stored_size()) < 0;
  return "entry " + std::to_string(number) + " (" + quoted_name(asset.name()) + ") claims " +
         std::to_string(asset.stored_size()) + " bytes at byte " +
         std::to_string(asset.data_offset()) + ", " + claim_end(beyond_limit, file);
}

// The index bytes that the header points at; false with the damage when the header or the
// index cannot be read or the index claims more than the file holds.
bool read_index(ArchiveFile* file, std::vector<uint8_t>* index, std::string* damage) {
  uint8_t fields[8];
  if (!file->holds(kArchiveIndexFieldsOffset, sizeof(fields))) {
    return damaged(damage,
                   "too short to be an archive (" + std::to_string(file->length()) + " bytes)");
  }
  if (!file->seek(kArchiveIndexFieldsOffset) || !file->read(fields, sizeof(fields))) {
    return damaged(damage, file->failure());
  }
  const uint32_t index_offset = le32(fields);
  const uint32_t index_size = le32(fields + 4);
  const std::string where =
      "the " + std::to_string(index_size) + "-byte index at byte " + std::to_string(index_offset);
  const int position = archive_position(index_offset);
  const int count = archive_position(index_size);
  if (position < 0 || count < 0 || !file->holds(index_offset, index_size)) {
    return damaged(damage, where + " runs " + claim_end(position < 0 || count < 0, *file));
  }
  index->resize(index_size);
  if (!file->seek(position) || !file->read(index->data(), count)) {
    return damaged(damage, file->failure());
  }
  return true;
}

// Hands `asset` to the registry; one refused for a name already there is released here.
void register_asset(std::unique_ptr<FileAsset> asset) {
  if (AssetManager::add(asset->name(), asset.get())) asset.release();
}

// The one walk over the index; `read_each` reads every entry's stored bytes before its visit.
bool walk_entries(ArchiveFile* file, bool read_each, const AssetArchive::Visit& visit,
                  std::string* damage) {
  std::vector<uint8_t> index;
  if (!read_index(file, &index, damage)) return false;
  const uint8_t* cursor = index.data();
  size_t remaining = index.size();
  for (size_t number = 1; remaining > 0; ++number) {
    const auto entry = [number] { return "entry " + std::to_string(number); };
    if (remaining < kArchiveEntryHeadSize) {
      return damaged(damage, entry() + " is cut short: the index ends " +
                                 std::to_string(remaining) + " bytes into its " +
                                 std::to_string(kArchiveEntryHeadSize) + "-byte head");
    }
    const EntryHead head(cursor);
    // Subtracting first keeps a hostile name_length from wrapping the sum around.
    if (remaining - kArchiveEntryHeadSize < head.name_length) {
      return damaged(damage, entry() + " is cut short: its " + std::to_string(head.name_length) +
                                 "-byte name runs past the end of the index");
    }
    const std::string name(reinterpret_cast<const char*>(cursor + kArchiveEntryHeadSize),
                           head.name_length);
    if (head.size >= kArchiveFieldLimit) {
      return damaged(damage, entry() + " (" + quoted_name(name) + ") claims " +
                                 std::to_string(head.size) + " bytes of content, beyond the " +
                                 std::to_string(kArchiveFieldLimit - 1) + " an entry can hold");
    }
    std::unique_ptr<FileAsset> asset(
        new FileAsset(name, nullptr, head.size, head.stored_size, head.data_offset));
    asset->set_opaque(head.opaque);
    if (!asset->locate(file)) return damaged(damage, claim_damage(number, *asset, *file));
    if (read_each && !asset->load()) return damaged(damage, file->failure());
    visit(std::move(asset));
    cursor += kArchiveEntryHeadSize + head.name_length;
    remaining -= kArchiveEntryHeadSize + head.name_length;
  }
  return true;
}

}  // namespace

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
