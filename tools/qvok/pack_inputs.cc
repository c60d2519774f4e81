// The entries that pack's operands name: files, and the regular files below folders.
#include "qvok/pack_inputs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>

#include "base/archive_format.h"
#include "base/base_string.h"
#include "base/checked_file.h"
#include "base/file_path.h"
#include "qvok/entry_name.h"
#include "qvok/file_content.h"
#include "qvok/path_error.h"

namespace {

using Folder = std::shared_ptr<const Descriptor>;

// `operand` as an entry name: "./dir/" -> "dir", "././a" -> "a", "." -> "".
std::string operand_name(std::string operand) {
  while (operand.size() > 1 && operand.back() == '/') operand.pop_back();
  while (operand.compare(0, 2, "./") == 0) {
    const std::string::size_type rest = operand.find_first_not_of('/', 2);
    operand.erase(0, rest == std::string::npos ? operand.size() : rest);
  }
  return operand == "." ? "" : operand;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

FileIdentity identity_of(const struct stat& status) { return {status.st_dev, status.st_ino}; }

// A file found for an entry: `path` below the open folder `base`, which the read walks again.
struct FoundFile {
  std::string name;
  Folder base;
  std::string path;
  Links links;
  FileIdentity identity;
  uint64_t size;
};

// The file that the walk found for `file`, opened again through the same walk, and no other.
Descriptor open_found(const FoundFile& file) {
  struct stat status;
  WalkFailure failure;
  Descriptor opened = open_regular_file(file.base->get(), file.path, file.links, &status, &failure);
  if (!opened.valid()) throw PathError(file.name, failure.reason);
  if (!(identity_of(status) == file.identity)) {
    throw PathError(file.name, "it was replaced while qvok ran");
  }
  return opened;
}

// Collects the regular files below one folder operand, holding one folder open at a time
// besides the operand itself.
class FolderWalk {
 public:
  FolderWalk(Folder operand, const std::string& name, const PackWalk& walk,
             std::vector<FoundFile>& found)
      : m_operand(std::move(operand)), m_name(name), m_walk(walk), m_found(found) {}

  // Adds the files below the folder `below` of the operand ("" for the operand itself);
  // `holders` are the folders above it.
  void add(const std::string& below, std::vector<FileIdentity> holders) {
    std::vector<std::string> folders;
    {
      WalkFailure failure;
      Descriptor folder = open_folder(m_operand->get(), below, links(), false, &failure);
      if (!folder.valid() && failure.error == ELOOP) {
        return skip(failure.path, "symbolic link skipped (-h follows links)");
      }
      if (!folder.valid()) throw PathError(entry_of(failure.path), failure.reason);
      struct stat status;
      if (::fstat(folder.get(), &status) != 0) throw PathError(entry_of(below), error_text(errno));
      holders.push_back(identity_of(status));
      for (const std::string& child : children(folder, below)) {
        const std::string path = joined(below, child);
        if (is_folder(folder.get(), child, path, holders)) folders.push_back(path);
      }
    }
    for (const std::string& path : folders) add(path, holders);
  }

 private:
  Links links() const { return m_walk.dereference ? Links::kFollow : Links::kRefuse; }
  bool is_left_out(const FileIdentity& identity) const {
    const std::vector<FileIdentity>& left_out = m_walk.left_out;
    return !(identity == FileIdentity{}) &&
           std::find(left_out.begin(), left_out.end(), identity) != left_out.end();
  }
  std::string entry_of(const std::string& below) const { return joined(m_name, below); }

  void skip(const std::string& below, const std::string& reason) const {
    if (m_walk.warn) m_walk.warn(escape_control_bytes(entry_of(below)) + ": " + reason);
  }

  // The names in `folder`, read whole, so that it can be closed before the walk descends.
  std::vector<std::string> children(const Descriptor& folder, const std::string& below) const {
    const auto fail = [&] {
      return PathError(below.empty() ? "." : entry_of(below), error_text(errno));
    };
    std::unique_ptr<DIR, int (*)(DIR*)> listing(
        ::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0)), ::closedir);
    if (!listing) throw fail();
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* child = ::readdir(listing.get())) {
      const std::string name = child->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    if (errno != 0) throw fail();
    return names;
  }

