// Where extract writes: every destination checked before any is written, then each file put in
// place whole, each folder walked once for all the entries it holds.
#include "qvok/extract_target.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/file_path.h"
#include "qvok/path_error.h"

namespace {

// Splits at each slash, so "a/b" gives {"a", "b"}. An empty path gives no names, which is how
// `open` comes to return the root.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> names;
  for (std::string::size_type start = 0; start < path.size();) {
    std::string::size_type slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    names.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return names;
}

std::string joined(const std::vector<std::string>& names, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += (i ? "/" : "") + names[i];
  return path;
}

}  // namespace

FolderWalk::FolderWalk(std::shared_ptr<const Descriptor> root, bool create)
    : m_root(std::move(root)), m_create(create) {}

std::shared_ptr<const Descriptor> FolderWalk::open(const std::string& path, WalkFailure* failure) {
  const std::vector<std::string> names = components(path);
  // Whole components are compared, so a missing "a/b" also answers for "a/b/c" but not for "a/bc".
  // The saved failure still names "a/b", and the folders open now are left as they are.
  if (!m_missing.empty() && names.size() >= m_missing.size() &&
      std::equal(m_missing.begin(), m_missing.end(), names.begin())) {
    *failure = m_missing_failure;
    return nullptr;
  }
  size_t shared = 0;
  while (shared < names.size() && shared < m_names.size() && names[shared] == m_names[shared]) {
    ++shared;
  }
  // Going from "a/b/c" to "a/d" keeps "a" and opens only "d" from it. Both vectors are cut and
  // grown together, so they still match when a later component fails to open.
  m_names.resize(shared);
  m_open.resize(shared);
  for (size_t i = shared; i < names.size(); ++i) {
    const int above = i == 0 ? m_root->get() : m_open[i - 1]->get();
    auto folder = std::make_shared<const Descriptor>(
        open_folder(above, names[i], Links::kRefuse, m_create, failure));
    if (!folder->valid()) {
      failure->path = joined(names, i + 1);
      // Only a missing folder is remembered; any other failure is met afresh by the next path.
      if (!m_create && failure->error == ENOENT) {
        m_missing.assign(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        m_missing_failure = *failure;
      }
      return nullptr;
    }
    m_names.push_back(names[i]);
    m_open.push_back(std::move(folder));
  }
  return m_open.empty() ? m_root : m_open.back();
}

ExtractTarget::ExtractTarget(const std::string& directory) : m_directory(directory) {
  WalkFailure failure;
  auto existing = std::make_shared<const Descriptor>(
      open_folder(AT_FDCWD, directory, Links::kFollow, false, &failure));
  // A directory that does not exist yet is no error: `m_existing` stays null and `check` has
  // nothing to look at.
  if (!existing->valid() && failure.error != ENOENT) throw PathError(failure.path, failure.reason);
  if (existing->valid()) m_existing = std::make_unique<FolderWalk>(existing, false);
}

void ExtractTarget::check(const std::string& name) {
  if (!m_existing) return;
  const FilePath path(name);
  WalkFailure failure;
  const std::shared_ptr<const Descriptor> parent = m_existing->open(
      path.directory_name().str() == "." ? "" : path.directory_name().str(), &failure);
  // With its folder missing, nothing can stand where the file goes.
  if (!parent && failure.error == ENOENT) return;
  if (!parent) throw PathError(m_directory, failure);
  struct stat status;
  const std::string base = path.base_name().str();
  const std::string shown = path_below(m_directory, name);
  // Looks at the name itself; if links were followed, the symbolic link test below could never
  // match.
  if (::fstatat(parent->get(), base.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw PathError(shown, error_text(errno));
  }
  if (S_ISLNK(status.st_mode)) throw PathError(shown, "it is a symbolic link");
  if (S_ISDIR(status.st_mode)) throw PathError(shown, "it is a folder");
  if (!S_ISREG(status.st_mode)) throw PathError(shown, not_regular_file(status.st_mode));
}

void ExtractTarget::make_folder() {
  // Ends the checking walk, along with the missing folders it remembers. `place` uses `m_made`, so
  // it may run only after this.
  m_existing.reset();
  WalkFailure failure;
  auto folder = std::make_shared<const Descriptor>(
      open_folder(AT_FDCWD, m_directory, Links::kFollow, true, &failure));
  if (!folder->valid()) throw PathError(failure.path, failure.reason);
  m_made = std::make_unique<FolderWalk>(std::move(folder), true);
}

FilePlace ExtractTarget::place(const std::string& name) {
  const FilePath path(name);
  const std::string parent = path.directory_name().str();
  WalkFailure failure;
  std::shared_ptr<const Descriptor> folder = m_made->open(parent == "." ? "" : parent, &failure);
  if (!folder) throw PathError(m_directory, failure);
  // The place shares ownership of its folder, which stays open after the walk moves on, but only
  // points at the gate, so this target must outlive it.
  return {std::move(folder), path.base_name().str(), path_below(m_directory, name), &m_gate};
}

MakerGate::Pass::Pass(MakerGate& gate) : m_gate(gate) {
  std::unique_lock<std::mutex> hold(m_gate.m_lock);
  // The condition is tested again on every wakeup, so `m_free` never drops below zero.
  m_gate.m_freed.wait(hold, [&] { return m_gate.m_free > 0; });
  --m_gate.m_free;
}

MakerGate::Pass::~Pass() {
  {
    std::lock_guard<std::mutex> hold(m_gate.m_lock);
    ++m_gate.m_free;
  }
  m_gate.m_freed.notify_one();
}

std::unique_ptr<DestinationFile> FilePlace::make() const {
  // Held while the file is constructed, not while it is written, and given back even if the
  // constructor throws.
  const MakerGate::Pass pass(*gate);
  return std::make_unique<DestinationFile>(folder, name, shown, DestinationFile::Flush::kNone);
}
