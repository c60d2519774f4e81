// The base of the asset kinds: a named resource with a numeric type and a type identifier.
#pragma once

#include <string>

enum AssetType {
  kAssetTypeImage = 0,
  kAssetTypeFile = 1,
};

class Asset {
 public:
  explicit Asset(const std::string& name) : m_name(name) {}
  Asset(const Asset&) = delete;
  Asset& operator=(const Asset&) = delete;
  virtual ~Asset() = default;

  virtual AssetType type() const = 0;
  // The prefix of the asset's registry key: "file" or "image".
  virtual std::string type_identifier() const = 0;

  // The name as given when the asset was made (an archive entry's name in its stored case).
  const std::string& name() const { return m_name; }

 private:
  std::string m_name;
};
