// TerminalLease: lends the launcher's terminal to the child's process group and takes it back,
// as a job-control shell does for its jobs.
#pragma once

#include <sys/types.h>

// Works on the controlling terminal found among the standard descriptors, and only while the
// launcher's own group is in its foreground: a launcher in the background, without a terminal
// or holding one that is not its session's leaves the terminal alone. Needs SIGTTOU blocked
// or ignored (SignalRelay does that), since the launcher takes the terminal back from the
// background.
class TerminalLease {
 public:
  TerminalLease();
  TerminalLease(const TerminalLease&) = delete;
  TerminalLease& operator=(const TerminalLease&) = delete;

  // True when the launcher is in the terminal's foreground without leading its process
  // group: a program without job control (a script, `timeout`) started it, and the terminal's
  // signals are meant for that whole group, the caller included.
  bool shared_with_parent() const;
  // The terminal for a child about to be launched to take over, -1 when the launcher is not
  // in the foreground; counts as lent from now on.
  int lend_at_launch();
  // Gives the terminal to `group` when the launcher is in the foreground again (after `fg`).
  void lend(pid_t group);
  // Takes the terminal back for the launcher's group when it is lent.
  void take_back();

 private:
  bool launcher_in_foreground() const;

  int m_terminal = -1;
  bool m_lent = false;
};
