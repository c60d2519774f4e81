// What the commands of qvok share: the archive operand, the progress line and the words for
// what is wrong.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "base/base_string.h"
#include "qvok/commands.h"
#include "qvok/entry_name.h"
#include "qvok/path_error.h"
#include "qvok/spooled_input.h"

std::unique_ptr<ProgressLine> progress_line(const Invocation& invocation, std::ostream& err,
                                            const char* verb, uint64_t total_bytes) {
  if (!invocation.streams->err_is_terminal || invocation.quiet) return nullptr;
  return std::make_unique<ProgressLine>(err, verb, total_bytes);
}

// The operand "-" is tested before any stat, so a file really named "-" has to be given as "./-".
OpenArchive open_archive_operand(const Invocation& invocation) {
  const std::string& archive = invocation.operands[0];
  // The file opened stays open with the archive, so the spool may go.
  if (archive == "-") return open_archive(SpooledInput(invocation.streams->in, archive).path());
  struct stat status;
  // stat follows symbolic links, so a link is judged by its target.
  if (::stat(archive.c_str(), &status) != 0) throw PathError(archive, error_text(errno));
  // Without this test a folder would fall through to the branch for FIFOs and devices.
  if (S_ISDIR(status.st_mode)) throw PathError(archive, not_regular_file(status.st_mode));
  if (S_ISREG(status.st_mode)) {
    WalkFailure failure;
    // A trial open, made for its failure reason: the result is dropped and open_archive gets the
    // path again.
    if (!open_regular_file(AT_FDCWD, archive, Links::kFollow, &status, &failure).valid()) {
      throw PathError(archive, failure.reason);
    }
    return open_archive(archive);
  }
  std::ifstream source(archive, std::ios::binary);
  if (!source) throw PathError(archive, error_text(errno));
  // The SpooledInput temporary lives until this full expression ends, so its path still holds
  // while open_archive runs.
  return open_archive(SpooledInput(source, archive).path());
}

std::string damage_line(const std::string& archive, const std::string& damage) {
  return escape_control_bytes(archive) + ": damaged: " + damage;
}

std::string unsigned_archive(const std::string& archive) {
  return escape_control_bytes(archive) + ": not a qvok archive";
}

std::string entry_problem(const std::string& archive, const std::string& name,
                          const EntryResult& result) {
  // Built only for a problem: a sound entry's result makes no text.
  const auto where = [&] { return escape_control_bytes(archive) + ": entry " + quoted(name); };
  switch (result.kind) {
    case EntryResult::kSound:
      return std::string();
    case EntryResult::kDamaged:
      return where() + " is damaged: " + result.detail;
    case EntryResult::kOutOfMemory:
      return where() + " could not be decoded: out of memory";
    // The failed read is the archive file's own, so this line names no entry.
    case EntryResult::kUnreadable:
      return escape_control_bytes(archive) + ": cannot be read: " + result.detail;
  }
  return std::string();
}

// `reason` goes in unescaped as the verb phrase: "is skipped" gives `a.qvok: entry "A" is skipped:
// an earlier entry ...`.
std::string hidden_entry_line(const std::string& archive, const std::string& name,
                              const std::string& reason) {
  return escape_control_bytes(archive) + ": entry " + quoted(name) + " " + reason +
         ": an earlier entry has the same name (letter case aside)";
}

// Rejected entries are read into `*entry` too, so after false it may hold one that was not chosen.
// False covers damage as well as the end, and ReadPool takes either as the end. Nothing here
// checks m_count, yet read_entries returns at once when it is 0.
bool IndexSource::next(IndexEntry* entry) {
  while (m_walk.next(entry)) {
    if (m_chosen(*entry)) return true;
  }
  return false;
}
