// SignalRelay: passes termination signals sent to the launcher on to the child it runs.
#pragma once

#include <csignal>

// While it lives, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1 and SIGUSR2 no longer end the
// launcher. One sent by a process (kill, timeout, a job runner) is relayed to the child; one the
// kernel sent (the terminal's Ctrl-C and Ctrl-\ reach the whole foreground group) is not, since
// the child has it already. A process that signals the whole group reaches the child twice.
// Signals that were ignored when the relay was made stay ignored, so the child inherits that.
// A child forked while the relay lives and not yet exec'd takes such a signal's default action.
// One relay at a time per process.
class SignalRelay {
 public:
  SignalRelay();
  ~SignalRelay();
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

  // Relays to `pid` from now on, including a signal that arrived before the child was known.
  // A pid of 0 or below relays nothing.
  void set_child(int pid);

 private:
  static constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};
  static constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

  struct sigaction m_previous[kSignalCount];
  bool m_installed[kSignalCount];
};
