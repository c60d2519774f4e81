// qvok extract: entries written below a folder, every destination checked before the first is
// written, each file put in place whole.
#include <algorithm>
#include <deque>
#include <map>
#include <ostream>
#include <stdexcept>

#include "base/base_string.h"
#include "qvok/commands.h"
#include "qvok/entry_name.h"
#include "qvok/extract_target.h"
#include "qvok/interrupt_cleanup.h"
#include "qvok/path_error.h"

namespace {

const char kNothing[] = "; nothing was extracted";

// The index positions, sorted, of the entries that `names` pick (letter case aside, the first
// of a name as the registry finds it); throws for a name that finds none.
std::vector<uint32_t> named_entries(StreamArchiveFile& file, const std::vector<std::string>& names,
                                    const std::string& archive) {
  constexpr uint32_t kNotFound = UINT32_MAX;
  std::map<std::string, uint32_t> wanted;  // lower-cased name -> position
  for (const std::string& name : names) wanted.emplace(downcase(name), kNotFound);
  IndexWalk walk(file);
  IndexEntry entry;
  while (walk.next(&entry)) {
    const auto found = wanted.find(downcase(entry.name));
    if (found != wanted.end() && found->second == kNotFound) found->second = entry.position;
  }
  for (const std::string& name : names) {
    if (wanted[downcase(name)] == kNotFound) {
      throw PathError(name, "not found in " + escape_control_bytes(archive));
    }
  }
  std::vector<uint32_t> chosen;
  for (const auto& name : wanted) chosen.push_back(name.second);
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

bool among(const std::vector<uint32_t>& sorted, uint32_t position) {
  return std::binary_search(sorted.begin(), sorted.end(), position);
}

// Takes each chosen entry's content into its file below the target's folder, put in place
// whole (ExtractTarget). Stops at the first entry that cannot be read whole, whose file is not
// written; the files before it are whole.
class ExtractReceiver : public EntryReceiver {
 public:
  ExtractReceiver(const std::string& archive, ExtractTarget& target, std::ostream* listing)
      : m_archive(archive), m_target(target), m_listing(listing) {}

  ContentSink& begin(size_t, const IndexEntry& entry) override {
    m_files.emplace_back();
    Sink& sink = m_files.back();
    sink.name = entry.name;
    sink.place = m_target.place(entry.name);
    return sink;
  }

  bool end(size_t index, const EntryResult& result) override {
    Sink sink = std::move(m_files.front());
    m_files.pop_front();
    const std::string problem = entry_problem(m_archive, sink.name, result);
    if (!problem.empty()) {
      const std::string done = index == 0 ? "nothing was extracted"
                               : index == 1
                                   ? "the entry before it was extracted"
                                   : std::to_string(index) + " entries before it were extracted";
      throw std::runtime_error(problem + "; " + done);
    }
    sink.opened().commit();
    if (m_listing) *m_listing << escape_control_bytes(sink.name) << '\n';
    return true;
  }

 private:
  // A destination file as the reader's sink, made when its first content comes, on the thread
  // that brings it (or when it ends, for an empty one).
  struct Sink : ContentSink {
    void write(const char* data, size_t size) override { opened().write(data, size); }
    DestinationFile& opened() {
      if (!file) file = place.make();
      return *file;
    }
    std::string name;
    FilePlace place;
    std::unique_ptr<DestinationFile> file;
  };

  const std::string& m_archive;
  ExtractTarget& m_target;
  std::ostream* m_listing;
  std::deque<Sink> m_files;  // begun and not yet ended, in entry order
};

}  // namespace

// Every chosen entry's name and destination is checked, and overlapping stored bytes refused,
// before the first file is written. Of entries whose names a lookup never reaches, none is
// written, each is warned of and the status is 1.
int extract(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  const std::string& archive = invocation.operands[0];
  OpenArchive opened = open_archive_operand(invocation);
  StreamArchiveFile& file = *opened.file;
  if (!opened.signed_qvok) throw std::runtime_error(unsigned_archive(archive));
  std::string damage;
  const IndexSummary summary = summarize_index(file, &damage);
  if (damage.empty()) damage = overlapping_entries(file, summary);
  if (!damage.empty()) throw std::runtime_error(damage_line(archive, damage) + kNothing);
  const std::vector<std::string> names(invocation.operands.begin() + 1, invocation.operands.end());
  const std::vector<uint32_t> hidden =
      names.empty() ? hidden_entries(file, summary.entries) : std::vector<uint32_t>();
  const std::vector<uint32_t> named =
      names.empty() ? std::vector<uint32_t>() : named_entries(file, names, archive);
  const auto chosen = [&](uint32_t position) {
    return names.empty() ? !among(hidden, position) : among(named, position);
  };
  size_t count = 0;
  uint64_t bytes = 0;
  {
    IndexWalk walk(file);
    IndexEntry entry;
    while (walk.next(&entry)) {
      if (!chosen(entry.position)) continue;
      const std::string fault = entry_name_fault(entry.name);
      if (!fault.empty()) {
        throw PathError(archive, "entry " + quoted(entry.name) + " " + fault + kNothing);
      }
      ++count;
      bytes += entry.size;
    }
  }
  const std::pair<std::string, std::string> clash = file_and_folder(file, count, chosen);
  if (!clash.first.empty()) {
    throw PathError(path_below(invocation.directory, clash.first),
                    "entry " + quoted(clash.first) + " is a file, and entry " +
                        quoted(clash.second) + " needs a folder there");
  }
  ExtractTarget target(invocation.directory);
  {
    IndexWalk walk(file);
    IndexEntry entry;
    while (walk.next(&entry)) {
      if (chosen(entry.position)) target.check(entry.name);
    }
  }
  if (!invocation.quiet) {
    for (const uint32_t position : hidden) {
      err << "qvok: "
          << hidden_entry_line(archive, IndexWalk(file).entry_at(position).name, "skipped") << '\n';
    }
  }
  if (count == 0) return hidden.empty() ? 0 : 1;
  target.make_folder();
  ExtractReceiver receiver(archive, target, invocation.verbose ? &out : nullptr);
  IndexSource entries(file, count, bytes,
                      [&](const IndexEntry& entry) { return chosen(entry.position); });
  ReadOptions options;
  options.threads = invocation.threads;
  // Each begun entry holds a file being written, and may hold a registered temporary name.
  options.max_begun = TemporaryRegistration::kMaxTemporaries;
  {
    const std::unique_ptr<ProgressLine> line = progress_line(invocation, err, "extracted", bytes);
    if (line)
      options.on_progress = [&](const PackProgress& done) { line->update(done.bytes_done); };
    read_entries(file, entries, options, receiver);
  }
  return hidden.empty() ? 0 : 1;
}
