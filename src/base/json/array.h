// json::Array: a JSON array, with its elements fetched by position.
#pragma once

#include <jansson.h>

#include "base/json/value.h"

namespace json {

// Holds one reference to a jansson node (or none); a node that is not an array behaves as an
// empty array. Copies share the node.
class Array {
 public:
  Array() = default;
  // Takes its own reference; the caller keeps the one it had.
  explicit Array(json_t* json) : m_json(json) {}

  // The node, borrowed: valid while some holder of it lives.
  json_t* json() const { return m_json.get(); }
  unsigned size() const;
  // The element at `index` (from 0); throws std::runtime_error with
  // "json_array_get() returned NULL for offset <index>" when there is none.
  Value value(unsigned int index);

 private:
  Reference m_json;
};

}  // namespace json
