// StringTable: language selection, document loading and placeholder filling.
#include "base/string_table.h"

#include <cstring>
#include <limits>
#include <new>

#include "base/arena.h"
#include "base/asset_manager.h"
#include "base/auto_reset.h"
#include "base/base_string.h"
#include "base/json/object.h"
#include "base/logging.h"

namespace {

// The table whose constructor is running on this thread. The asset registry, created by the
// constructor's first document lookup, asks instance() for a text when its archive fails to
// load; entering the function-local static again at that point would deadlock.
thread_local StringTable* s_under_construction = nullptr;

// Walks `text` as get_string reads it: `literal(byte)` for each byte that stands for itself
// ("$$" is one '$'), `marker(byte)` for each "$" and the byte after it that is not "$". A "$"
// ending the text yields nothing.
template <typename Literal, typename Marker>
void walk_placeholders(const std::string& text, Literal literal, Marker marker) {
  for (std::string::size_type i = 0; i < text.size(); ++i) {
    if (text[i] != '$') {
      literal(text[i]);
      continue;
    }
    if (++i == text.size()) break;
    if (text[i] == '$') {
      literal('$');
    } else {
      marker(text[i]);
    }
  }
}

bool is_filled_marker(char marker) { return marker >= '1' && marker <= '4'; }

// Fills the placeholders of `text` as StringTable::get_string documents.
std::string replace_string_placeholders(const std::string& text, const std::string& value1,
                                        const std::string& value2, const std::string& value3,
                                        const std::string& value4) {
  const std::string* const values[] = {&value1, &value2, &value3, &value4};
  std::string result;
  result.reserve(text.size() + value1.size() + value2.size() + value3.size() + value4.size());
  walk_placeholders(
      text, [&](char byte) { result += byte; },
      [&](char marker) {
        if (is_filled_marker(marker)) {
          result += *values[marker - '1'];
        } else {
          result += '$';
          result += marker;
        }
      });
  return result;
}

// A zero-terminated copy of `text` in a block of `arena`.
template <typename Char>
const Char* copy_to_arena(Arena& arena, const std::basic_string<Char>& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(Char);
  if (bytes > std::numeric_limits<unsigned>::max()) throw std::bad_alloc();
  void* block = arena.alloc(static_cast<unsigned>(bytes));
  std::memcpy(block, text.c_str(), bytes);
  return static_cast<const Char*>(block);
}

}  // namespace

std::vector<std::string> StringTable::unfilled_placeholders(const std::string& text) {
  std::vector<std::string> unfilled;
  walk_placeholders(
      text, [](char) {},
      [&](char marker) {
        if (marker >= '0' && marker <= '9' && !is_filled_marker(marker)) {
          unfilled.push_back(std::string("$") + marker);
        }
      });
  return unfilled;
}

StringTable* StringTable::instance() {
  if (s_under_construction) return s_under_construction;
  static StringTable s_table;
  return &s_table;
}

StringTable::StringTable() {
  const AutoReset<StringTable*> under_construction(&s_under_construction, this);
  set_language("en", "");
}

void StringTable::set_language(const std::string& language, const std::string& region) {
  const std::string lower_language = downcase(language);
  if (load_language("l10n/" + lower_language + "_" + upcase(region) + ".json")) return;
  if (load_language("l10n/" + lower_language + ".json")) return;
  LOG(INFO) << "Falling back to English language resources.";
  load_language("l10n/en.json");
}

bool StringTable::load_language(const std::string& path) {
  LOG(INFO) << "Searching for language resources for " << path;
  if (!AssetManager::file_exists(path)) return false;
  LOG(INFO) << "Found language resources for " << path;
  json::Object document = json::Object::parse(AssetManager::find_file(path)->string());
  for (const std::string& key : document.keys()) {
    std::string& text = m_table[key];
    text = document.value(key).get<std::string>();
  }
  return true;
}

std::string StringTable::get_string(const std::string& key, const std::string& value1,
                                    const std::string& value2, const std::string& value3,
                                    const std::string& value4) {
  return replace_string_placeholders(m_table[key], value1, value2, value3, value4);
}

std::wstring StringTable::get_wstring(const std::string& key, const std::string& value1,
                                      const std::string& value2, const std::string& value3,
                                      const std::string& value4) {
  return utf8_to_wide(get_string(key, value1, value2, value3, value4));
}

const char* StringTable::get_cstr(Arena& arena, const std::string& key, const std::string& value1,
                                  const std::string& value2, const std::string& value3,
                                  const std::string& value4) {
  return copy_to_arena(arena, get_string(key, value1, value2, value3, value4));
}

const wchar_t* StringTable::get_wcstr(Arena& arena, const std::string& key,
                                      const std::string& value1, const std::string& value2,
                                      const std::string& value3, const std::string& value4) {
  return copy_to_arena(arena, get_wstring(key, value1, value2, value3, value4));
}
