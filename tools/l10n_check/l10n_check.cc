// The language-document check: the folder's documents, read, checked and reported.
#include "l10n_check/l10n_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "l10n_check/language_document.h"

namespace {

namespace fs = std::filesystem;

// Compared with whole file names, so "EN.json" doesn't count as the reference; the key faults also
// quote it.
const char kReferenceName[] = "en.json";

// The bytes of the file at `path`, or nothing (with the system's reason in `reason`).
std::optional<std::string> read_document(const fs::path& path, std::string& reason) {
  // Binary mode keeps the bytes as they are on disk, with no newline translation before parsing.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  if (file) bytes << file.rdbuf();
  // Tests `file`, not `bytes`: inserting an empty file's buffer sets the fail bit on `bytes`
  // alone, so an empty file comes back as an empty text and not as a read failure.
  if (!file || file.bad()) {
    reason = std::strerror(errno);
    return std::nullopt;
  }
  return bytes.str();
}

// The language documents of `folder` by name; throws fs::filesystem_error when it cannot be
// listed.
std::vector<fs::path> documents_in(const fs::path& folder) {
  std::vector<fs::path> documents;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    // The extension match is exact, so "de.JSON" is passed over, and so is a folder named
    // "old.json".
    if (entry.path().extension() == ".json" && !entry.is_directory()) {
      documents.push_back(entry.path());
    }
  }
  // Directory iteration has no specified order; sorting makes the fault lines come out in the same
  // order on each run.
  std::sort(documents.begin(), documents.end());
  return documents;
}

// Writes the faults of one document and tells whether there were any.
bool report(std::ostream& err, const fs::path& path, const std::vector<std::string>& faults) {
  for (const std::string& fault : faults)
    err << "l10n_check: " << path.string() << ": " << fault << "\n";
  return !faults.empty();
}

}  // namespace

int run_l10n_check(const std::vector<std::string>& args, std::ostream& err) {
  if (args.size() != 1) {
    err << "Usage: l10n_check FOLDER (checks the language documents FOLDER/*.json)\n";
    return 2;
  }
  const fs::path folder = args[0];
  std::vector<fs::path> paths;
  try {
    paths = documents_in(folder);
  } catch (const fs::filesystem_error& error) {
    err << "l10n_check: " << folder.string() << ": cannot list: " << error.code().message() << "\n";
    return 1;
  }

  bool faulty = false;
  std::vector<std::pair<fs::path, LanguageDocument>> documents;
  for (const fs::path& path : paths) {
    std::string reason;
    const std::optional<std::string> text = read_document(path, reason);
    if (!text) {
      // `report` stands left of `||` so that it runs, and writes its lines, even when an earlier
      // document has already set `faulty`.
      faulty = report(err, path, {"cannot read: " + reason}) || faulty;
      continue;
    }
    // A text that fails to parse is kept too, with its faults and no keys; only unreadable files
    // stay out of `documents`.
    documents.emplace_back(path, LanguageDocument(*text));
    faulty = report(err, path, documents.back().second.faults()) || faulty;
  }

  const auto reference = std::find_if(documents.begin(), documents.end(), [](const auto& document) {
    return document.first.filename() == kReferenceName;
  });
  if (reference == documents.end()) {
    // The reference can be absent from `documents` though the folder has it, when it couldn't be
    // read. That fault is already written, so "missing" is reported only if the listing lacks the
    // name too. Either way no keys are compared.
    const bool listed = std::any_of(paths.begin(), paths.end(), [](const fs::path& path) {
      return path.filename() == kReferenceName;
    });
    if (!listed) {
      report(err, folder / kReferenceName, {"missing; the other documents must have its keys"});
    }
    return 1;
  }
  // This needs a second pass, since "de.json" sorts before "en.json" and is parsed before the
  // reference keys are known. The reference is compared with itself as well, which yields no
  // fault. If it isn't a JSON object it has no keys, so no document lacks one, and the result is 1
  // from its own fault.
  for (const auto& document : documents) {
    faulty = report(err, document.first,
                    document.second.missing_keys(reference->second, kReferenceName)) ||
             faulty;
  }
  return faulty ? 1 : 0;
}
