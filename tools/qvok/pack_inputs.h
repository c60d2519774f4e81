// The entries that pack's operands name: files, and the regular files below folders.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/archive_writer.h"
#include "qvok/destination_file.h"

struct PackWalk {
  // Follows the symbolic links inside folders, as tar -h does; a link to a folder that holds
  // it is skipped.
  bool dereference = false;
  // The files left out wherever they are met: the archive being written and its temporary.
  // An identity of all zeros, which no file has, stands for none.
  std::vector<FileIdentity> left_out;
  // Told "PATH: reason" for each thing skipped inside a folder, as it is met.
  std::function<void(const std::string&)> warn;
};

// The entries for `operands`, paths relative to the folder `directory`, in operand order. A
// leading "./" and a trailing "/" are dropped from an operand, and "." stands for `directory`
// itself. An operand is followed where its links lead; below a folder operand the walk goes
// from open folder to open folder, never following a link (unless `dereference`), so a folder
// swapped for a link while qvok runs is refused. A folder gives every regular file below it,
// sorted by entry name (byte order), so the same tree always packs the same way; a link or
// anything that is neither a file nor a folder there is skipped with a warning, e.g.
// `src/link: symbolic link skipped (-h follows links)`. Each entry's content is read only when
// it is compressed, from the very file the walk found (`a.txt: it was replaced while qvok
// ran`). Throws PathError naming the operand or the path (relative to `directory`) at fault:
// `../x: the entry name has a ".." component`, `A.txt: an earlier entry has the same name
// (letter case aside)`, `nosuch: No such file or directory` for a missing `directory`.
std::vector<ArchiveSource> pack_sources(const std::string& directory,
                                        const std::vector<std::string>& operands,
                                        const PackWalk& walk);
