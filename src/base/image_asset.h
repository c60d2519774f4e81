// The image asset: a named holder that owns one image and its pixel storage.
#pragma once

#include <memory>
#include <string>

#include "base/asset.h"
#include "base/image.h"

class ImageAsset : public Asset {
 public:
  static const std::string s_type_identifier;  // "image"

  // Takes ownership of `image` (may be null).
  ImageAsset(const std::string& name, Image* image);

  AssetType type() const override;
  std::string type_identifier() const override;

  Image* image() const { return m_image.get(); }
  // Gives the image back to the caller; the asset then holds none.
  Image* release_image() { return m_image.release(); }

 private:
  // Frees the pixels with qv_free, then the image.
  struct ImageDeleter {
    void operator()(Image* image) const;
  };

  std::unique_ptr<Image, ImageDeleter> m_image;
};
