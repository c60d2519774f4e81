// The entries that pack's operands name: files, and the regular files below folders.
#pragma once

#include <string>
#include <vector>

#include "base/archive_writer.h"

// The entries for `operands`, paths relative to the folder `directory`, in operand order. A
// leading "./" and a trailing "/" are dropped from an operand, and "." stands for `directory`
// itself. A folder gives every regular file below it, sorted by entry name (byte order), so the
// same tree always packs the same way. A symbolic link given as an operand is followed; one met
// inside a folder is refused, as is anything there that is neither a file nor a folder. Each
// entry's content is read only when it is compressed. A file below a folder that is the file at
// `archive` (the archive being replaced, links followed) is left out, so that repacking a
// folder never packs its previous archive; "" or "-" leaves nothing out.
// Throws std::runtime_error naming the operand or the found path at fault, e.g.
// `cannot pack "../x": the entry name has a ".." component`,
// `cannot pack "dir/link": it is a symbolic link`, or for names that differ in letter case only
// `cannot pack "A.txt": an earlier entry has the same name (letter case aside)`.
std::vector<ArchiveSource> pack_sources(const std::string& directory,
                                        const std::vector<std::string>& operands,
                                        const std::string& archive);
