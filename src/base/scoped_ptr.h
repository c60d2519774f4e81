// scoped_array: sole owner of an array made with new[], released with delete[].
#pragma once

#include <cassert>
#include <cstddef>

// Owns `array` and deletes it with delete[] when the holder ends. Element access asserts that an
// array is held and that the index is not negative; it does not know the array's length.
template <typename T>
class scoped_array {
 public:
  explicit scoped_array(T* array = nullptr) : array_(array) {}
  ~scoped_array() { delete[] array_; }
  scoped_array(const scoped_array&) = delete;
  scoped_array& operator=(const scoped_array&) = delete;

  T& operator[](std::ptrdiff_t i) const {
    assert(array_ != nullptr);
    assert(i >= 0);
    return array_[i];
  }

  T* get() const { return array_; }

 private:
  T* array_;
};
