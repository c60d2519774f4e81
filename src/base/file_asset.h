// The file asset: one archive entry's bytes, read on first use and kept in stored form until
// first decompressed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/archive_format.h"
#include "base/asset.h"

class ArchiveFile;

class FileAsset : public Asset {
 public:
  using Opaque = std::array<uint8_t, kArchiveOpaqueSize>;

  static const std::string s_type_identifier;  // "file"

  FileAsset() : FileAsset(std::string(), nullptr, 0, 0, 0) {}
  // The entry is compressed when `size` != `stored_size`. Non-null `bytes` are copied
  // (`stored_size` of them) as the asset's stored form; null leaves it to `load`.
  FileAsset(const std::string& name, const char* bytes, unsigned size, unsigned stored_size,
            unsigned data_offset);
  ~FileAsset() override;

  AssetType type() const override;
  std::string type_identifier() const override;

  // Checks that the `stored_size` bytes at `data_offset` lie inside `file` and keeps `file`
  // as the place that `load()` reads them from. Logs ERROR "Could not seek to offset <o> in
  // archive." or "Could not read <n> bytes at offset <o> in archive." and returns false when
  // they cannot be reached or lie past the file's end.
  bool locate(ArchiveFile* file);
  // `locate(file)`, then `load()`.
  bool load(ArchiveFile* file);
  // Reads the stored bytes from the located file, unless they are held already or the asset
  // was never located (made in memory). False, with one of the records above, when the read
  // fails (the file changed since it was opened, say), or with `ran_out_of_memory()` when the
  // buffer cannot be had; nothing is kept then. A file's failure lasts, so every later load
  // from it fails too.
  bool load();
  // The file that `load()` reads from; null until located.
  const ArchiveFile* source() const { return m_source; }
  // Replaces the bzip2 stored form by the content; false when the stream is corrupt, does
  // not give exactly `size` bytes, `size` reaches 2^31 (nothing is allocated then) or memory
  // runs out (`ran_out_of_memory()`), leaving the asset unchanged.
  bool uncompress();
  // True when the last `load` or `uncompress` failed for want of memory, not for damage.
  bool ran_out_of_memory() const { return m_out_of_memory; }

  // The content ("" while the asset holds none: not loaded, or still compressed).
  std::string string() const;
  // The stored form as read from the archive ("" once it has been decompressed).
  std::string stored_bytes() const;

  unsigned size() const { return m_size; }
  unsigned stored_size() const { return m_stored_size; }
  unsigned data_offset() const { return m_data_offset; }
  bool is_compressed() const { return m_is_compressed; }
  bool is_loaded() const { return m_data != nullptr; }

  // Twenty bytes of the index entry carried along unread.
  const Opaque& opaque() const { return m_opaque; }
  void set_opaque(const Opaque& opaque) { m_opaque = opaque; }

 private:
  void log_seek_failure() const;
  void log_read_failure() const;

  std::unique_ptr<uint8_t[]> m_data;
  ArchiveFile* m_source = nullptr;  // not owned; outlives the asset
  unsigned m_size;
  unsigned m_stored_size;
  unsigned m_data_offset;
  bool m_is_compressed;
  bool m_out_of_memory = false;
  Opaque m_opaque{};
};
