// Checks that an archive entry name is a plain relative "/"-separated path, and shows names in
// messages.
#include "qvok/entry_name.h"

#include "base/base_string.h"

namespace {

struct ComponentFault {
  const char* component;
  const char* fault;
};

// An empty component also covers a trailing "/"; a leading one is reported as absolute first.
const ComponentFault kComponentFaults[] = {
    {"", "has an empty component"},
    {".", "has a \".\" component"},
    {"..", "has a \"..\" component"},
};

std::string component_fault(const std::string& component) {
  for (const ComponentFault& row : kComponentFaults) {
    if (component == row.component) return row.fault;
  }
  return "";
}

}  // namespace

std::string entry_name_fault(const std::string& name) {
  if (name.empty()) return "is empty";
  // File system calls would stop at the NUL and write a different file.
  if (name.find('\0') != std::string::npos) return "holds a NUL byte";
  if (name[0] == '/') return "is absolute";
  std::string::size_type start = 0;
  while (true) {
    const std::string::size_type end = name.find('/', start);
    const std::string fault = component_fault(name.substr(start, end - start));
    if (!fault.empty()) return fault;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

std::string quoted(const std::string& text) { return "\"" + escape_control_bytes(text) + "\""; }
