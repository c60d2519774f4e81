// An owning holder of one open file descriptor.
#pragma once

// Owns one open descriptor, closed when the holder ends; -1 holds none.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : m_fd(fd) {}
  Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  // Gives the descriptor up without closing it.
  int release();
  // Closes now, so that a failed close (a delayed write error) can be reported: false then,
  // with errno set. The holder holds none afterwards either way.
  bool close();

 private:
  int m_fd = -1;
};
