// Fuzz target: wrap_string against a reference that takes the wrapping steps one by one.
// Input: the width byte (0xff standing for the largest width), then the text.
#include <climits>
#include <cstdint>
#include <string>

#include "base/base_string.h"
#include "fuzz_check.h"
#include "support/wrap_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned int width = data[0] == 0xff ? UINT_MAX : data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  require_equal(wrap_string(text, width), wrap_reference(text, width), "wrapped text");
  return 0;
}
