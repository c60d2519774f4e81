// Where extract writes: every destination checked before any is written, then each file put in
// place whole.
#include "qvok/extract_target.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "base/file_path.h"
#include "qvok/entry_name.h"
#include "qvok/path_error.h"

namespace {

// Refuses two entries that need one path as a file and as a folder.
void check_against_each_other(const std::string& directory, const std::vector<std::string>& names) {
  // Maps each folder path that some entry needs to the first entry, in the order given, that needs
  // it.
  std::map<std::string, std::string> folder_needed_by;
  for (const std::string& name : names) {
    // Takes every proper prefix that ends before a slash: "a/b/c.txt" records "a" and "a/b" but
    // not itself, so an entry never conflicts with its own name.
    for (std::string::size_type slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      folder_needed_by.emplace(name.substr(0, slash), name);
    }
  }
  // A second pass, because the file may come before or after the entry that needs the folder: "a"
  // then "a/b" is refused just as "a/b" then "a" is.
  for (const std::string& name : names) {
    const auto folder = folder_needed_by.find(name);
    if (folder == folder_needed_by.end()) continue;
    throw PathError(path_below(directory, name),
                    "entry " + quoted(name) + " is a file, and entry " + quoted(folder->second) +
                        " needs a folder there");
  }
}

// Refuses what stands in the way of `name` in the existing folder `folder`; a path that is
// missing is made later.
void check_against_the_disk(const std::string& directory, int folder, const std::string& name) {
  const FilePath path(name);
  WalkFailure failure;
  const Descriptor parent =
      open_folder(folder, path.directory_name().str(), Links::kRefuse, false, &failure);
  // With its parent folder missing, nothing can stand at the entry's own path. Any other failure
  // on the way down is an error.
  if (!parent.valid() && failure.error == ENOENT) return;
  if (!parent.valid()) throw PathError(directory, failure);
  struct stat status;
  const std::string base = path.base_name().str();
  // Looks at the last component itself: following a link here would let one that points to a
  // regular file pass the checks below.
  if (::fstatat(parent.get(), base.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw PathError(path_below(directory, name), error_text(errno));
  }
  const std::string shown = path_below(directory, name);
  if (S_ISLNK(status.st_mode)) throw PathError(shown, "it is a symbolic link");
  if (S_ISDIR(status.st_mode)) throw PathError(shown, "it is a folder");
  if (!S_ISREG(status.st_mode)) throw PathError(shown, not_regular_file(status.st_mode));
}

}  // namespace

ExtractTarget::ExtractTarget(const std::string& directory, const std::vector<std::string>& names)
    : m_directory(directory) {
  check_against_each_other(directory, names);
  WalkFailure failure;
  // Links are followed in the path of the target directory, but refused in the entry names below
  // it. A missing directory leaves nothing on disk to check.
  const Descriptor existing = open_folder(AT_FDCWD, directory, Links::kFollow, false, &failure);
  if (!existing.valid() && failure.error != ENOENT) throw PathError(failure.path, failure.reason);
  if (existing.valid()) {
    for (const std::string& name : names) check_against_the_disk(directory, existing.get(), name);
  }
  // Folders are created only from here on, so a conflict found above throws before anything is
  // made.
  m_folder = std::make_shared<const Descriptor>(
      open_folder(AT_FDCWD, directory, Links::kFollow, true, &failure));
  if (!m_folder->valid()) throw PathError(failure.path, failure.reason);
}

std::unique_ptr<DestinationFile> ExtractTarget::open(const std::string& name) const {
  const FilePath path(name);
  WalkFailure failure;
  // Walks down from the folder held open since construction and refuses links again, as the disk
  // may have changed since the check. The returned file shares this descriptor, which its later
  // rename or removal still needs.
  auto folder = std::make_shared<const Descriptor>(
      open_folder(m_folder->get(), path.directory_name().str(), Links::kRefuse, true, &failure));
  if (!folder->valid()) throw PathError(m_directory, failure);
  return std::make_unique<DestinationFile>(std::move(folder), path.base_name().str(),
                                           path_below(m_directory, name),
                                           DestinationFile::Flush::kNone);
}
