// AutoReset: a variable holds a value for the life of a scope and gets its old value back after.
#pragma once

// Restores the variable however the scope ends, thrown out of or not. The variable must outlive
// the AutoReset.
template <typename T>
class AutoReset {
 public:
  AutoReset(T* variable, T value) : m_variable(variable), m_saved(*variable) { *variable = value; }
  ~AutoReset() { *m_variable = m_saved; }
  AutoReset(const AutoReset&) = delete;
  AutoReset& operator=(const AutoReset&) = delete;

 private:
  T* m_variable;
  T m_saved;
};
