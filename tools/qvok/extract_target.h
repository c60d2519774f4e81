// Where extract writes: every destination checked before any is written, then each file put in
// place whole, each folder walked once for all the entries it holds.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/checked_file.h"
#include "qvok/destination_file.h"

// The folders below an open root that a run of entry names leads to, each opened from the one
// above it with O_NOFOLLOW: names in one folder reuse it, and a move to another folder keeps
// the folders the two paths share, so each folder of a sorted run is walked once. A folder
// found missing (without `create`) is not looked for again for the paths below it.
class FolderWalk {
 public:
  // With `create` the missing folders are made, as mkdir -p does.
  FolderWalk(std::shared_ptr<const Descriptor> root, bool create);

  // The open folder `path` ("" for the root); null with `failure` when it cannot be opened,
  // failure.path being the leading part of `path` refused.
  std::shared_ptr<const Descriptor> open(const std::string& path, WalkFailure* failure);

 private:
  std::shared_ptr<const Descriptor> m_root;
  bool m_create;
  std::vector<std::string> m_names;                       // the components of the path open now
  std::vector<std::shared_ptr<const Descriptor>> m_open;  // m_open[i] holds m_names[0..i]
  std::vector<std::string> m_missing;  // the components of the folder found missing last
  WalkFailure m_missing_failure;
};

// Lets a few threads through at once: a file system's making of new files contends on its
// allocators' locks when many threads make them together, at more processor time for no gain.
class MakerGate {
 public:
  explicit MakerGate(int count) : m_free(count) {}

  // One thread's way through, held from construction to destruction; it waits for a free one.
  class Pass {
   public:
    explicit Pass(MakerGate& gate);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    MakerGate& m_gate;
  };

 private:
  std::mutex m_lock;
  std::condition_variable m_freed;
  int m_free;  // threads that may still enter
};

// Where one entry's file goes: its folder, walked and open, and its name there. The walk is
// done on one thread; make() may run on any, a few at once through `gate`.
struct FilePlace {
  std::shared_ptr<const Descriptor> folder;
  std::string name;
  std::string shown;  // the path that messages name
  MakerGate* gate = nullptr;
  std::unique_ptr<DestinationFile> make() const;
};

class ExtractTarget {
 public:
  // The destinations below `directory`, which is looked at, not made, until make_folder().
  explicit ExtractTarget(const std::string& directory);

  // Refuses, with PathError naming the path, what `directory` holds already in the way of the
  // entry `name` (which passed entry_name_fault): a symbolic link on the way
  // (`out/a: it is a symbolic link`), a folder where the file goes (`out/a: it is a folder`), a
  // FIFO or device there, or a file where a folder goes (`out/a: Not a directory`).
  void check(const std::string& name);
  // Makes `directory` and its missing parents; called once, after every check.
  void make_folder();

  // Where the entry `name`, one of those checked, goes, its missing folders made. The folders
  // are walked again from the open `directory` with O_NOFOLLOW, so that one swapped for a link
  // since the check is refused, never followed.
  FilePlace place(const std::string& name);

 private:
  std::string m_directory;
  std::unique_ptr<FolderWalk> m_existing;  // null when `directory` does not exist yet
  std::unique_ptr<FolderWalk> m_made;
  static constexpr int kMakersAtOnce = 4;
  MakerGate m_gate{kMakersAtOnce};
};
