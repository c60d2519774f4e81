// LanguageDocument: parsing with the JSON wrappers and the checks of each member.
#include "l10n_check/language_document.h"

#include <jansson.h>

#include <algorithm>
#include <stdexcept>

#include "base/json/object.h"
#include "base/string_table.h"

namespace {

// "an array", "a number"...: the kind of a JSON node, for messages.
const char* kind_of(const json_t* node) {
  switch (json_typeof(node)) {
    case JSON_OBJECT:
      return "an object";
    case JSON_ARRAY:
      return "an array";
    case JSON_STRING:
      return "a string";
    case JSON_INTEGER:
    case JSON_REAL:
      return "a number";
    case JSON_TRUE:
    case JSON_FALSE:
      return "a boolean";
    case JSON_NULL:
      return "null";
  }
  // Reached only for a value outside the enumerators, as the switch has no default.
  return "unknown";
}

std::string quoted(const std::string& key) { return "\"" + key + "\""; }

}  // namespace

LanguageDocument::LanguageDocument(const std::string& text) {
  json::Object document;
  try {
    document = json::Object::parse(text);
  } catch (const std::runtime_error& error) {
    m_faults.push_back(std::string("not JSON: ") + error.what());
    // Leaves `m_object` false and the keys empty, so `missing_keys` adds no fault per reference
    // key to this one.
    return;
  }
  if (!json_is_object(document.json())) {
    m_faults.push_back(std::string("the top level is ") + kind_of(document.json()) +
                       ", not an object");
    return;
  }
  // Set before the members are checked: a document with faulty members still has its keys compared
  // with the reference.
  m_object = true;
  m_keys = document.keys();
  for (const std::string& key : m_keys) {
    const json_t* member = document.value(key).json();
    // A key with a wrong value stays in `m_keys`, so {"k": 5} gives one fault for its number and
    // isn't also said to lack "k".
    if (!json_is_string(member)) {
      m_faults.push_back("the value of " + quoted(key) + " is " + kind_of(member) +
                         ", not a string");
      continue;
    }
    // Adds a fault for each placeholder returned, so one text can give several.
    for (const std::string& placeholder :
         StringTable::unfilled_placeholders(json_string_value(member))) {
      m_faults.push_back("the text of " + quoted(key) + " uses " + placeholder +
                         "; only $1 to $4 are filled");
    }
  }
}

std::vector<std::string> LanguageDocument::missing_keys(const LanguageDocument& reference,
                                                        const std::string& reference_name) const {
  std::vector<std::string> faults;
  if (!m_object) return faults;
  for (const std::string& key : reference.keys()) {
    // Looks in one direction only: with reference keys a, b, c and own keys c, a, d, the single
    // fault is for b; the extra d and the different order pass.
    if (std::find(m_keys.begin(), m_keys.end(), key) == m_keys.end()) {
      faults.push_back("lacks the key " + quoted(key) + " that " + reference_name + " has");
    }
  }
  return faults;
}
