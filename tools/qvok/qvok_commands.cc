// The qvok command line: packs, lists, extracts and verifies asset archives.
#include "qvok/qvok_commands.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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
#include "qvok/entry_name.h"
#include "qvok/entry_reader.h"
#include "qvok/extract_target.h"
#include "qvok/file_io.h"
#include "qvok/interrupt_cleanup.h"
#include "qvok/pack_inputs.h"
#include "qvok/path_error.h"
#include "qvok/progress_line.h"

namespace {

const char kUsage[] =
    "usage: qvok pack ARCHIVE [-C DIR] [-j N] [-f] [-h] [-q] [-v] [--store] FILE|FOLDER...\n"
    "       qvok list ARCHIVE\n"
    "       qvok extract ARCHIVE [-C DIR] [-j N] [-q] [-v] [NAME...]\n"
    "       qvok verify ARCHIVE [-j N] [-q]\n"
    "       qvok --help | --version | COMMAND --help\n"
    "\n"
    "  pack     store each FILE under its path relative to DIR (default: the current\n"
    "           directory), and every regular file below each FOLDER, in name order;\n"
    "           each entry is compressed with bzip2 when that makes it smaller\n"
    "  list     show each entry's stored size, content size, raw or bzip2, and name\n"
    "  extract  write every entry, or the named ones (letter case ignored), under DIR\n"
    "  verify   check that every entry can be read, decompresses to its size and\n"
    "           matches its checksum\n"
    "  extract and verify decode N entries at once (default: one per available core)\n"
    "\n"
    "An ARCHIVE of \"-\" is the standard output for pack and the standard input for the\n"
    "other commands. 'qvok COMMAND --help' shows the command's options.\n";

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
  bool force = false;
  bool dereference = false;
  bool verbose = false;
  bool quiet = false;
  bool help = false;
  unsigned threads = 0;                  // 0: one per available core
  const QvokStreams* streams = nullptr;  // for the standard input and the terminals
};

using Handler = int (*)(const Invocation& invocation, std::ostream& out, std::ostream& err);

// The options, each one a bit of a command's `options`.
enum OptionBit : unsigned {
  kDirectoryOption = 1 << 0,
  kThreadsOption = 1 << 1,
  kForceOption = 1 << 2,
  kDereferenceOption = 1 << 3,
  kVerboseOption = 1 << 4,
  kQuietOption = 1 << 5,
  kStoreOption = 1 << 6,
};

struct Command {
  const char* name;
  unsigned options;  // OptionBit
  size_t min_operands;
  size_t max_operands;
  const char* operands;  // as the usage shows them
  const char* summary;   // what `qvok COMMAND --help` says the command does
  Handler handler;
};

std::string counted(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Throws, naming the archive, when `name` cannot stand in an archive or be written under a
// directory.
void check_entry_name(const std::string& archive, const std::string& name) {
  const std::string fault = entry_name_fault(name);
  if (!fault.empty()) {
    throw PathError(archive, "entry " + quoted(name) + " " + fault + "; nothing was extracted");
  }
}

// The line for a walk that stopped early, at a cut index or at stored bytes out of reach, with
// the launcher's words for what is wrong and where: every entry before the damage was read.
std::string index_damage(const std::string& archive, const ArchiveContents& contents) {
  return escape_control_bytes(archive) + ": damaged: " + contents.damage;
}

// The line for an entry that could not be read whole, or "" for a sound one.
std::string entry_problem(const std::string& archive, const FileAsset& entry,
                          const EntryResult& result) {
  const std::string where = escape_control_bytes(archive) + ": entry " + quoted(entry.name());
  switch (result.kind) {
    case EntryResult::kSound:
      return std::string();
    case EntryResult::kDamaged:
      return where + " is damaged: " + result.detail;
    case EntryResult::kOutOfMemory:
      return where + " could not be decoded: out of memory";
    case EntryResult::kUnreadable:
      return escape_control_bytes(archive) + ": cannot be read: " + result.detail;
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
      throw PathError("-", "cannot write to the standard output");
    }
  }

 private:
  std::ostream& m_out;
};

// Where -v lists names: the standard output, unless the archive goes there.
std::ostream& listing(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  return invocation.operands[0] == "-" ? err : out;
}

uint64_t total_size(const std::vector<ArchiveSource>& sources) {
  uint64_t total = 0;
  for (const ArchiveSource& source : sources) total += source.expected_size;
  return total;
}

