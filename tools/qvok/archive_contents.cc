// Reads an asset archive file's signature and index through the base library.
#include "qvok/archive_contents.h"

#include <cstring>
#include <stdexcept>

#include "base/asset_archive.h"

namespace {

constexpr char kSignature[] = "QVOK";
constexpr int kSignatureSize = 4;

// Whether `file` starts with the signature; leaves the file good whatever it holds.
bool starts_with_signature(StreamArchiveFile& file) {
  char bytes[kSignatureSize];
  return file.holds(0, kSignatureSize) && file.seek(0) && file.read(bytes, kSignatureSize) &&
         std::memcmp(bytes, kSignature, kSignatureSize) == 0;
}

}  // namespace

ArchiveContents read_archive(const std::string& path) {
  ArchiveContents contents;
  contents.file.reset(new StreamArchiveFile);
  if (!contents.file->open_path(path)) {
    throw std::runtime_error("cannot open archive \"" + path + "\": " + contents.file->failure());
  }
  contents.signed_qvok = starts_with_signature(*contents.file);
  contents.intact = AssetArchive::walk_index(
      contents.file.get(),
      [&contents](std::unique_ptr<FileAsset> entry) {
        contents.entries.push_back(std::move(entry));
      },
      &contents.damage);
  return contents;
}
