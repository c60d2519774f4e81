// TerminalLease: the foreground process group of the launcher's controlling terminal.
#include "interface/console/terminal_lease.h"

#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kStandardDescriptors[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};

}  // namespace

TerminalLease::TerminalLease() {
  // tcgetpgrp succeeds only on the caller's own controlling terminal.
  for (const int fd : kStandardDescriptors) {
    if (tcgetpgrp(fd) >= 0) {
      m_terminal = fd;
      return;
    }
  }
}

bool TerminalLease::launcher_in_foreground() const {
  return m_terminal >= 0 && tcgetpgrp(m_terminal) == getpgrp();
}

bool TerminalLease::shared_with_parent() const {
  return launcher_in_foreground() && getpgrp() != getpid();
}

int TerminalLease::lend_at_launch() {
  m_lent = launcher_in_foreground();
  return m_lent ? m_terminal : -1;
}

void TerminalLease::lend(pid_t group) {
  if (!m_lent && launcher_in_foreground() && tcsetpgrp(m_terminal, group) == 0) {
    m_lent = true;
  }
}

void TerminalLease::take_back() {
  if (m_lent) {
    tcsetpgrp(m_terminal, getpgrp());
    m_lent = false;
  }
}
