// json::Object: a parsed JSON document or object, with its members fetched by name.
#pragma once

#include <jansson.h>

#include <string>
#include <vector>

#include "base/json/value.h"

namespace json {

// Holds one reference to a jansson node of any kind (or none); a node that is not an object
// behaves as an object without members. Copies share the node.
class Object {
 public:
  Object() = default;
  // Takes its own reference; the caller keeps the one it had.
  explicit Object(json_t* json) : m_json(json) {}

  // Parses `text` up to its first zero byte. The top level must be an object or an array
  // (an array yields no members); otherwise throws std::runtime_error with
  // "json_loads() error: " + the parser's message.
  static Object parse(const std::string& text);

  // The node, borrowed: valid while some holder of it lives.
  json_t* json() const { return m_json.get(); }
  unsigned size() const;
  // Member names in the parser's order.
  std::vector<std::string> keys() const;
  // The member named `key`; throws std::runtime_error with
  // "json_object_get() returned NULL for key '<key>'" when there is none.
  Value value(const std::string& key);

 private:
  Reference m_json;
};

}  // namespace json
