// json::Value: one JSON member or element, converted to a C++ type on request.
#pragma once

#include <jansson.h>

#include <string>

#include "base/json/reference.h"

namespace json {

class Object;
class Array;

// Holds one reference to a jansson node (or none: an empty holder). Copies share the node.
class Value {
 public:
  Value() = default;
  // Takes its own reference; the caller keeps the one it had.
  explicit Value(json_t* json) : m_json(json) {}

  // The node, borrowed: valid while some holder of it lives.
  json_t* json() const { return m_json.get(); }

  // Converts the node, throwing std::runtime_error on any other kind or an empty holder:
  // std::string (string, or null -> "")  "JSON value is not a string"
  // int (integer, low 32 bits)           "JSON value is not an integer"
  // double (real only: 2 fails, 2.0 ok)  "JSON value is not a number"
  // json::Object / json::Array           "JSON value is not an object" / "... an array"
  template <typename T>
  T get();

 private:
  Reference m_json;
};

template <>
std::string Value::get<std::string>();
template <>
int Value::get<int>();
template <>
double Value::get<double>();
template <>
Object Value::get<Object>();
template <>
Array Value::get<Array>();

}  // namespace json
