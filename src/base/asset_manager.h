// The process-wide asset registry, loaded from the asset archive on first use.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/archive_file.h"
#include "base/asset.h"
#include "base/file_asset.h"
#include "base/image.h"
#include "base/mutex.h"

// The registry's failed first load: what() is the text of "error.asset.load", or the reason
// itself when the archive holds no such text; reason() names the archive's path and what is
// wrong with it ("/x/quorvalin.qvok: No such file or directory").
class AssetLoadError : public std::runtime_error {
 public:
  AssetLoadError(const std::string& text, const std::string& reason)
      : std::runtime_error(text), m_reason(reason) {}

  const std::string& reason() const { return m_reason; }

 private:
  std::string m_reason;
};

// Assets are filed under "<type identifier>:<lower-cased name>"; a scale s selects the name
// "<name>@<s>" (2.0 -> "icon@2", 4/3 -> "icon@1.33333"). Every operation reaches the one
// registry through instance().
class AssetManager {
 public:
  // The registry. The first call creates it and registers the entries of "quorvalin.qvok",
  // which stays open for the registry's lifetime; when that fails it logs ERROR and throws
  // AssetLoadError, and every later call returns the registry with whatever was registered.
  // Other threads that call in during that first load wait for it to finish.
  static AssetManager* instance();

  // True when the registry takes ownership; false when the key is taken (the caller keeps
  // `asset`, the first asset stays).
  static bool add(const std::string& name, Asset* asset);
  static bool add(const std::string& name, float scale, Asset* asset);
  // Wraps `image` in an ImageAsset named `name`; on false the image stays with the caller.
  static bool add(const std::string& name, Image* image);
  static bool add(const std::string& name, float scale, Image* image);

  static bool file_exists(const std::string& name);
  static bool file_exists(const std::string& name, float scale);
  static bool image_exists(const std::string& name);
  static bool image_exists(const std::string& name, float scale);

  // The file asset, read from the archive and decompressed on its first lookup, once. Throws
  // std::runtime_error (and logs ERROR for all but the second): Unable to find asset
  // "file:<key name>". / Incorrect asset type; expecting kAssetTypeFile / Unable to read asset
  // "<name as passed>": <path>: <why>. / Unable to decompress asset "<name as passed>". /
  // Out of memory: unable to read (or decompress) asset "<name as passed>".
  static FileAsset* find_file(const std::string& name);
  static FileAsset* find_file(const std::string& name, float scale);
  // The image (null when the asset holds none). Throws like find_file; the type error reads
  // "Incorrect asset type; expecting kAssetTypeImage".
  static Image* find_image(const std::string& name);
  static Image* find_image(const std::string& name, float scale);

  // Null when absent, else what find_file / find_image give.
  static FileAsset* search_file(const std::string& name);
  static FileAsset* search_file(const std::string& name, float scale);
  static Image* search_image(const std::string& name);
  static Image* search_image(const std::string& name, float scale);

 private:
  AssetManager() = default;

  // Registers `image` under `key_name`, in a wrapper named `name`.
  static bool add_image(const std::string& key_name, const std::string& name, Image* image);

  bool initialize_assets();
  bool insert(std::string key, Asset* asset) QUORVALIN_EXCLUDES(m_mutex);
  bool contains(const std::string& key) QUORVALIN_EXCLUDES(m_mutex);
  // The asset under `key`, checked to be of `type` (else throws `wrong_type`); logs and throws
  // when the key is absent.
  Asset* registered(const std::string& key, AssetType type, const char* wrong_type)
      QUORVALIN_REQUIRES(m_mutex);

  std::unique_ptr<ArchiveFile> m_archive;  // declared first: the assets read from it
  std::string m_load_failure;
  // Also guards reading and decompressing the assets found through it.
  std::map<std::string, std::unique_ptr<Asset>> m_assets QUORVALIN_GUARDED_BY(m_mutex);
  Mutex m_mutex;
};
