// json::Array: element access.
#include "base/json/array.h"

#include <stdexcept>
#include <string>

namespace json {

// Fetches elements through jansson, turning a null result into an exception and giving the
// borrowed element a reference of its own in the returned Value.
unsigned Array::size() const { return static_cast<unsigned>(json_array_size(json())); }

Value Array::value(unsigned int index) {
  json_t* element = json_array_get(json(), index);
  if (!element) {
    throw std::runtime_error("json_array_get() returned NULL for offset " + std::to_string(index));
  }
  return Value(element);
}

}  // namespace json