// Status 1 when something inside a folder was skipped, as tar does with what it cannot store;
// the archive holds all the rest.
int pack(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  const std::string& archive = invocation.operands[0];
  const bool to_stdout = archive == "-";
  if (to_stdout && invocation.streams->out_is_terminal) {
    throw PathError("-", "refusing to write an archive to a terminal");
  }
  std::unique_ptr<OutputFile> file =
      to_stdout ? nullptr : std::make_unique<OutputFile>(archive, invocation.force);
  PackWalk walk;
  walk.dereference = invocation.dereference;
  walk.left_out =
      file ? file->identities()
           : std::vector<FileIdentity>{regular_file_identity(invocation.streams->out_descriptor)};
  bool skipped = false;
  walk.warn = [&](const std::string& warning) {
    skipped = true;
    if (!invocation.quiet) err << "qvok: " << warning << '\n';
  };
  const std::vector<ArchiveSource> sources = pack_sources(
      invocation.directory, {invocation.operands.begin() + 1, invocation.operands.end()}, walk);
  if (invocation.verbose) {
    for (const ArchiveSource& source : sources) {
      listing(invocation, out, err) << escape_control_bytes(source.name) << '\n';
    }
  }
  StreamOutput stream(out);
  PackOptions options;
  options.compression =
      invocation.store ? ArchiveCompression::kStore : ArchiveCompression::kWhenSmaller;
  options.threads = thread_count_of(invocation);
  {
    std::unique_ptr<ProgressLine> line;
    if (invocation.streams->err_is_terminal && !invocation.quiet) {
      line = std::make_unique<ProgressLine>(err, total_size(sources));
      options.on_progress = [&line](const PackProgress& progress) {
        line->update(progress.bytes_done);
      };
    }
    write_archive(sources, options, file ? static_cast<ArchiveOutput&>(*file) : stream);
  }
  if (file) file->commit();
  return skipped ? 1 : 0;
}

// The archive that list, verify and extract read: "-" is the standard input, and a FIFO or
// device (/dev/stdin on a pipe) is read first, since the reader seeks. A regular file is
// looked at first so that a failure names it as every other message names a path. The file
// read stays open with the contents, so the memory file may go.
ArchiveContents read_archive_operand(const Invocation& invocation) {
  const std::string& archive = invocation.operands[0];
  if (archive == "-") return read_archive(MemoryFile(invocation.streams->in, archive).path());
  struct stat status;
  if (::stat(archive.c_str(), &status) != 0) throw PathError(archive, error_text(errno));
  if (S_ISDIR(status.st_mode)) throw PathError(archive, not_regular_file(status.st_mode));
  if (S_ISREG(status.st_mode)) {
    WalkFailure failure;
    if (!open_regular_file(AT_FDCWD, archive, Links::kFollow, &status, &failure).valid()) {
      throw PathError(archive, failure.reason);
    }
    return read_archive(archive);
  }
  std::ifstream source(archive, std::ios::binary);
  if (!source) throw PathError(archive, error_text(errno));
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
    if (!entry) throw PathError(name, "not found in " + escape_control_bytes(archive));
    if (seen.insert(entry).second) chosen.push_back(entry);
  }
  return chosen;
}

// Takes each chosen entry's content into its file below the target's directory, put in place
// whole (ExtractTarget). Stops at the first entry that cannot be read whole, whose file is not
// written; the files before it are whole.
class ExtractReceiver : public EntryReceiver {
 public:
  ExtractReceiver(const std::string& archive, const ExtractTarget& target,
                  const std::vector<const FileAsset*>& chosen, std::ostream* listing)
      : m_archive(archive), m_target(target), m_chosen(chosen), m_listing(listing) {}

  ContentSink& begin(size_t index) override {
    m_files[index] = std::make_unique<Sink>(m_target.open(m_chosen[index]->name()));
    return *m_files[index];
  }

  bool end(size_t index, const EntryResult& result) override {
    const std::unique_ptr<Sink> file = std::move(m_files[index]);
    m_files.erase(index);
    const std::string problem = entry_problem(m_archive, *m_chosen[index], result);
    if (!problem.empty()) {
      const std::string done = index == 0 ? "nothing was extracted"
                               : index == 1
                                   ? "the entry before it was extracted"
                                   : std::to_string(index) + " entries before it were extracted";
      throw std::runtime_error(problem + "; " + done);
    }
    file->file->commit();
    if (m_listing) *m_listing << escape_control_bytes(m_chosen[index]->name()) << '\n';
    return true;
  }

