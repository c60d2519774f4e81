// The image asset: a named holder that owns one image and its pixel storage.
#include "base/image_asset.h"

#include "base/alloc.h"

const std::string ImageAsset::s_type_identifier = "image";

ImageAsset::ImageAsset(const std::string& name, Image* image) : Asset(name), m_image(image) {}

AssetType ImageAsset::type() const { return kAssetTypeImage; }

std::string ImageAsset::type_identifier() const { return s_type_identifier; }

void ImageAsset::ImageDeleter::operator()(Image* image) const {
  if (image->pixels) qv_free(image->pixels);
  delete image;
}
