// The qvok command line: the usage, the option parser, and the command it runs.
#include "qvok/qvok_commands.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <new>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "qvok/commands.h"
#include "qvok/entry_name.h"

namespace {

// Turns the words after the program name into one call of a command's handler and its result into
// an exit status. Two tables drive it: kCommands gives each command its operand limits, handler
// and a mask of option bits, and kOptions says how each option is spelled and which Invocation
// field it sets. The parser and the per-command help both read these tables, while the general
// usage text is written out by hand and has to be kept in step with them. Mistakes in the command
// line travel as UsageError up to run_qvok, which alone turns exceptions into messages and
// statuses.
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

using Handler = int (*)(const Invocation& invocation, std::ostream& out, std::ostream& err);

// The options, each one a bit of a command's `options`.
enum OptionBit : unsigned {
  // A new option needs a bit of its own here, a row in kOptions carrying that bit, and the bit in
  // the mask of each command that accepts it.
  kDirectoryOption = 1 << 0,
  kThreadsOption = 1 << 1,
  kForceOption = 1 << 2,
  kDereferenceOption = 1 << 3,
  kVerboseOption = 1 << 4,
  kQuietOption = 1 << 5,
  kStoreOption = 1 << 6,
};

// The operand limits are checked before the handler runs, so a handler may index up to
// min_operands without a check of its own.
struct Command {
  const char* name;
  unsigned options;  // OptionBit
  size_t min_operands;
  size_t max_operands;
  const char* operands;  // as the usage shows them
  const char* summary;   // what `qvok COMMAND --help` says the command does
  Handler handler;
};

// The cores this process may run on.
unsigned available_cores() {
  cpu_set_t cores;
  // The call fails when the kernel's CPU mask is larger than cpu_set_t; work then goes on with one
  // thread instead of stopping.
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&cores), 1));
}

// No count can exceed it, so the upper check in parse_invocation passes for any number of
// operands.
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

// The match is exact, letter case included. The reference points into the static table, so it
// stays valid for the whole run.
const Command& find_command(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return command;
  }
  throw UsageError("unknown command " + quoted(name));
}

// The value of -j: 0 (one per core) to kMaxThreads, digits only.
unsigned thread_count(const std::string& text) {
  // At most four digits keeps std::stoul from overflowing, and the empty check keeps it from
  // throwing its own exception, which would end in status 1 instead of 2. "0008" gives 8, "00008"
  // is refused for its length, and "1025" passes here but fails the limit below.
  const bool digits = !text.empty() && text.size() <= 4 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoul(text) > kMaxThreads) {
    throw UsageError("option -j needs a number of threads from 0 (one per core) to " +
                     std::to_string(kMaxThreads) + ", not " + quoted(text));
  }
  return static_cast<unsigned>(std::stoul(text));
}

// A row sets either `flag` or `take`, and `value` decides which one is used: with a null `value`,
// take_option writes through `flag`; otherwise it calls `take` and needs `missing` for its error.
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

// The short name wins where a row has both; a row without a short name must have a long one, since
// a null pointer cannot be made into a string.
std::string option_word(const Option& option) {
  return option.short_name ? std::string("-") + option.short_name
                           : std::string("--") + option.long_name;
}

// The options of `command` that `matches`, or a usage error naming `word`.
template <typename Matches>
const Option& find_option(const Command& command, const std::string& word, Matches matches) {
  for (const Option& option : kOptions) {
    // An option that another command has is as unknown here as a misspelt one: `list -f` is
    // refused although pack takes -f.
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
  // An empty `attached` means that the option's letter ended its word, so the value is looked for
  // in the next word.
  if (!attached.empty()) return option.take(invocation, attached);
  // `i` is the caller's loop index: moving it on keeps the value from being read again as an
  // operand. The next word is taken whatever it looks like, so "-C --" names a folder "--" and
  // does not end the options.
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
    // The size test takes in the empty word as well as "-", and makes word[1] below safe to read.
    if (options_ended || word.size() < 2 || word[0] != '-') {
      invocation.operands.push_back(word);
    } else if (word == "--") {
      options_ended = true;
    } else if (word == "--help") {
      // Parsing goes on, so an unknown option after --help is still a usage error.
      invocation.help = true;
    } else if (word[1] == '-') {
      const Option& option = find_option(command, word, [&](const Option& candidate) {
        // The whole rest of the word must match, so "--store=x" is unknown. Options with a value
        // are left out, which is why the call below can pass an empty `attached`.
        return candidate.long_name && word.substr(2) == candidate.long_name && !candidate.value;
      });
      take_option(option, "", words, i, invocation);
    } else {
      // For "-qj4", q sets its flag, then j takes the rest, "4", as its value and ends the word.
      // In "-jq" the q is j's value, which thread_count refuses.
      for (size_t at = 1; at < word.size(); ++at) {
        // The error names the single letter at fault: "-fz" given to pack is reported as "-z".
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
  // A request for help needs no operands, so the count is not checked then.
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
  // The options are shown between the archive and the other operands, giving "ARCHIVE [-C DIR] [-j
  // N] [-q] [-v] [NAME...]" for extract. With no space in the operands, find gives npos and the
  // whole text is printed at once.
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
    // The width pads but does not cut, so names of 20 characters or more would run into the help
    // text.
    help << "  " << std::left << std::setw(20) << names << option.help << "\n";
  }
  return help.str();
}

// Answers the words that stand in place of a command; false for a command.
bool answer_alone(const std::string& word, std::ostream& out) {
  // Only the first word is looked at here, so "-h" in that place shows the usage, while after pack
  // it means dereference.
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
    // Resolved before the handler runs, so handlers see at least one thread.
    if (invocation.threads == 0) invocation.threads = available_cores();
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
