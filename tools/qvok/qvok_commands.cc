// The qvok command line: packs, lists, extracts and verifies asset archives.
#include "qvok/qvok_commands.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <map>
#include <new>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "base/archive_writer.h"
#include "base/base_string.h"
#include "base/file_path.h"
#include "qvok/archive_contents.h"
#include "qvok/content_file.h"
#include "qvok/entry_name.h"
#include "qvok/entry_reader.h"
#include "qvok/file_io.h"
#include "qvok/pack_inputs.h"
#include "qvok/progress_line.h"

namespace {

const char kUsage[] =
    "usage: qvok pack ARCHIVE [-C DIR] [-j N] [--store] FILE|FOLDER...\n"
    "       qvok list ARCHIVE\n"
    "       qvok extract ARCHIVE [-C DIR] [-j N] [NAME...]\n"
    "       qvok verify ARCHIVE [-j N]\n"
    "       qvok --help | --version\n"
    "\n"
    "  pack     store each FILE under its path relative to DIR (default: the current\n"
    "           directory), and every regular file below each FOLDER, in name order;\n"
    "           each entry is compressed with bzip2 when that makes it smaller, by N\n"
    "           threads at once (default: one per available core);\n"
    "           --store keeps every entry raw\n"
    "  list     show each entry's stored size, content size, raw or bzip2, and name\n"
    "  extract  write every entry, or the named ones (letter case ignored), under DIR\n"
    "  verify   check that every entry can be read, decompresses to its size and\n"
    "           matches its checksum\n"
    "  extract and verify decode N entries at once (default: one per available core)\n"
    "\n"
    "An ARCHIVE of \"-\" is the standard output for pack and the standard input for the\n"
    "other commands.\n";

const char kVersion[] = "qvok " QUORVALIN_VERSION "\n";
const char kTryHelp[] = "Try 'qvok --help' for more information.\n";

// A command line that says nothing to do; answered with one line, a pointer to the usage and
// status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Invocation {
  std::vector<std::string> operands;  // the archive first
  std::string directory = ".";
  bool store = false;
  unsigned threads = 0;                  // 0: one per available core
  const QvokStreams* streams = nullptr;  // for the standard input and the terminals
};

using Handler = int (*)(const Invocation& invocation, std::ostream& out, std::ostream& err);

struct Command {
  const char* name;
  bool takes_directory;  // -C DIR
  bool is_pack;          // --store
  bool takes_threads;    // -j N
  size_t min_operands;
  size_t max_operands;
  const char* operands;  // as the usage shows them
  Handler handler;
};

std::string counted(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Throws, under `context`, when `name` cannot stand in an archive or be written under a
// directory.
void check_entry_name(const std::string& name, const std::string& context) {
  const std::string fault = entry_name_fault(name);
  if (!fault.empty())
    throw std::runtime_error(context + ": entry name " + quoted(name) + " " + fault);
}

// The line for a walk that stopped early, at a cut index or at stored bytes out of reach, with
// the launcher's words for what is wrong and where: every entry before the damage was read.
std::string index_damage(const std::string& archive, const ArchiveContents& contents) {
  return "archive " + quoted(archive) + " is damaged: " + contents.damage;
}

// The line for an entry that could not be read whole, or "" for a sound one.
std::string entry_problem(const std::string& archive, const FileAsset& entry,
                          const EntryResult& result) {
  const std::string where = "archive " + quoted(archive) + ": entry " + quoted(entry.name());
  switch (result.kind) {
    case EntryResult::kSound:
      return std::string();
    case EntryResult::kDamaged:
      return where + " is damaged: " + result.detail;
    case EntryResult::kOutOfMemory:
      return where + " could not be decoded: out of memory";
    case EntryResult::kUnreadable:
      return "archive " + quoted(archive) + " cannot be read: " + result.detail;
  }
  return std::string();
}

// The line for an archive that does not start with "QVOK".
std::string unsigned_archive(const std::string& archive) {
  return escape_control_bytes(archive) + ": not a qvok archive";
}

// The entries as the launcher's registry sees them: names match without regard to letter
// case and the first entry of a name wins, so a later one is never read.
class EntryLookup {
 public:
  explicit EntryLookup(const ArchiveContents& contents) {
    for (const std::unique_ptr<FileAsset>& entry : contents.entries) {
      if (m_by_key.emplace(downcase(entry->name()), entry.get()).second) {
        m_first.push_back(entry.get());
      } else {
        m_hidden.push_back(entry.get());
      }
    }
  }

  // The entries that a lookup can reach, in index order.
  const std::vector<FileAsset*>& reachable() const { return m_first; }
  // The later entries of a name that came before, which no lookup reaches.
  const std::vector<FileAsset*>& hidden() const { return m_hidden; }
  // The entry that `name` finds, or null.
  FileAsset* find(const std::string& name) const {
    const auto found = m_by_key.find(downcase(name));
    return found == m_by_key.end() ? nullptr : found->second;
  }

 private:
  std::map<std::string, FileAsset*> m_by_key;
  std::vector<FileAsset*> m_first;
  std::vector<FileAsset*> m_hidden;
};

// The cores this process may run on.
unsigned available_cores() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&cores), 1));
}

