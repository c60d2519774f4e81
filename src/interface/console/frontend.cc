// The launcher's entry point: option handling, the variant's launch, and the failure messages.
#include "interface/console/frontend.h"

#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "base/asset_manager.h"
#include "base/base_paths.h"
#include "base/base_string.h"
#include "base/command_line.h"
#include "base/file_path.h"
#include "base/path_service.h"
#include "base/process.h"
#include "base/string_table.h"
#include "interface/console/error_stream.h"
#include "interface/console/signal_relay.h"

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

// Prints the localized text of `key` with the architecture as the user wrote it. The texts live
// in the asset archive, so this is where a damaged, incomplete or missing archive surfaces: the
// user then reads `plain`, the failure in plain English, and, when the archive could not be
// read, what is wrong with it (or with the document in it) as the last line instead of an
// uncaught exception.
void print_failure(const std::string& key, const std::string& arch_text, const std::string& plain) {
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
    standard_error << "quorvalin: " << unreadable << std::endl;
  }
}

// Runs the variant with the relay in place only while the child lives, so the launcher itself
// can still be interrupted while it prints a message. The child's exit code; none when no
// child could be created.
std::optional<int> run_variant(const CommandLine& command_line) {
  SignalRelay relay;
  Process process;
  if (!process.launch(command_line, nullptr, nullptr)) {
    return std::nullopt;
  }
  relay.set_child(process.pid());
  process.wait();
  return process.exit_code();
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
  CommandLine command_line;
  // A launcher started with an empty argument vector passes on an empty argv[0].
  command_line.append_switch("--argv0", std::string(argc > 0 ? argv[0] : ""));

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
  const FilePath variant =
      PathService::get(kPathExecutableDir).append(std::string(kVariantPrefix) + arch);
  if (!variant.exists()) {
    print_failure(
        "error.console.arch", arch_text,
        "there is no program for the architecture \"" + arch_text + "\" at " + variant.str() + ".");
    return kFailureStatus;
  }

  command_line.set_program(variant);
  const std::optional<int> status = run_variant(command_line);
  if (!status) {
    print_failure("error.console.launch", arch_text,
                  "the program for the architecture \"" + arch_text + "\" at " + variant.str() +
                      " could not be started: no new process could be created.");
    return kFailureStatus;
  }
  return *status;
}
