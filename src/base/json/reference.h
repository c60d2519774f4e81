// json::Reference: one counted reference to a jansson node, the member every JSON holder keeps.
#pragma once

#include <jansson.h>

namespace json {

// Takes a reference when made from a node or copied and releases it when destroyed or
// overwritten; a null node is an empty reference. Copies share the node.
class Reference {
 public:
  Reference() = default;
  // Takes its own reference; the caller keeps the one it had.
  explicit Reference(json_t* node) : m_node(json_incref(node)) {}
  Reference(const Reference& other) : m_node(json_incref(other.m_node)) {}
  Reference& operator=(const Reference& other) {
    if (this != &other) {
      json_decref(m_node);
      m_node = json_incref(other.m_node);
    }
    return *this;
  }
  ~Reference() { json_decref(m_node); }

  // Takes over the reference the caller holds (the one a parser hands back) without adding one.
  static Reference adopt(json_t* node) {
    Reference reference;
    reference.m_node = node;
    return reference;
  }

  json_t* get() const { return m_node; }

 private:
  json_t* m_node = nullptr;
};

}  // namespace json
