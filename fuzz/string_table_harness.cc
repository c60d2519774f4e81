// Set-up shared by the string-table fuzz targets.
#include "string_table_harness.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "base/archive_writer.h"
#include "base/asset_manager.h"
#include "base/base_paths.h"
#include "base/file_asset.h"
#include "base/file_path.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/string_table.h"
#include "fuzz_check.h"

namespace {

// Gives the string-table fuzz targets a table to load into without real assets: start-up writes an
// empty archive and builds the table from it, then each input is registered as one more document
// under a name numbered by this counter.
unsigned s_documents = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logging::SetMinLogLevel(logging::LOG_FATAL + 1);
  std::string directory =
      (std::filesystem::temp_directory_path() / "quorvalin_fuzz_XXXXXX").string();
  // mkdtemp replaces the X's in place, so `directory` holds the real path only from here on.
  require(mkdtemp(&directory[0]) != nullptr, "scratch directory is made");
  const std::filesystem::path archive = std::filesystem::path(directory) / "quorvalin.qvok";
  std::ofstream(archive, std::ios::binary) << write_archive({}, ArchiveCompression::kStore);
  PathService::override(kPathExecutableDir, FilePath(directory));
  // The first use of the table must fall between the override and remove_all, while the archive
  // can still be found.
  StringTable::instance();
  std::filesystem::remove_all(directory);
  return 0;
}

std::string register_document(const std::string& bytes) {
  const std::string name = "l10n/fuzz" + std::to_string(s_documents++) + ".json";
  const unsigned size = static_cast<unsigned>(bytes.size());
  std::unique_ptr<FileAsset> asset(new FileAsset(name, bytes.data(), size, size, 0));
  require(AssetManager::add(name, asset.get()), "a fresh document name is free");
  // Given up only once add has succeeded; until then the unique_ptr still frees the asset.
  asset.release();
  return name;
}
