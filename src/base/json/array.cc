// json::Array: reference keeping and element access.
#include "base/json/array.h"

#include <stdexcept>
#include <string>

namespace json {

Array::Array() : m_json(nullptr) {}

Array::Array(json_t* json) : m_json(json_incref(json)) {}

Array::Array(const Array& other) : m_json(json_incref(other.m_json)) {}

Array& Array::operator=(const Array& other) {
  if (this != &other) {
    json_decref(m_json);
    m_json = json_incref(other.m_json);
  }
  return *this;
}

Array::~Array() { json_decref(m_json); }

unsigned Array::size() const { return static_cast<unsigned>(json_array_size(m_json)); }

Value Array::value(unsigned int index) {
  json_t* element = json_array_get(m_json, index);
  if (!element) {
    throw std::runtime_error("json_array_get() returned NULL for offset " +
                             std::to_string(index));
  }
  return Value(element);
}

}  // namespace json
