// The file asset: one archive entry's bytes, read on first use and kept in stored form until
// first decompressed.
#include "base/file_asset.h"

#include <bzlib.h>

#include <cstring>
#include <new>

#include "base/archive_file.h"
#include "base/logging.h"

// Keeps one archive entry's bytes in a single buffer, m_data, which holds first the stored form
// and, after uncompress, the content. An entry in an archive goes through locate, load and, when
// its sizes differ, uncompress; an asset built from bytes has its buffer from the start. Both load
// and uncompress fill a new buffer and install it only on success, so a failure leaves the held
// bytes as they were. The readers use m_is_compressed and the two sizes to tell which form is
// held.
const std::string FileAsset::s_type_identifier = "file";

FileAsset::FileAsset(const std::string& name, const char* bytes, unsigned size,
                     unsigned stored_size, unsigned data_offset)
    : Asset(name),
      m_size(size),
      m_stored_size(stored_size),
      m_data_offset(data_offset),
      m_is_compressed(size != stored_size) {
  if (bytes) {
    m_data.reset(new uint8_t[stored_size]);
    std::memcpy(m_data.get(), bytes, stored_size);
  }
}

FileAsset::~FileAsset() = default;

AssetType FileAsset::type() const { return kAssetTypeFile; }

std::string FileAsset::type_identifier() const { return s_type_identifier; }

bool FileAsset::locate(ArchiveFile* file) {
  if (archive_position(m_data_offset) < 0) {
    log_seek_failure();
    return false;
  }
  if (archive_position(m_stored_size) < 0 || !file->holds(m_data_offset, m_stored_size)) {
    log_read_failure();
    return false;
  }
  // Set only after both checks pass, so a failed call keeps any earlier source.
  m_source = file;
  return true;
}

bool FileAsset::load(ArchiveFile* file) { return locate(file) && load(); }

bool FileAsset::load() {
  // An asset made in memory without bytes also gives true here, so success alone does not prove
  // that is_loaded() holds.
  if (m_data || !m_source) return true;
  std::unique_ptr<uint8_t[]> stored(new (std::nothrow) uint8_t[m_stored_size]);
  m_out_of_memory = !stored;
  if (!stored) return false;
  if (!m_source->seek(archive_position(m_data_offset))) {
    log_seek_failure();
    return false;
  }
  if (!m_source->read(stored.get(), archive_position(m_stored_size))) {
    log_read_failure();
    return false;
  }
  m_data = std::move(stored);
  return true;
}

void FileAsset::log_seek_failure() const {
  LOG(ERROR) << "Could not seek to offset " << m_data_offset << " in archive.";
}

void FileAsset::log_read_failure() const {
  LOG(ERROR) << "Could not read " << m_stored_size << " bytes at offset " << m_data_offset
             << " in archive.";
}

bool FileAsset::uncompress() {
  if (!m_is_compressed) LOG(FATAL) << "Assert failed: is_compressed. ";
  m_out_of_memory = false;
  if (!m_data || m_size >= kArchiveFieldLimit) return false;
  std::unique_ptr<uint8_t[]> content(new (std::nothrow) uint8_t[m_size]);
  m_out_of_memory = !content;
  if (!content) return false;
  unsigned length = m_size;
  const int result =
      BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(content.get()), &length,
                                 reinterpret_cast<char*>(m_data.get()), m_stored_size, 1, 0);
  m_out_of_memory = result == BZ_MEM_ERROR;
  // The library reports in length how much it wrote: a stream of 90 bytes for a size of 100 ends
  // with BZ_OK and is caught by the length, while a longer one fails for want of room.
  if (result != BZ_OK || length != m_size) return false;
  m_data = std::move(content);
  m_is_compressed = false;
  return true;
}

std::string FileAsset::string() const {
  if (!m_data || m_is_compressed) return std::string();
  return std::string(reinterpret_cast<const char*>(m_data.get()), m_size);
}

std::string FileAsset::stored_bytes() const {
  // After an uncompress the sizes still differ but the flag is clear: with sizes 100 and 40 the
  // buffer then holds content, so "" is returned.
  if (!m_data || (m_size != m_stored_size && !m_is_compressed)) return std::string();
  return std::string(reinterpret_cast<const char*>(m_data.get()), m_stored_size);
}
