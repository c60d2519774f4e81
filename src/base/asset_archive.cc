// Finding, walking and loading asset archives.
#include "base/asset_archive.h"

#include <cstring>
#include <vector>

#include "base/archive_format.h"
#include "base/asset_manager.h"

namespace {

uint32_t le32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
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

// The index bytes that the header points at; false when the header or the index cannot be
// read or the index claims more than the file holds.
bool read_index(ArchiveFile* file, std::vector<uint8_t>* index) {
  uint8_t fields[8];
  file->seek(kArchiveIndexFieldsOffset);
  file->read(fields, sizeof(fields));
  if (!file->good()) return false;
  const uint32_t index_offset = le32(fields);
  const uint32_t index_size = le32(fields + 4);
  const int position = archive_position(index_offset);
  const int count = archive_position(index_size);
  if (position < 0 || count < 0 || !file->holds(index_offset, index_size)) return false;
  index->resize(index_size);
  file->seek(position);
  file->read(index->data(), count);
  return file->good();
}

// Hands `asset` to the registry; one refused for a name already there is released here.
void register_asset(std::unique_ptr<FileAsset> asset) {
  if (AssetManager::add(asset->name(), asset.get())) asset.release();
}

}  // namespace

std::unique_ptr<ArchiveFile> AssetArchive::open(const std::string& name) {
  std::unique_ptr<ArchiveFile> file(new StreamArchiveFile);
  if (!file->open(name)) return nullptr;
  return file;
}

bool AssetArchive::load(const std::string& name) {
  const std::unique_ptr<ArchiveFile> file = open(name);
  return file && walk(file.get(), register_asset);
}

bool AssetArchive::walk(ArchiveFile* file,
                        const std::function<void(std::unique_ptr<FileAsset>)>& visit) {
  std::vector<uint8_t> index;
  if (!read_index(file, &index)) return false;
  const uint8_t* cursor = index.data();
  size_t remaining = index.size();
  while (remaining > 0) {
    if (remaining < kArchiveEntryHeadSize) return false;
    const EntryHead head(cursor);
    // Subtracting first keeps a hostile name_length from wrapping the sum around.
    if (remaining - kArchiveEntryHeadSize < head.name_length) return false;
    const std::string name(reinterpret_cast<const char*>(cursor + kArchiveEntryHeadSize),
                           head.name_length);
    std::unique_ptr<FileAsset> asset(
        new FileAsset(name, nullptr, head.size, head.stored_size, head.data_offset));
    asset->set_opaque(head.opaque);
    if (!asset->load(file)) return false;
    visit(std::move(asset));
    cursor += kArchiveEntryHeadSize + head.name_length;
    remaining -= kArchiveEntryHeadSize + head.name_length;
  }
  return true;
}
