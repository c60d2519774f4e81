// A decoded image as the asset registry holds it.
#pragma once

struct Image {
  int width = 0;
  int height = 0;
  void* pixels = nullptr;  // from qv_alloc_impl, or null; released by the owning ImageAsset
};