 private:
  // A destination file as the reader's sink.
  struct Sink : ContentSink {
    explicit Sink(std::unique_ptr<DestinationFile> opened) : file(std::move(opened)) {}
    void write(const char* data, size_t size) override { file->write(data, size); }
    std::unique_ptr<DestinationFile> file;
  };

  const std::string& m_archive;
  const ExtractTarget& m_target;
  const std::vector<const FileAsset*>& m_chosen;
  std::ostream* m_listing;
  std::map<size_t, std::unique_ptr<Sink>> m_files;  // begun and not yet ended
};

// Every chosen entry's name and destination is checked before the first file is written; each
// file is written whole or not at all.
int extract(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  const std::string& archive = invocation.operands[0];
  const std::string nothing = "; nothing was extracted";
  ArchiveContents contents = read_archive_operand(invocation);
  if (!contents.signed_qvok) throw std::runtime_error(unsigned_archive(archive));
  if (!contents.intact) throw std::runtime_error(index_damage(archive, contents) + nothing);
  const EntryLookup lookup(contents);
  const std::vector<std::string> names(invocation.operands.begin() + 1, invocation.operands.end());
  const std::vector<FileAsset*> chosen =
      names.empty() ? lookup.reachable() : named_entries(lookup, names, archive);
  if (names.empty() && !invocation.quiet) {
    for (const FileAsset* entry : lookup.hidden()) {
      err << "qvok: " << escape_control_bytes(archive) << ": entry " << quoted(entry->name())
          << " skipped: an earlier entry has the same name (letter case aside)\n";
    }
  }
  std::vector<std::string> chosen_names;
  for (const FileAsset* entry : chosen) {
    check_entry_name(archive, entry->name());
    chosen_names.push_back(entry->name());
  }
  if (chosen.empty()) return 0;
  const ExtractTarget target(invocation.directory, chosen_names);
  const std::vector<const FileAsset*> entries(chosen.begin(), chosen.end());
  ExtractReceiver receiver(archive, target, entries, invocation.verbose ? &out : nullptr);
  ReadOptions options;
  options.threads = thread_count_of(invocation);
  // Each begun entry holds a registered temporary file and two descriptors.
  options.max_begun = TemporaryRegistration::kMaxTemporaries;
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
  options.keep_content = false;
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
constexpr unsigned kPackOptions = kDirectoryOption | kThreadsOption | kForceOption |
                                  kDereferenceOption | kVerboseOption | kQuietOption | kStoreOption;

const Command kCommands[] = {
    {"pack", kPackOptions, 2, kAnyNumber, "ARCHIVE FILE|FOLDER...",
     "Stores each FILE under its path relative to DIR, and every regular file below each\n"
     "FOLDER, in name order, each entry compressed with bzip2 when that makes it smaller.\n"
     "A symbolic link inside a FOLDER is skipped with a warning (status 1 at the end).\n",
     pack},
    {"list", 0, 1, 1, "ARCHIVE",
     "Shows each entry's stored size, content size, raw or bzip2, and name.\n", list},
    {"extract", kDirectoryOption | kThreadsOption | kVerboseOption | kQuietOption, 1, kAnyNumber,
     "ARCHIVE [NAME...]",
     "Writes every entry, or the named ones (letter case ignored), under DIR; every\n"
     "destination is checked before the first is written, and each file is put in place\n"
     "whole.\n",
     extract},
    {"verify", kThreadsOption | kQuietOption, 1, 1, "ARCHIVE",
     "Checks that every entry can be read, decompresses to its size and matches its\n"
     "checksum.\n",
     verify},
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

struct Option {
  char short_name;        // 0: none
  const char* long_name;  // without "--"; null: none
  unsigned bit;
  const char* value;                              // the value's name in the usage; null: a flag
  bool Invocation::*flag;                         // what a flag sets
  void (*take)(Invocation&, const std::string&);  // what a value sets
  const char* missing;                            // the mistake when the value is missing
  const char* help;
};

const Option kOptions[] = {
    {'C', nullptr, kDirectoryOption, "DIR", nullptr,
     [](Invocation& invocation, const std::string& value) { invocation.directory = value; },
     "option -C needs a directory", "names are relative to DIR (default: the current one)"},
    {'j', nullptr, kThreadsOption, "N", nullptr,
     [](Invocation& invocation, const std::string& value) {
       invocation.threads = thread_count(value);
     },
     "option -j needs a number of threads", "N threads at once (default 0: one per core)"},
    {'f', "force", kForceOption, nullptr, &Invocation::force, nullptr, nullptr,
     "replace an ARCHIVE that is not a qvok archive"},
    {'h', "dereference", kDereferenceOption, nullptr, &Invocation::dereference, nullptr, nullptr,
     "follow symbolic links inside folders"},
    {'q', "quiet", kQuietOption, nullptr, &Invocation::quiet, nullptr, nullptr,
     "show no warnings and no progress"},
    {'v', "verbose", kVerboseOption, nullptr, &Invocation::verbose, nullptr, nullptr,
     "list each entry's name"},
    {0, "store", kStoreOption, nullptr, &Invocation::store, nullptr, nullptr,
     "keep every entry raw"},
};

std::string option_word(const Option& option) {
  return option.short_name ? std::string("-") + option.short_name
                           : std::string("--") + option.long_name;
}

// The options of `command` that `matches`, or a usage error naming `word`.
template <typename Matches>
const Option& find_option(const Command& command, const std::string& word, Matches matches) {
  for (const Option& option : kOptions) {
    if ((command.options & option.bit) && matches(option)) return option;
  }
  throw UsageError(std::string(command.name) + ": unknown option " + quoted(word));
}

// Sets what `option` stands for; a value comes from `attached` ("-CDIR") or else the next word.
void take_option(const Option& option, const std::string& attached,
                 const std::vector<std::string>& words, size_t& i, Invocation& invocation) {
  if (!option.value) {
    invocation.*option.flag = true;
    return;
  }
  if (!attached.empty()) return option.take(invocation, attached);
  if (++i == words.size()) throw UsageError(option.missing);
  option.take(invocation, words[i]);
}

// Short options may be bundled ("-fv", "-qj4"); options may stand anywhere after the command;
// "--" makes every later word an operand. A lone "-" is an operand: the standard input or
// output.
Invocation parse_invocation(const Command& command, const std::vector<std::string>& words) {
  Invocation invocation;
  bool options_ended = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (options_ended || word.size() < 2 || word[0] != '-') {
      invocation.operands.push_back(word);
    } else if (word == "--") {
      options_ended = true;
    } else if (word == "--help") {
      invocation.help = true;
    } else if (word[1] == '-') {
      const Option& option = find_option(command, word, [&](const Option& candidate) {
        return candidate.long_name && word.substr(2) == candidate.long_name && !candidate.value;
      });
      take_option(option, "", words, i, invocation);
    } else {
      for (size_t at = 1; at < word.size(); ++at) {
        const std::string shown = std::string("-") + word[at];
        const Option& option = find_option(command, shown, [&](const Option& candidate) {
          return candidate.short_name == word[at];
        });
        take_option(option, option.value ? word.substr(at + 1) : "", words, i, invocation);
        if (option.value) break;
      }
    }
  }
  const size_t count = invocation.operands.size();
  if (!invocation.help && (count < command.min_operands || count > command.max_operands)) {
    throw UsageError(std::string(command.name) + " expects " + command.operands);
  }
  return invocation;
}

// What `qvok COMMAND --help` shows.
std::string command_help(const Command& command) {
  std::ostringstream help;
  help << "usage: qvok " << command.name << " ";
  const std::string operands = command.operands;
  const std::string::size_type archive_end = operands.find(' ');
  help << operands.substr(0, archive_end);
  for (const Option& option : kOptions) {
    if (!(command.options & option.bit)) continue;
    help << " [" << option_word(option) << (option.value ? std::string(" ") + option.value : "")
         << "]";
  }
  if (archive_end != std::string::npos) help << operands.substr(archive_end);
  help << "\n\n" << command.summary;
  if (command.options) help << "\n";
  for (const Option& option : kOptions) {
    if (!(command.options & option.bit)) continue;
    std::string names = option_word(option);
    if (option.value) names += " " + std::string(option.value);
    if (option.short_name && option.long_name) names += ", --" + std::string(option.long_name);
    help << "  " << std::left << std::setw(20) << names << option.help << "\n";
  }
  return help.str();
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
    if (invocation.help) {
      streams.out << command_help(command);
      return 0;
    }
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
