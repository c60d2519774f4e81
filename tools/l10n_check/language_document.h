// LanguageDocument: one language document as the build checks it, with what is wrong in it.
#pragma once

#include <string>
#include <vector>

// A language document (one JSON object of key to text, read as the string table reads it),
// checked for what makes a shipped document wrong. Each fault is one line of text.
class LanguageDocument {
 public:
  // Parses `text` and records its faults: text that is not JSON
  // ("not JSON: json_loads() error: ..."), a top level that is not an object
  // ("the top level is an array, not an object"), a member that is not a string, null included
  // (`the value of "k" is null, not a string`), and a placeholder that no value fills
  // (`the text of "k" uses $5; only $1 to $4 are filled`).
  explicit LanguageDocument(const std::string& text);

  const std::vector<std::string>& faults() const { return m_faults; }
  // Member names in document order; empty when the text is not a JSON object.
  const std::vector<std::string>& keys() const { return m_keys; }
  // One fault per key of `reference` that this document lacks, in the reference's order:
  // `lacks the key "k" that en.json has` for `reference_name` "en.json". None for a document
  // that is not a JSON object: its one fault says so.
  std::vector<std::string> missing_keys(const LanguageDocument& reference,
                                        const std::string& reference_name) const;

 private:
  std::vector<std::string> m_faults;
  std::vector<std::string> m_keys;
  bool m_object = false;
};
