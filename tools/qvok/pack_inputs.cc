// The entries that pack's operands name: files, and the regular files below folders.
#include "qvok/pack_inputs.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>

#include "base/archive_format.h"
#include "base/base_string.h"
#include "base/file_path.h"
#include "qvok/entry_name.h"
#include "qvok/file_content.h"
#include "qvok/file_io.h"

namespace {

[[noreturn]] void refuse(const std::string& name, const std::string& reason) {
  throw std::runtime_error("cannot pack " + quoted(name) + ": " + reason);
}

[[noreturn]] void refuse_with_errno(const std::string& name) { refuse(name, errno_text()); }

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

// A file found for an entry.
struct FoundFile {
  std::string name;
  std::string path;
  uint64_t size;
  bool inside_folder;  // a link put in its place is refused, not followed
};

// A file's identity on its device; equal for two paths of one file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

// The identity of the file at `path`, or none (all zero) when there is no such file.
FileIdentity identity_of(const std::string& path) {
  struct stat status;
  if (path.empty() || path == "-" || ::stat(path.c_str(), &status) != 0) return {};
  return {status.st_dev, status.st_ino};
}

// Collects the regular files below one folder operand.
class FolderWalk {
 public:
  FolderWalk(const std::string& directory, const FileIdentity& skipped,
             std::vector<FoundFile>& found)
      : m_directory(directory), m_skipped(skipped), m_found(found) {}

  // Adds the files below the folder `name` (relative to the directory; "" for itself).
  void add(const std::string& name) {
    for (const std::string& child : children(name)) add_child(joined(name, child));
  }

 private:
  // The names in the folder `name`, read whole and the folder closed before the walk descends,
  // so that a deep tree holds one descriptor at a time.
  std::vector<std::string> children(const std::string& name) const {
    const std::string path = FilePath(m_directory).append(name).str();
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path.c_str()), ::closedir);
    if (!folder) refuse_with_errno(name.empty() ? "." : name);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* child = ::readdir(folder.get())) {
      const std::string child_name = child->d_name;
      if (child_name != "." && child_name != "..") names.push_back(child_name);
    }
    if (errno != 0) refuse_with_errno(name.empty() ? "." : name);
    return names;
  }

  void add_child(const std::string& name) {
    const std::string path = FilePath(m_directory).append(name).str();
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) refuse_with_errno(name);
    if (S_ISDIR(status.st_mode)) {
      add(name);
    } else if (S_ISREG(status.st_mode)) {
      if (FileIdentity{status.st_dev, status.st_ino} == m_skipped) return;
      m_found.push_back({name, path, static_cast<uint64_t>(status.st_size), true});
    } else {
      refuse(name, S_ISLNK(status.st_mode) ? "it is a symbolic link inside a folder"
                                           : "it is neither a regular file nor a folder");
    }
  }

  const std::string& m_directory;
  const FileIdentity m_skipped;
  std::vector<FoundFile>& m_found;
};

// The files that one operand names, a folder's in entry-name order.
std::vector<FoundFile> operand_files(const std::string& directory, const std::string& operand,
                                     const FileIdentity& skipped) {
  const std::string name = operand_name(operand);
  const std::string fault = entry_name_fault(name);
  if (!fault.empty() && !name.empty()) refuse(operand, "the entry name " + fault);
  const std::string path = name.empty() ? directory : FilePath(directory).append(name).str();
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) refuse_with_errno(operand);
  std::vector<FoundFile> found;
  if (S_ISREG(status.st_mode)) {
    found.push_back({name, path, static_cast<uint64_t>(status.st_size), false});
  } else if (S_ISDIR(status.st_mode)) {
    FolderWalk(directory, skipped, found).add(name);
    std::sort(found.begin(), found.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  } else {
    refuse(operand, "it is neither a regular file nor a folder");
  }
  return found;
}

}  // namespace

std::vector<ArchiveSource> pack_sources(const std::string& directory,
                                        const std::vector<std::string>& operands,
                                        const std::string& archive) {
  const FileIdentity skipped = identity_of(archive);
  std::vector<ArchiveSource> sources;
  std::set<std::string> keys;
  for (const std::string& operand : operands) {
    if (operand.empty()) refuse(operand, "the entry name is empty");
    for (FoundFile& file : operand_files(directory, operand, skipped)) {
      // The launcher would only ever see the first of two such entries.
      if (!keys.insert(downcase(file.name)).second) {
        refuse(file.name, "an earlier entry has the same name (letter case aside)");
      }
      // Refused before any file is read, so a huge file costs neither time nor memory.
      if (file.size >= kArchiveFieldLimit) {
        refuse(file.name,
               "it has " + std::to_string(file.size) + " bytes; an entry must stay below 2^31");
      }
      const std::string path = std::move(file.path);
      const bool refuse_link = file.inside_folder;
      sources.push_back({file.name, file.size, [path, refuse_link] {
                           return std::unique_ptr<ContentSource>(
                               new FileContent(path, refuse_link, kArchiveFieldLimit));
                         }});
    }
  }
  return sources;
}
