// The commands of qvok, each in a file of its own, and what they share.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "qvok/archive_index.h"
#include "qvok/entry_reader.h"
#include "qvok/progress_line.h"
#include "qvok/qvok_commands.h"

// A command line as the parser read it.
struct Invocation {
  std::vector<std::string> operands;  // the archive first
  std::string directory = ".";
  bool store = false;
  bool force = false;
  bool dereference = false;
  bool verbose = false;
  bool quiet = false;
  bool help = false;
  unsigned threads = 0;  // -j; before a command runs, 0 becomes one per available core
  const QvokStreams* streams = nullptr;  // for the standard input and the terminals
};

// Each command writes its reports to `out` and its failures to `err`, and returns the exit
// status; a failure that ends it throws std::runtime_error (PathError for one about a path).
int pack(const Invocation& invocation, std::ostream& out, std::ostream& err);
int list(const Invocation& invocation, std::ostream& out, std::ostream& err);
int extract(const Invocation& invocation, std::ostream& out, std::ostream& err);
int verify(const Invocation& invocation, std::ostream& out, std::ostream& err);

// The line that shows `verb` ("packed") on the standard error stream when it is a terminal and
// -q was not given; null otherwise.
std::unique_ptr<ProgressLine> progress_line(const Invocation& invocation, std::ostream& err,
                                            const char* verb, uint64_t total_bytes);

// The archive that list, verify and extract read. "-" is the standard input, and a FIFO or
// device (/dev/stdin on a pipe) is kept in a file without a name first (SpooledInput), since the
// reader seeks. A regular file is looked at first so that a failure names it as every other
// message names a path.
OpenArchive open_archive_operand(const Invocation& invocation);

// The words for what is wrong with the archive `archive`, as "qvok: " follows them.
// "a.qvok: damaged: the 20-byte index at byte 412 runs past the end of the 427-byte file".
std::string damage_line(const std::string& archive, const std::string& damage);
// "a.qvok: not a qvok archive".
std::string unsigned_archive(const std::string& archive);
// The line for an entry named `name` that could not be read whole, or "" for a sound one:
// `a.qvok: entry "b" is damaged: its content does not match its checksum`.
std::string entry_problem(const std::string& archive, const std::string& name,
                          const EntryResult& result);
// `a.qvok: entry "A" REASON: an earlier entry has the same name (letter case aside)`.
std::string hidden_entry_line(const std::string& archive, const std::string& name,
                              const std::string& reason);

// The entries of an archive's index that `chosen` takes, in index order, for read_entries.
class IndexSource : public EntrySource {
 public:
  using Choice = std::function<bool(const IndexEntry&)>;

  // `count` and `content_bytes` are those of the entries `chosen` takes.
  IndexSource(StreamArchiveFile& file, size_t count, uint64_t content_bytes, Choice chosen)
      : m_walk(file), m_count(count), m_bytes(content_bytes), m_chosen(std::move(chosen)) {}

  size_t count() const override { return m_count; }
  uint64_t content_bytes() const override { return m_bytes; }
  bool next(IndexEntry* entry) override;

 private:
  IndexWalk m_walk;
  size_t m_count;
  uint64_t m_bytes;
  Choice m_chosen;
};
