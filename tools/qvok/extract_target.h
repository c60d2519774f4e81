// Where extract writes: every destination checked before any is written, then each file put in
// place whole.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/checked_file.h"
#include "qvok/destination_file.h"

class ExtractTarget {
 public:
  // Checks the destinations of `names` (entry names that passed entry_name_fault) below
  // `directory` before anything is written, then makes `directory` and its missing parents.
  // Refused, with PathError naming the path: two entries that need one path as a file and as a
  // folder (`out/a: entry "a" is a file, and entry "a/b" needs a folder there`), and in what
  // `directory` holds already a symbolic link on the way (`out/a: it is a symbolic link`), a
  // folder where a file goes (`out/a: it is a folder`), a FIFO or device there, or a file where
  // a folder goes (`out/a: Not a directory`).
  ExtractTarget(const std::string& directory, const std::vector<std::string>& names);

  // The file for the entry `name`, one of those checked, its missing folders made. The folders
  // are walked again from the open `directory` with O_NOFOLLOW, so that one swapped for a link
  // since the check is refused, never followed.
  std::unique_ptr<DestinationFile> open(const std::string& name) const;

 private:
  std::string m_directory;
  std::shared_ptr<const Descriptor> m_folder;
};
