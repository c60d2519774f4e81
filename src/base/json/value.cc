// json::Value: the typed conversions.
#include "base/json/value.h"

#include <cstdint>
#include <stdexcept>

#include "base/json/array.h"
#include "base/json/object.h"

namespace json {

namespace {

// Checks the node's kind before each conversion and throws through require when it does not fit.
// The jansson tests are false for a null node, so an empty holder throws too, before its value is
// read.
void require(bool accepted, const char* message) {
  if (!accepted) throw std::runtime_error(message);
}

}  // namespace

template <>
std::string Value::get<std::string>() {
  require(json_is_string(json()) || json_is_null(json()), "JSON value is not a string");
  return json_is_null(json()) ? std::string() : std::string(json_string_value(json()));
}

template <>
int Value::get<int>() {
  require(json_is_integer(json()), "JSON value is not an integer");
  // Keeps the low 32 bits instead of clamping: 4294967297 gives 1 and 4294967295 gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(json_integer_value(json())));
}

template <>
double Value::get<double>() {
  require(json_is_real(json()), "JSON value is not a number");
  return json_real_value(json());
}

template <>
Object Value::get<Object>() {
  require(json_is_object(json()), "JSON value is not an object");
  return Object(json());
}

template <>
Array Value::get<Array>() {
  require(json_is_array(json()), "JSON value is not an array");
  return Array(json());
}

}  // namespace json
