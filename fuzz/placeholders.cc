// Fuzz target: a template and four values through StringTable::get_string, compared with the
// placeholder table. Input: template, then up to four values, each part ended by a zero byte
// (the last value takes the rest); templates that are not valid UTF-8 are skipped, since no
// language document can hold them.
#include <jansson.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/string_table.h"
#include "fuzz_check.h"
#include "placeholder_reference.h"
#include "string_table_harness.h"

namespace {

const char kKey[] = "fuzz.template";

// The text before the next zero byte of `input` from `*at`; `*at` moves past that byte.
std::string next_part(const std::string& input, size_t* at) {
  const size_t end = std::min(input.find('\0', *at), input.size());
  const std::string part = input.substr(*at, end - *at);
  *at = std::min(end + 1, input.size());
  return part;
}

// A language document {kKey: text}; "" when `text` is not valid UTF-8.
std::string document_of(const std::string& text) {
  json_t* value = json_stringn(text.data(), text.size());
  if (!value) return std::string();
  json_t* document = json_object();
  json_object_set_new(document, kKey, value);
  char* dumped = json_dumps(document, 0);
  const std::string result(dumped);
  std::free(dumped);
  json_decref(document);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  const std::string text = next_part(input, &at);
  std::string values[4];
  for (int i = 0; i < 3; ++i) values[i] = next_part(input, &at);
  values[3] = input.substr(at);
  const std::string document = document_of(text);
  if (document.empty()) return 0;
  StringTable* table = StringTable::instance();
  require(table->load_language(register_document(document)), "the template's document loads");
  require_equal(table->get_string(kKey, values[0], values[1], values[2], values[3]),
                fill_placeholders_reference(text, values), "filled template");
  return 0;
}
