// The launcher's entry point: option handling, the variant's launch, and the failure messages.
#include "interface/console/frontend.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "base/asset_manager.h"
#include "base/base_paths.h"
#include "base/base_string.h"
#include "base/checked_file.h"
#include "base/command_line.h"
#include "base/file_path.h"
#include "base/path_service.h"
#include "base/process.h"
#include "base/string_table.h"
#include "interface/console/error_stream.h"
#include "interface/console/job.h"

namespace {

constexpr unsigned kWrapWidth = 78;
constexpr int kFailureStatus = -1;
constexpr char kVariantPrefix[] = "quorvalin_";

struct ArchAlias {
  const char* value;
  const char* arch;
};

constexpr ArchAlias kArchAliases[] = {
    {"32", "x86_32"},
    {"32bit", "x86_32"},
    {"64", "x86_64"},
    {"64bit", "x86_64"},
};

// Prints the localized text of `key` with the architecture as the user wrote it, then
// `last_line`, which names the program and what is wrong with it. The texts live in the asset
// archive, so this is where a damaged, incomplete or missing archive surfaces: the user then
// reads `plain`, the failure in plain English, and, when the archive could not be read, a line
// saying what is wrong with it (or with the document in it) instead of an uncaught exception.
void print_failure(const std::string& key, const std::string& arch_text, const std::string& plain,
                   const std::string& last_line) {
  ErrorStream standard_error;
  std::string text;
  std::string unreadable;
  try {
    text = StringTable::instance()->get_string(key, arch_text, "", "", "");
  } catch (const AssetLoadError& error) {
    unreadable = error.reason();
  } catch (const std::exception& error) {
    unreadable = *error.what() ? error.what() : "the suite's message texts could not be read.";
  }
  {
    Wrap wrap(standard_error);
    wrap << (text.empty() ? "quorvalin: " + plain : text) << std::endl;
  }
  if (!unreadable.empty()) {
    standard_error << "quorvalin: " << unreadable << '\n';
  }
  standard_error << last_line << '\n';
}

// True when `arch` can name a program beside the launcher. The name is a word of a file name in
// the launcher's folder: one holding "/" would name a file elsewhere ("data/../../bin/sh"), and
// "." and ".." are the words for folders, never an architecture.
bool is_arch_name(const char* arch) {
  return std::strchr(arch, '/') == nullptr && std::strcmp(arch, ".") != 0 &&
         std::strcmp(arch, "..") != 0;
}

// Fixes the launcher's own file for PathService, so that the executable folder and every later
// lookup follow it without asking the system again; false when neither /proc/self/exe nor
// argv[0] tells.
bool locate_launcher(const std::string& argv0) {
  FilePath known = PathService::get(kPathExecutableFile);
  if (known.str().empty()) {
    const char* search_path = std::getenv("PATH");
    if (!executable_file_from_argv0(argv0, search_path != nullptr ? search_path : "", &known)) {
      return false;
    }
  }
  PathService::override(kPathExecutableFile, known);
  return true;
}

// The system's reason for refusing to run `program`. The system refuses whatever is not a
// regular file with EACCES, which would blame the permissions, so a folder is named as such
// ("Is a directory") and any other kind by what it is ("not a regular file (a FIFO)").
std::string refusal_reason(const FilePath& program, int error) {
  struct stat status = {};
  if (error != EACCES || stat(program.str().c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
    return std::strerror(error);
  }
  return S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : not_regular_file(status.st_mode);
}

// Says how the program ended when it did not exit by itself. A program ended by SIGINT ends the
// launcher the same way, so a calling shell or script stops as it would for the program; one
// ended by SIGPIPE gets no line, as shells do.
void report_end_signal(const Process& process, const std::string& arch_text) {
  const int number = process.end_signal();
  if (number == SIGINT) {
    Job::end_by(SIGINT);
  }
  if (number == 0 || number == SIGPIPE || number == SIGINT) {
    return;
  }
  ErrorStream standard_error;
  standard_error << "quorvalin: the program for the architecture \"" << arch_text
                 << "\" was ended by signal " << number << " (" << strsignal(number) << ")"
                 << (process.core_dumped() ? ", core dumped." : ".") << '\n';
}

}  // namespace

const char* determine_arch(const char* value) {
  if (value == nullptr) {
    return "x86_32";
  }
  for (const ArchAlias& alias : kArchAliases) {
    if (std::strcmp(value, alias.value) == 0) {
      return alias.arch;
    }
  }
  return value;
}

Wrap::Wrap(std::ostream& target) : m_buffer(std::ios_base::out), m_target(target) {}

Wrap::~Wrap() { m_target << wrap_string(m_buffer.str(), kWrapWidth); }

int main(int argc, char** argv) {
  // First, so that every signal from now on is the job's and no write of the launcher's can
  // stop or end it.
  Job job;
  // A launcher started with an empty argument vector passes on an empty argv[0].
  const std::string argv0 = argc > 0 ? argv[0] : "";
  CommandLine command_line;
  command_line.append_switch("--argv0", argv0);

  const char* arch_value = nullptr;
  for (int i = 1; i < argc;) {
    if (std::strcmp(argv[i], "--arch") == 0) {
      arch_value = argv[i + 1];
      i += 2;
    } else {
      command_line.append_argument(argv[i]);
      i += 1;
    }
  }

  const char* arch = determine_arch(arch_value);
  const std::string arch_text = arch_value != nullptr ? arch_value : arch;
  if (!locate_launcher(argv0)) {
    ErrorStream standard_error;
    standard_error << "quorvalin: the folder that holds the launcher cannot be found: "
                      "/proc/self/exe cannot be read and \""
                   << argv0 << "\" names no launcher file, so the program "
                   << "for the architecture \"" << arch_text << "\" is not looked for.\n";
    return kFailureStatus;
  }
  // The failure texts are built only on the failure paths, so a successful launch never pays
  // for them.
  const auto arch_missing = [&] {
    return "there is no program for the architecture \"" + arch_text + "\".";
  };
  if (!is_arch_name(arch)) {
    print_failure("error.console.arch", arch_text, arch_missing(),
                  "quorvalin: \"" + arch_text +
                      "\": an architecture's name holds no \"/\" and is not \".\" or \"..\"");
    return kFailureStatus;
  }
  const FilePath variant =
      PathService::get(kPathExecutableDir).append(std::string(kVariantPrefix) + arch);
  if (const int error = stat_error(variant.str()); error != 0) {
    print_failure("error.console.arch", arch_text, arch_missing(),
                  "quorvalin: " + variant.str() + ": " + std::strerror(error));
    return kFailureStatus;
  }

  command_line.set_program(variant);
  Process process;
  const auto not_started = [&] {
    return "the program for the architecture \"" + arch_text + "\" could not be started.";
  };
  if (!job.run(command_line, &process)) {
    print_failure("error.console.launch", arch_text, not_started(),
                  "quorvalin: " + variant.str() + ": no new process could be created");
    return kFailureStatus;
  }
  if (process.exec_error() != 0) {
    print_failure(
        "error.console.launch", arch_text, not_started(),
        "quorvalin: " + variant.str() + ": " + refusal_reason(variant, process.exec_error()));
    return process.exit_code();
  }
  report_end_signal(process, arch_text);
  return process.exit_code();
}
