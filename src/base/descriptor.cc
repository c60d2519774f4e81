// An owning holder of one open file descriptor.
#include "base/descriptor.h"

#include <unistd.h>

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    close();
    m_fd = other.release();
  }
  return *this;
}

Descriptor::~Descriptor() { close(); }

int Descriptor::release() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

bool Descriptor::close() {
  const int fd = release();
  return fd < 0 || ::close(fd) == 0;
}
