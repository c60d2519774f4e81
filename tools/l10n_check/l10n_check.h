// The language-document check that the build runs before it packs the asset archive.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// `l10n_check FOLDER`: checks every FOLDER/*.json as LanguageDocument does, and each against
// the keys of FOLDER/en.json. Writes one line `l10n_check: PATH: FAULT` to `err` per fault
// (`l10n_check: data/l10n/de.json: lacks the key "k" that en.json has`) and returns 0 when
// every document is sound, 1 after any fault (an unreadable document, or no en.json, included),
// 2 with a usage line for a command line that names no single folder.
int run_l10n_check(const std::vector<std::string>& args, std::ostream& err);
