// qvok list: one line per entry, read from the index as it goes, so that its cost grows with
// neither the entries' bytes nor their number.
#include <iomanip>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "base/base_string.h"
#include "qvok/commands.h"

namespace {

std::string list_line(const IndexEntry& entry) {
  std::ostringstream line;
  line << std::setw(10) << entry.stored_size << ' ' << std::setw(10) << entry.size << ' '
       << std::left << std::setw(5) << (entry.is_compressed() ? "bzip2" : "raw") << ' '
       << escape_control_bytes(entry.name);
  return line.str();
}

}  // namespace

int list(const Invocation& invocation, std::ostream& out, std::ostream&) {
  const std::string& archive = invocation.operands[0];
  const OpenArchive opened = open_archive_operand(invocation);
  if (!opened.signed_qvok) throw std::runtime_error(unsigned_archive(archive));
  IndexWalk walk(*opened.file);
  IndexEntry entry;
  while (walk.next(&entry)) out << list_line(entry) << '\n';
  if (!walk.damage().empty()) throw std::runtime_error(damage_line(archive, walk.damage()));
  return 0;
}
