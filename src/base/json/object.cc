// json::Object: parsing, reference keeping and member access.
#include "base/json/object.h"

#include <stdexcept>

namespace json {

Object::Object() : m_json(nullptr) {}

Object::Object(json_t* json) : m_json(json_incref(json)) {}

Object::Object(const Object& other) : m_json(json_incref(other.m_json)) {}

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    json_decref(m_json);
    m_json = json_incref(other.m_json);
  }
  return *this;
}

Object::~Object() { json_decref(m_json); }

Object Object::parse(const std::string& text) {
  json_error_t error;
  json_t* root = json_loads(text.c_str(), 0, &error);
  if (!root) throw std::runtime_error(std::string("json_loads() error: ") + error.text);
  Object document;
  document.m_json = root;  // adopts the reference the parser hands back
  return document;
}

unsigned Object::size() const { return static_cast<unsigned>(json_object_size(m_json)); }

std::vector<std::string> Object::keys() const {
  std::vector<std::string> names;
  names.reserve(size());
  for (void* it = json_object_iter(m_json); it; it = json_object_iter_next(m_json, it)) {
    names.emplace_back(json_object_iter_key(it));
  }
  return names;
}

Value Object::value(const std::string& key) {
  json_t* member = json_object_get(m_json, key.c_str());
  if (!member) {
    throw std::runtime_error("json_object_get() returned NULL for key '" + key + "'");
  }
  return Value(member);
}

}  // namespace json