// The threads that -j asks for: 0 means one per available core.
unsigned thread_count_of(const Invocation& invocation) {
  return invocation.threads == 0 ? available_cores() : invocation.threads;
}

// Pack's archive "-": the standard output.
class StreamOutput : public ArchiveOutput {
 public:
  explicit StreamOutput(std::ostream& out) : m_out(out) {}
  void write(const char* data, size_t size) override {
    if (!m_out.write(data, static_cast<std::streamsize>(size))) {
      throw std::runtime_error("cannot write to the standard output");
    }
  }

 private:
  std::ostream& m_out;
};

int pack(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  const std::string& archive = invocation.operands[0];
  const bool to_stdout = archive == "-";
  if (to_stdout && invocation.streams->out_is_terminal) {
    throw std::runtime_error("refusing to write an archive to a terminal");
  }
  const std::vector<ArchiveSource> sources = pack_sources(
      invocation.directory, {invocation.operands.begin() + 1, invocation.operands.end()}, archive);
  std::unique_ptr<OutputFile> file = to_stdout ? nullptr : std::make_unique<OutputFile>(archive);
  StreamOutput stream(out);
  std::unique_ptr<ProgressLine> line;
  PackOptions options;
  options.compression =
      invocation.store ? ArchiveCompression::kStore : ArchiveCompression::kWhenSmaller;
  options.threads = thread_count_of(invocation);
  if (invocation.streams->err_is_terminal) {
    line = std::make_unique<ProgressLine>(err);
    options.on_progress = [&line](const PackProgress& progress) { line->update(progress); };
  }
  write_archive(sources, options, file ? static_cast<ArchiveOutput&>(*file) : stream);
  if (file) file->commit();
  return 0;
}

