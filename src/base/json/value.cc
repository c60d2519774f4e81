// json::Value: reference keeping and the typed conversions.
#include "base/json/value.h"

#include <cstdint>
#include <stdexcept>

#include "base/json/array.h"
#include "base/json/object.h"

namespace json {

namespace {

void require(bool accepted, const char* message) {
  if (!accepted) throw std::runtime_error(message);
}

}  // namespace

Value::Value() : m_json(nullptr) {}

Value::Value(json_t* json) : m_json(json_incref(json)) {}

Value::Value(const Value& other) : m_json(json_incref(other.m_json)) {}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    json_decref(m_json);
    m_json = json_incref(other.m_json);
  }
  return *this;
}

Value::~Value() { json_decref(m_json); }

template <>
std::string Value::get<std::string>() {
  require(json_is_string(m_json) || json_is_null(m_json), "JSON value is not a string");
  return json_is_null(m_json) ? std::string() : std::string(json_string_value(m_json));
}

template <>
int Value::get<int>() {
  require(json_is_integer(m_json), "JSON value is not an integer");
  return static_cast<int32_t>(static_cast<uint32_t>(json_integer_value(m_json)));
}

template <>
double Value::get<double>() {
  require(json_is_real(m_json), "JSON value is not a number");
  return json_real_value(m_json);
}

template <>
Object Value::get<Object>() {
  require(json_is_object(m_json), "JSON value is not an object");
  return Object(m_json);
}

template <>
Array Value::get<Array>() {
  require(json_is_array(m_json), "JSON value is not an array");
  return Array(m_json);
}

}  // namespace json