  // Takes the regular file `name` of `folder`, or tells whether it is a folder to walk; skips
  // the rest with a warning.
  bool is_folder(int folder, const std::string& name, const std::string& below,
                 const std::vector<FileIdentity>& holders) {
    struct stat status;
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      throw PathError(entry_of(below), error_text(errno));
    }
    if (S_ISLNK(status.st_mode)) {
      if (!m_walk.dereference) {
        skip(below, "symbolic link skipped (-h follows links)");
        return false;
      }
      if (::fstatat(folder, name.c_str(), &status, 0) != 0) {
        skip(below, "skipped: " + error_text(errno));
        return false;
      }
    }
    const FileIdentity identity = identity_of(status);
    if (S_ISDIR(status.st_mode)) {
      if (std::find(holders.begin(), holders.end(), identity) == holders.end()) return true;
      skip(below, "skipped: it leads to a folder that holds it");
    } else if (S_ISREG(status.st_mode)) {
      if (is_left_out(identity)) return false;
      m_found.push_back({entry_of(below), m_operand, below, links(), identity,
                         static_cast<uint64_t>(status.st_size)});
    } else {
      skip(below, "skipped: " + not_regular_file(status.st_mode));
    }
    return false;
  }

  const Folder m_operand;
  const std::string m_name;
  const PackWalk& m_walk;
  std::vector<FoundFile>& m_found;
};

// The files that one operand names, a folder's in entry-name order.
std::vector<FoundFile> operand_files(const Folder& directory, const std::string& operand,
                                     const PackWalk& walk) {
  const std::string name = operand_name(operand);
  const std::string fault = entry_name_fault(name);
  if (!fault.empty() && !name.empty()) throw PathError(operand, "the entry name " + fault);
  const std::string path = name.empty() ? "." : name;
  struct stat status;
  if (::fstatat(directory->get(), path.c_str(), &status, 0) != 0) {
    throw PathError(operand, error_text(errno));
  }
  std::vector<FoundFile> found;
  if (S_ISREG(status.st_mode)) {
    found.push_back({name, directory, path, Links::kFollow, identity_of(status),
                     static_cast<uint64_t>(status.st_size)});
  } else if (S_ISDIR(status.st_mode)) {
    WalkFailure failure;
    auto folder = std::make_shared<const Descriptor>(
        open_folder(directory->get(), path, Links::kFollow, false, &failure));
    if (!folder->valid()) throw PathError(operand, failure.reason);
    FolderWalk(folder, name, walk, found).add("", {});
    std::sort(found.begin(), found.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  } else {
    throw PathError(operand, "it is neither a regular file nor a folder");
  }
  return found;
}

}  // namespace

std::vector<ArchiveSource> pack_sources(const std::string& directory,
                                        const std::vector<std::string>& operands,
                                        const PackWalk& walk) {
  WalkFailure failure;
  const auto root = std::make_shared<const Descriptor>(
      open_folder(AT_FDCWD, directory, Links::kFollow, false, &failure));
  if (!root->valid()) throw PathError(failure.path, failure.reason);
  std::vector<ArchiveSource> sources;
  std::set<std::string> keys;
  for (const std::string& operand : operands) {
    if (operand.empty()) throw PathError("\"\"", "the entry name is empty");
    for (FoundFile& file : operand_files(root, operand, walk)) {
      // The launcher would only ever see the first of two such entries.
      if (!keys.insert(downcase(file.name)).second) {
        throw PathError(file.name, "an earlier entry has the same name (letter case aside)");
      }
      // Refused before any file is read, so a huge file costs neither time nor memory.
      if (file.size >= kArchiveFieldLimit) {
        throw PathError(file.name, "it has " + std::to_string(file.size) +
                                       " bytes; an entry must stay below 2^31");
      }
      const std::string name = file.name;
      const uint64_t size = file.size;
      sources.push_back({name, size, [found = std::move(file)] {
                           return std::unique_ptr<ContentSource>(
                               new FileContent(open_found(found), found.name, kArchiveFieldLimit));
                         }});
    }
  }
  return sources;
}
