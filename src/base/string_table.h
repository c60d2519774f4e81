// StringTable: the process-wide store of localized texts, read from the language documents.
#pragma once

#include <map>
#include <string>
#include <vector>

class Arena;

// Texts by key, loaded from the file assets "l10n/<language>[_<REGION>].json" (each one JSON
// object of key -> string or null). The table has no lock: use it from one thread at a time.
class StringTable {
 public:
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;

  // The one table, built on the first call with the English texts; a throw during that build
  // reaches the caller and the next call builds again. A call made on the building thread while
  // the table is being built (the asset registry reporting a failed load) gets that table as
  // it stands, without building a second one or waiting on itself.
  static StringTable* instance();

  // Loads the first document found of "l10n/<lower language>_<UPPER region>.json",
  // "l10n/<lower language>.json" and, after logging the fallback, "l10n/en.json", merging its
  // texts into the table. ("fr", "ca") tries l10n/fr_CA.json first; ("en", "") l10n/en_.json.
  void set_language(const std::string& language, const std::string& region);
  // Loads the document held by the file asset `path` into the table, replacing the texts of
  // keys already present; false when there is no such asset. Throws std::runtime_error for a
  // document that does not parse or has a member that is neither a string nor null.
  bool load_language(const std::string& path);

  // The text of `key` (absent keys are added with an empty text) with "$1" to "$4" replaced by
  // the values and "$$" by "$"; values are not scanned, a "$" ending the text is dropped and
  // "$" before any other byte stays as written. "$1 and $12", "x" -> "x and x2";
  // "Cost: $$5 $x" -> "Cost: $5 $x".
  std::string get_string(const std::string& key, const std::string& value1,
                         const std::string& value2, const std::string& value3,
                         const std::string& value4);
  // get_string widened with utf8_to_wide.
  std::wstring get_wstring(const std::string& key, const std::string& value1,
                           const std::string& value2, const std::string& value3,
                           const std::string& value4);
  // Zero-terminated copies of get_string / get_wstring owned by `arena`; throw std::bad_alloc
  // when the arena cannot supply the block.
  const char* get_cstr(Arena& arena, const std::string& key, const std::string& value1,
                       const std::string& value2, const std::string& value3,
                       const std::string& value4);
  const wchar_t* get_wcstr(Arena& arena, const std::string& key, const std::string& value1,
                           const std::string& value2, const std::string& value3,
                           const std::string& value4);

  // The placeholders of `text` that get_string leaves as written because no value fills them:
  // each "$" followed by a digit other than 1 to 4, in order of appearance.
  // "$5, $$6, $0 and $1" -> {"$5", "$0"} ("$$6" is a dollar sign and a 6).
  static std::vector<std::string> unfilled_placeholders(const std::string& text);

 private:
  StringTable();
  ~StringTable() = default;

  std::map<std::string, std::string> m_table;
};