// The archive that list, verify and extract read: "-" is the standard input, and a FIFO or
// device (/dev/stdin on a pipe) is read whole first, since the reader seeks. The file read
// stays open with the contents, so the memory file may go.
ArchiveContents read_archive_operand(const Invocation& invocation) {
  const std::string& archive = invocation.operands[0];
  if (archive == "-") return read_archive(MemoryFile(invocation.streams->in, archive).path());
  struct stat status;
  const bool stream =
      ::stat(archive.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
  if (!stream) return read_archive(archive);
  std::ifstream source(archive, std::ios::binary);
  if (!source) throw std::runtime_error("cannot open archive " + quoted(archive));
  return read_archive(MemoryFile(source, archive).path());
}

std::string list_line(const FileAsset& entry) {
  std::ostringstream line;
  line << std::setw(10) << entry.stored_size() << ' ' << std::setw(10) << entry.size() << ' '
       << std::left << std::setw(5) << (entry.is_compressed() ? "bzip2" : "raw") << ' '
       << escape_control_bytes(entry.name());
  return line.str();
}

int list(const Invocation& invocation, std::ostream& out, std::ostream&) {
  const std::string& archive = invocation.operands[0];
  // A listing needs the index alone, so its cost does not grow with the entries' bytes.
  const ArchiveContents contents = read_archive_operand(invocation);
  if (!contents.signed_qvok) throw std::runtime_error(unsigned_archive(archive));
  for (const std::unique_ptr<FileAsset>& entry : contents.entries) out << list_line(*entry) << '\n';
  if (!contents.intact) throw std::runtime_error(index_damage(archive, contents));
  return 0;
}

// The entries that `names` pick, each once; throws for a name that finds none.
std::vector<FileAsset*> named_entries(const EntryLookup& lookup,
                                      const std::vector<std::string>& names,
                                      const std::string& archive) {
  std::vector<FileAsset*> chosen;
  std::set<FileAsset*> seen;
  for (const std::string& name : names) {
    FileAsset* entry = lookup.find(name);
    if (!entry)
      throw std::runtime_error("archive " + quoted(archive) + " holds no entry " + quoted(name));
    if (seen.insert(entry).second) chosen.push_back(entry);
  }
  return chosen;
}

// Takes each chosen entry's content into its file below the directory, which exists: the
// entry's own folders and file are never symbolic links followed out of it. Stops at the first
// entry that cannot be read whole, whose file is not written; the files before it are whole.
class ExtractReceiver : public EntryReceiver {
 public:
  ExtractReceiver(const std::string& archive, const std::string& directory,
                  const std::vector<const FileAsset*>& chosen)
      : m_archive(archive), m_directory(directory), m_chosen(chosen) {}

  ContentSink& begin(size_t index) override {
    const std::string& name = m_chosen[index]->name();
    const std::string folders = FilePath(name).directory_name().str();
    if (folders != FilePath::kCurrentDirectory) make_directories_below(m_directory, folders);
    m_files[index] = std::make_unique<ContentFile>(FilePath(m_directory).append(name).str());
    return *m_files[index];
  }

  bool end(size_t index, const EntryResult& result) override {
    const std::unique_ptr<ContentFile> file = std::move(m_files[index]);
    m_files.erase(index);
    const std::string problem = entry_problem(m_archive, *m_chosen[index], result);
    if (!problem.empty()) {
      const std::string done = index == 0 ? "nothing was extracted"
                               : index == 1
                                   ? "the entry before it was extracted"
                                   : std::to_string(index) + " entries before it were extracted";
      throw std::runtime_error(problem + "; " + done);
    }
    file->commit();
    return true;
  }

 private:
  const std::string& m_archive;
  const std::string& m_directory;
  const std::vector<const FileAsset*>& m_chosen;
  std::map<size_t, std::unique_ptr<ContentFile>> m_files;  // begun and not yet ended
};

// Every chosen entry's name is checked before the first file is written; each file is written
// whole or not at all.
int extract(const Invocation& invocation, std::ostream&, std::ostream& err) {
  const std::string& archive = invocation.operands[0];
  const std::string nothing = "; nothing was extracted";
  ArchiveContents contents = read_archive_operand(invocation);
  if (!contents.signed_qvok) throw std::runtime_error(unsigned_archive(archive));
  if (!contents.intact) throw std::runtime_error(index_damage(archive, contents) + nothing);
  const EntryLookup lookup(contents);
  const std::vector<std::string> names(invocation.operands.begin() + 1, invocation.operands.end());
  const std::vector<FileAsset*> chosen =
      names.empty() ? lookup.reachable() : named_entries(lookup, names, archive);
  if (names.empty()) {
    for (const FileAsset* entry : lookup.hidden()) {
      err << "qvok: skipping entry " << quoted(entry->name())
          << ": an earlier entry has the same name (letter case aside)\n";
    }
  }
  for (const FileAsset* entry : chosen) {
    check_entry_name(entry->name(), "refusing to extract from " + quoted(archive));
  }
  if (chosen.empty()) return 0;
  make_directories(invocation.directory);
  const std::vector<const FileAsset*> entries(chosen.begin(), chosen.end());
  ExtractReceiver receiver(archive, invocation.directory, entries);
  ReadOptions options;
  options.threads = thread_count_of(invocation);
  read_entries(*contents.file, entries, options, receiver);
  return 0;
}

// Checks each entry's content and throws it away; reports each entry that is not sound, and
// stops only when the archive file itself fails.
class VerifyReceiver : public EntryReceiver, public ContentSink {
 public:
  VerifyReceiver(const std::string& archive, const std::vector<const FileAsset*>& entries,
                 std::ostream& err)
      : m_archive(archive), m_entries(entries), m_err(err) {}

  ContentSink& begin(size_t) override { return *this; }
  void write(const char*, size_t) override {}
  bool end(size_t index, const EntryResult& result) override {
    const std::string problem = entry_problem(m_archive, *m_entries[index], result);
    if (problem.empty()) return true;
    m_err << "qvok: " << problem << '\n';
    m_sound = false;
    return result.kind != EntryResult::kUnreadable;
  }
  bool sound() const { return m_sound; }

 private:
  const std::string& m_archive;
  const std::vector<const FileAsset*>& m_entries;
  std::ostream& m_err;
  bool m_sound = true;
};

int verify(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  const std::string& archive = invocation.operands[0];
  ArchiveContents contents = read_archive_operand(invocation);
  if (!contents.signed_qvok) err << "qvok: " << unsigned_archive(archive) << '\n';
  std::vector<const FileAsset*> entries;
  for (const std::unique_ptr<FileAsset>& entry : contents.entries) entries.push_back(entry.get());
  VerifyReceiver receiver(archive, entries, err);
  ReadOptions options;
  options.threads = thread_count_of(invocation);
  read_entries(*contents.file, entries, options, receiver);
  // The index of a file that is no archive at all says nothing worth a second line.
  if (!contents.intact && contents.signed_qvok) {
    err << "qvok: " << index_damage(archive, contents) << '\n';
  }
  if (!contents.signed_qvok || !contents.intact || !receiver.sound()) return 1;
  out << "archive " << quoted(archive)
      << " is sound: " << counted(contents.entries.size(), "entry", "entries") << '\n';
  return 0;
}

constexpr size_t kAnyNumber = SIZE_MAX;
constexpr unsigned kMaxThreads = 1024;

const Command kCommands[] = {
    {"pack", true, true, true, 2, kAnyNumber, "ARCHIVE FILE|FOLDER...", pack},
    {"list", false, false, false, 1, 1, "ARCHIVE", list},
    {"extract", true, false, true, 1, kAnyNumber, "ARCHIVE [NAME...]", extract},
    {"verify", false, false, true, 1, 1, "ARCHIVE", verify},
};

const Command& find_command(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return command;
  }
  throw UsageError("unknown command " + quoted(name));
}

