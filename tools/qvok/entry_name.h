// Checks that an archive entry name is a plain relative "/"-separated path, and shows names in
// messages.
#pragma once

#include <string>

// Why `name` cannot be an entry name, or "" when it can. A name must be relative, use "/"
// between components and hold no empty, "." or ".." component and no NUL byte; a backslash is
// an ordinary byte. "l10n/en.json" -> "", "a//b" -> "has an empty component",
// "/etc/passwd" -> "is absolute".
std::string entry_name_fault(const std::string& name);

// `text` with its control bytes escaped (escape_control_bytes) in double quotes:
// "a.txt" -> "\"a.txt\"".
std::string quoted(const std::string& text);
