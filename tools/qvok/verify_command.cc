// qvok verify: every entry read and checked, its content thrown away.
#include <deque>
#include <ostream>

#include "base/base_string.h"
#include "qvok/commands.h"
#include "qvok/entry_name.h"

namespace {

std::string counted(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Checks each entry's content and throws it away; reports each entry that is not sound, and
// stops only when the archive file itself fails.
class VerifyReceiver : public EntryReceiver, public ContentSink {
 public:
  // Reports go to `err`, below the progress `line` when there is one.
  VerifyReceiver(const std::string& archive, std::ostream& err, ProgressLine* line)
      : m_archive(archive), m_err(err), m_line(line) {}

  ContentSink& begin(size_t, const IndexEntry& entry) override {
    m_names.push_back(entry.name);
    return *this;
  }
  void write(const char*, size_t) override {}
  bool end(size_t, const EntryResult& result) override {
    const std::string problem = entry_problem(m_archive, m_names.front(), result);
    m_names.pop_front();
    if (problem.empty()) return true;
    const std::string report = "qvok: " + problem + "\n";
    if (m_line) {
      m_line->print(report);
    } else {
      m_err << report;
    }
    m_sound = false;
    return result.kind != EntryResult::kUnreadable;
  }
  bool sound() const { return m_sound; }

 private:
  const std::string& m_archive;
  std::ostream& m_err;
  ProgressLine* m_line;
  std::deque<std::string> m_names;  // of the entries begun and not yet ended, in entry order
  bool m_sound = true;
};

}  // namespace

// Stored bytes that overlap are damage found before any entry is decoded, so that a small
// archive cannot stand for endless work; names a lookup never reaches are warned of (status 1).
int verify(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  const std::string& archive = invocation.operands[0];
  OpenArchive opened = open_archive_operand(invocation);
  StreamArchiveFile& file = *opened.file;
  if (!opened.signed_qvok) err << "qvok: " << unsigned_archive(archive) << '\n';
  std::string damage;
  const IndexSummary summary = summarize_index(file, &damage);
  const std::string overlap = overlapping_entries(file, summary);
  bool sound = opened.signed_qvok && damage.empty() && overlap.empty();
  if (!overlap.empty()) {
    err << "qvok: " << damage_line(archive, overlap) << '\n';
  } else {
    for (const uint32_t position : hidden_entries(file, summary.entries)) {
      sound = false;
      if (invocation.quiet) break;
      err << "qvok: "
          << hidden_entry_line(archive, IndexWalk(file).entry_at(position).name,
                               "cannot be reached")
          << '\n';
    }
    const std::unique_ptr<ProgressLine> line =
        progress_line(invocation, err, "verified", summary.content_bytes);
    VerifyReceiver receiver(archive, err, line.get());
    IndexSource entries(file, summary.entries, summary.content_bytes,
                        [](const IndexEntry&) { return true; });
    ReadOptions options;
    options.threads = invocation.threads;
    options.keep_content = false;
    if (line)
      options.on_progress = [&](const PackProgress& done) { line->update(done.bytes_done); };
    read_entries(file, entries, options, receiver);
    sound = sound && receiver.sound();
  }
  // The index of a file that is no archive at all says nothing worth a second line.
  if (!damage.empty() && opened.signed_qvok)
    err << "qvok: " << damage_line(archive, damage) << '\n';
  if (!sound) return 1;
  if (!invocation.quiet) {
    out << "archive " << quoted(archive)
        << " is sound: " << counted(summary.entries, "entry", "entries") << '\n';
  }
  return 0;
}
