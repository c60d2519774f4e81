// The placeholder rule of StringTable::get_string spelled out as a table of two-byte forms.
#pragma once

#include <map>
#include <string>

// Each "$$", "$1" ... "$4" of `text` becomes its replacement, a "$" that ends the text
// becomes nothing, and every other byte stays: ("$1 $$ $x$", {"a"}) -> "a $ $x".
inline std::string fill_placeholders_reference(const std::string& text,
                                               const std::string (&values)[4]) {
  const std::map<std::string, std::string> forms = {
      {"$$", "$"}, {"$1", values[0]}, {"$2", values[1]}, {"$3", values[2]}, {"$4", values[3]}};
  std::string result;
  for (size_t at = 0; at < text.size();) {
    const auto form = forms.find(text.substr(at, 2));
    if (form != forms.end()) {
      result += form->second;
      at += 2;
    } else {
      if (text.compare(at, std::string::npos, "$") != 0) result += text[at];
      ++at;
    }
  }
  return result;
}
