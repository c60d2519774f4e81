// Tests of ImageAsset: its type and what destroying it releases.
#include "base/image_asset.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/alloc.h"

namespace {

// Checks that an ImageAsset reports the image type and owns the Image it is given. Destroying the
// asset frees the pixels, seen by comparing qv_alloc_stats().current() before and after. Once
// release_image() is called, the image belongs to the caller again.
TEST(ImageAssetTest, TypeIsImage) {
  const ImageAsset asset("Icon.png", nullptr);
  EXPECT_EQ(asset.type(), kAssetTypeImage);
  EXPECT_EQ(asset.type(), 0);
  EXPECT_EQ(asset.type_identifier(), "image");
  EXPECT_EQ(ImageAsset::s_type_identifier, "image");
  EXPECT_EQ(asset.name(), "Icon.png");
}

TEST(ImageAssetTest, DestructionReleasesPixelsAndImage) {
  const size_t before = qv_alloc_stats().current();
  struct Case {
    const char* what;
    size_t pixel_bytes;  // 0: no pixel storage
    bool has_image;
  };
  const Case cases[] = {
      {"image with pixels", 64, true},
      {"image without pixels", 0, true},
      {"no image", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image* image = nullptr;
    if (c.has_image) {
      image = new Image;
      if (c.pixel_bytes) image->pixels = qv_alloc_impl(c.pixel_bytes, 16);
    }
    // The Image itself, made with new, does not show in this figure; only its 64 pixel bytes do.
    EXPECT_EQ(qv_alloc_stats().current(), before + c.pixel_bytes);
    {
      // Held as an Asset, so destruction has to reach ImageAsset through the base class.
      std::unique_ptr<Asset> asset(new ImageAsset("img", image));
      EXPECT_EQ(static_cast<ImageAsset*>(asset.get())->image(), image);
    }
    EXPECT_EQ(qv_alloc_stats().current(), before);
  }
}

TEST(ImageAssetTest, ReleasedImageStaysWithCaller) {
  // On the stack, so the asset must not delete it after the release.
  Image image;
  image.width = 3;
  {
    ImageAsset asset("img", &image);
    EXPECT_EQ(asset.release_image(), &image);
    EXPECT_EQ(asset.image(), nullptr);
  }
  EXPECT_EQ(image.width, 3);
}

}  // namespace
