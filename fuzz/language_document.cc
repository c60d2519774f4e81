// Fuzz target: any bytes as a language document through StringTable::load_language. Loading
// must throw std::runtime_error exactly when jansson rejects the document or a member is
// neither a string nor null, and every member read before that must have its text.
#include <jansson.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/string_table.h"
#include "fuzz_check.h"
#include "placeholder_reference.h"
#include "string_table_harness.h"

namespace {

// Values that make every placeholder of a text visible in the looked-up result.
const std::string kValues[4] = {"<one>", "<two>", "<three>", "<four>"};

struct ExpectedLoad {
  std::vector<std::pair<std::string, std::string>> texts;  // key, text; in member order
  bool throws = false;
};

// The outcome of loading `document`, read with jansson directly: a document ends at its first
// zero byte, its members are taken in jansson's order, a non-string member stops the load, and
// a top level that is not an object (an array) holds no texts.
ExpectedLoad reference_load(const std::string& document) {
  ExpectedLoad load;
  json_error_t error;
  json_t* root = json_loads(document.c_str(), 0, &error);
  load.throws = root == nullptr;
  for (void* it = json_object_iter(root); it; it = json_object_iter_next(root, it)) {
    json_t* member = json_object_iter_value(it);
    if (!json_is_string(member) && !json_is_null(member)) {
      load.throws = true;
      break;
    }
    load.texts.emplace_back(json_object_iter_key(it),
                            json_is_null(member) ? "" : json_string_value(member));
  }
  json_decref(root);
  return load;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string document(reinterpret_cast<const char*>(data), size);
  const std::string name = register_document(document);
  const ExpectedLoad expected = reference_load(document);
  StringTable* table = StringTable::instance();
  bool threw = false;
  try {
    require(table->load_language(name), "a registered document is found");
  } catch (const std::runtime_error&) {
    threw = true;
  }
  require(threw == expected.throws, "loading throws exactly for a rejected document");
  for (const auto& [key, text] : expected.texts) {
    require_equal(table->get_string(key, kValues[0], kValues[1], kValues[2], kValues[3]),
                  fill_placeholders_reference(text, kValues), "text of a loaded key");
  }
  return 0;
}
