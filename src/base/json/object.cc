// json::Object: parsing and member access.
#include "base/json/object.h"

#include <stdexcept>

namespace json {

// Parses text into a jansson tree and hands out its members by name. The document holds the root's
// reference, and value wraps a borrowed member in a Value with its own, so the member can outlive
// this object.
Object Object::parse(const std::string& text) {
  json_error_t error;
  json_t* root = json_loads(text.c_str(), 0, &error);
  if (!root) throw std::runtime_error(std::string("json_loads() error: ") + error.text);
  Object document;
  // json_loads returns a new reference, so it is adopted; Reference(root) would add a second one
  // that nothing releases.
  document.m_json = Reference::adopt(root);
  return document;
}

unsigned Object::size() const { return static_cast<unsigned>(json_object_size(json())); }

std::vector<std::string> Object::keys() const {
  std::vector<std::string> names;
  names.reserve(size());
  for (void* it = json_object_iter(json()); it; it = json_object_iter_next(json(), it)) {
    names.emplace_back(json_object_iter_key(it));
  }
  return names;
}

Value Object::value(const std::string& key) {
  json_t* member = json_object_get(json(), key.c_str());
  if (!member) {
    throw std::runtime_error("json_object_get() returned NULL for key '" + key + "'");
  }
  return Value(member);
}

}  // namespace json
