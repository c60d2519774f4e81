// The process-wide asset registry, loaded from the asset archive on first use.
#include "base/asset_manager.h"

#include <atomic>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "base/asset_archive.h"
#include "base/auto_reset.h"
#include "base/base_string.h"
#include "base/image_asset.h"
#include "base/logging.h"
#include "base/string_table.h"

namespace {

constexpr char kArchiveName[] = "quorvalin.qvok";

// Published once the archive has been loaded (or has failed to load).
std::atomic<AssetManager*> s_instance{nullptr};

// The registry while its archive loads, seen only by the loading thread: the loader's own add
// calls and lookups reach it without the creation lock that thread holds, while other threads
// wait for the load to finish instead of finding the registry half filled.
thread_local AssetManager* s_loading = nullptr;

// Made in one allocation: a registry load builds one key per archive entry.
std::string key_for(const std::string& type_identifier, const std::string& name) {
  const std::string lowered = downcase(name);
  std::string key;
  key.reserve(type_identifier.size() + 1 + lowered.size());
  key += type_identifier;
  key += ':';
  key += lowered;
  return key;
}

// "icon" and 1.5 -> "icon@1.5"; the scale is written as %g writes it, whatever the locale.
std::string scaled_name(const std::string& name, float scale) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << name << "@" << static_cast<double>(scale);
  return text.str();
}

[[noreturn]] void fail_absent(const std::string& key) {
  const std::string text = "Unable to find asset \"" + key + "\".";
  LOG(ERROR) << text;
  throw std::runtime_error(text);
}

[[noreturn]] void report_load_failure(const std::string& reason) {
  std::string text = StringTable::instance()->get_string("error.asset.load", "", "", "", "");
  if (text.empty()) text = reason;
  LOG(ERROR) << text;
  throw AssetLoadError(text, reason);
}

[[noreturn]] void fail_unreadable(const std::string& name, const ArchiveFile& file) {
  const std::string text =
      "Unable to read asset \"" + name + "\": " + file.path() + ": " + file.failure() + ".";
  LOG(ERROR) << text;
  throw std::runtime_error(text);
}

// Memory running out is no damage, and is said apart from it.
[[noreturn]] void fail_out_of_memory(const char* action, const std::string& name) {
  const std::string text =
      std::string("Out of memory: unable to ") + action + " asset \"" + name + "\".";
  LOG(ERROR) << text;
  throw std::runtime_error(text);
}

}  // namespace

AssetManager* AssetManager::instance() {
  static Mutex initialize_mutex;
  AssetManager* manager = s_instance.load(std::memory_order_acquire);
  if (manager) return manager;
  if (s_loading) return s_loading;
  bool loaded = true;
  {
    MutexLock lock(initialize_mutex);
    manager = s_instance.load(std::memory_order_acquire);
    if (manager) return manager;
    manager = new AssetManager;
    loaded = [manager] {
      const AutoReset<AssetManager*> loading(&s_loading, manager);
      return manager->initialize_assets();
    }();
    s_instance.store(manager, std::memory_order_release);
  }
  // Reported after the creation lock is released: the report asks the string table, which
  // another thread may be building while it waits for this registry.
  if (!loaded) report_load_failure(manager->m_load_failure);
  return manager;
}

bool AssetManager::initialize_assets() {
  m_archive.reset(new StreamArchiveFile);
  return AssetArchive::load(kArchiveName, m_archive.get(), &m_load_failure);
}

bool AssetManager::insert(std::string key, Asset* asset) {
  MutexLock lock(m_mutex);
  const auto slot = m_assets.try_emplace(std::move(key));
  if (!slot.second) return false;
  slot.first->second.reset(asset);
  return true;
}

Asset* AssetManager::registered(const std::string& key, AssetType type, const char* wrong_type) {
  const auto found = m_assets.find(key);
  if (found == m_assets.end()) fail_absent(key);
  if (found->second->type() != type) throw std::runtime_error(wrong_type);
  return found->second.get();
}

bool AssetManager::contains(const std::string& key) {
  MutexLock lock(m_mutex);
  return m_assets.count(key) != 0;
}

bool AssetManager::add(const std::string& name, Asset* asset) {
  return instance()->insert(key_for(asset->type_identifier(), name), asset);
}

bool AssetManager::add(const std::string& name, float scale, Asset* asset) {
  return add(scaled_name(name, scale), asset);
}

bool AssetManager::add(const std::string& name, Image* image) {
  return add_image(name, name, image);
}

bool AssetManager::add(const std::string& name, float scale, Image* image) {
  return add_image(scaled_name(name, scale), name, image);
}

bool AssetManager::add_image(const std::string& key_name, const std::string& name, Image* image) {
  std::unique_ptr<ImageAsset> wrapper(new ImageAsset(name, image));
  if (add(key_name, wrapper.get())) {
    wrapper.release();
    return true;
  }
  wrapper->release_image();
  return false;
}

bool AssetManager::file_exists(const std::string& name) {
  return instance()->contains(key_for(FileAsset::s_type_identifier, name));
}

bool AssetManager::file_exists(const std::string& name, float scale) {
  return file_exists(scaled_name(name, scale));
}

bool AssetManager::image_exists(const std::string& name) {
  return instance()->contains(key_for(ImageAsset::s_type_identifier, name));
}

bool AssetManager::image_exists(const std::string& name, float scale) {
  return image_exists(scaled_name(name, scale));
}

FileAsset* AssetManager::find_file(const std::string& name) {
  const std::string key = key_for(FileAsset::s_type_identifier, name);
  AssetManager* manager = instance();
  MutexLock lock(manager->m_mutex);
  FileAsset* asset = static_cast<FileAsset*>(
      manager->registered(key, kAssetTypeFile, "Incorrect asset type; expecting kAssetTypeFile"));
  if (!asset->load()) {
    if (asset->ran_out_of_memory()) fail_out_of_memory("read", name);
    fail_unreadable(name, *asset->source());
  }
  if (asset->is_compressed() && !asset->uncompress()) {
    if (asset->ran_out_of_memory()) fail_out_of_memory("decompress", name);
    const std::string text = "Unable to decompress asset \"" + name + "\".";
    LOG(ERROR) << text;
    throw std::runtime_error(text);
  }
  return asset;
}

FileAsset* AssetManager::find_file(const std::string& name, float scale) {
  return find_file(scaled_name(name, scale));
}

Image* AssetManager::find_image(const std::string& name) {
  const std::string key = key_for(ImageAsset::s_type_identifier, name);
  AssetManager* manager = instance();
  MutexLock lock(manager->m_mutex);
  const Asset* asset =
      manager->registered(key, kAssetTypeImage, "Incorrect asset type; expecting kAssetTypeImage");
  return static_cast<const ImageAsset*>(asset)->image();
}

Image* AssetManager::find_image(const std::string& name, float scale) {
  return find_image(scaled_name(name, scale));
}

FileAsset* AssetManager::search_file(const std::string& name) {
  return file_exists(name) ? find_file(name) : nullptr;
}

FileAsset* AssetManager::search_file(const std::string& name, float scale) {
  return search_file(scaled_name(name, scale));
}

Image* AssetManager::search_image(const std::string& name) {
  return image_exists(name) ? find_image(name) : nullptr;
}

Image* AssetManager::search_image(const std::string& name, float scale) {
  return search_image(scaled_name(name, scale));
}
