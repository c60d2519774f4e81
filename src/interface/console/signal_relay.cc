// SignalRelay: handlers that forward the launcher's termination signals to its child.
#include "interface/console/signal_relay.h"

#include <sys/types.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t s_launcher_pid = 0;
volatile sig_atomic_t s_child_pid = 0;
volatile sig_atomic_t s_pending_signal = 0;

bool sent_by_a_process(const siginfo_t* info) {
  return info->si_code == SI_USER || info->si_code == SI_QUEUE;
}

void relay_signal(int signal_number, siginfo_t* info, void*) {
  if (getpid() != s_launcher_pid) {
    // A child between fork and exec still runs this handler: behave as it will after exec.
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
    return;
  }
  if (!sent_by_a_process(info)) {
    return;
  }
  if (s_child_pid > 0) {
    kill(s_child_pid, signal_number);
  } else {
    s_pending_signal = signal_number;
  }
}

}  // namespace

SignalRelay::SignalRelay() {
  s_launcher_pid = getpid();
  s_child_pid = 0;
  s_pending_signal = 0;

  struct sigaction relay = {};
  relay.sa_sigaction = relay_signal;
  relay.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&relay.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) {
    sigaction(kSignals[i], nullptr, &m_previous[i]);
    m_installed[i] = m_previous[i].sa_handler != SIG_IGN;
    if (m_installed[i]) {
      sigaction(kSignals[i], &relay, nullptr);
    }
  }
}

SignalRelay::~SignalRelay() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (m_installed[i]) {
      sigaction(kSignals[i], &m_previous[i], nullptr);
    }
  }
  s_child_pid = 0;
}

void SignalRelay::set_child(int pid) {
  // With the signals blocked no handler runs between publishing the child and taking the
  // pending signal, so a signal is relayed exactly once, by whichever side sees it.
  sigset_t relayed;
  sigset_t previous;
  sigemptyset(&relayed);
  for (int signal_number : kSignals) {
    sigaddset(&relayed, signal_number);
  }
  sigprocmask(SIG_BLOCK, &relayed, &previous);
  s_child_pid = pid;
  const int pending = s_pending_signal;
  s_pending_signal = 0;
  sigprocmask(SIG_SETMASK, &previous, nullptr);

  if (pending != 0 && pid > 0) {
    kill(pid, pending);
  }
}