// The value of -j: 0 (one per core) to kMaxThreads, digits only.
unsigned thread_count(const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 4 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoul(text) > kMaxThreads) {
    throw UsageError("option -j needs a number of threads from 0 (one per core) to " +
                     std::to_string(kMaxThreads) + ", not " + quoted(text));
  }
  return static_cast<unsigned>(std::stoul(text));
}

// Options may stand anywhere after the command; "--" makes every later word an operand. A lone
// "-" is an operand: the standard input or output.
Invocation parse_invocation(const Command& command, const std::vector<std::string>& words) {
  Invocation invocation;
  bool options_ended = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (options_ended || word.size() < 2 || word[0] != '-') {
      invocation.operands.push_back(word);
    } else if (word == "--") {
      options_ended = true;
    } else if (word == "-C" && command.takes_directory) {
      if (++i == words.size()) throw UsageError("option -C needs a directory");
      invocation.directory = words[i];
    } else if (word == "--store" && command.is_pack) {
      invocation.store = true;
    } else if (word == "-j" && command.takes_threads) {
      if (++i == words.size()) throw UsageError("option -j needs a number of threads");
      invocation.threads = thread_count(words[i]);
    } else if (word.compare(0, 2, "-j") == 0 && command.takes_threads) {
      invocation.threads = thread_count(word.substr(2));
    } else {
      throw UsageError(std::string(command.name) + ": unknown option " + quoted(word));
    }
  }
  const size_t count = invocation.operands.size();
  if (count < command.min_operands || count > command.max_operands) {
    throw UsageError(std::string(command.name) + " expects " + command.operands);
  }
  return invocation;
}

// Answers the words that stand in place of a command; false for a command.
bool answer_alone(const std::string& word, std::ostream& out) {
  const struct {
    const char* word;
    const char* answer;
  } kAnswers[] = {{"--help", kUsage}, {"-h", kUsage}, {"--version", kVersion}, {"-V", kVersion}};
  for (const auto& row : kAnswers) {
    if (word == row.word) {
      out << row.answer;
      return true;
    }
  }
  return false;
}

}  // namespace

int run_qvok(const std::vector<std::string>& args, const QvokStreams& streams) {
  try {
    if (args.empty()) throw UsageError("no command given");
    if (answer_alone(args[0], streams.out)) return 0;
    const Command& command = find_command(args[0]);
    Invocation invocation = parse_invocation(command, {args.begin() + 1, args.end()});
    invocation.streams = &streams;
    return command.handler(invocation, streams.out, streams.err);
  } catch (const UsageError& error) {
    streams.err << "qvok: " << error.what() << '\n' << kTryHelp;
    return 2;
  } catch (const std::bad_alloc&) {
    streams.err << "qvok: out of memory\n";
    return 1;
  } catch (const std::exception& error) {
    streams.err << "qvok: " << error.what() << '\n';
    return 1;
  }
}
