// SignalRelay: the blocked signal set, its wait, and the merging of repeated standard signals.
#include "interface/console/signal_relay.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace {

template <std::size_t kCount>
bool is_one_of(const int (&numbers)[kCount], int number) {
  return std::find(std::begin(numbers), std::end(numbers), number) != std::end(numbers);
}

// The signals the terminal's keys raise for its foreground group.
constexpr int kKeyboardSignals[] = {SIGINT, SIGQUIT, SIGTSTP};

// The stop signals; generating one discards a pending SIGCONT.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP};

// Raised by the kernel for a fault of the launcher itself: held back, they would hide a crash.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

bool is_relayable(int number) {
  return number != SIGKILL && number != SIGSTOP && number != SIGCHLD && !is_one_of(kFaults, number);
}

bool sent_by_a_process(const siginfo_t& info) {
  return info.si_code == SI_USER || info.si_code == SI_QUEUE || info.si_code == SI_TKILL;
}

// The program, in a group of its own, misses the terminal's signals that reach the launcher's
// group: keys and resizes before it has taken the terminal over, or when it could not, and the
// hang-up the system sends a stopped group that lost its shell. A session leader also gets the
// hang-up of its terminal, which the program then has from the system itself.
bool sent_by_the_terminal(const siginfo_t& info) {
  if (info.si_code != SI_KERNEL) {
    return false;
  }
  const int number = info.si_signo;
  return is_one_of(kKeyboardSignals, number) || number == SIGWINCH ||
         (number == SIGHUP && getsid(0) != getpid());
}

long long nanoseconds_between(const timespec& earlier, const timespec& later) {
  return static_cast<long long>(later.tv_sec - earlier.tv_sec) * 1'000'000'000LL +
         (later.tv_nsec - earlier.tv_nsec);
}

}  // namespace

SignalRelay::SignalRelay() {
  sigemptyset(&m_held);
  sigaddset(&m_held, SIGCHLD);
  for (int number = 1; number < NSIG; ++number) {
    // sigaddset refuses the numbers the C library keeps for itself.
    if (is_relayable(number)) {
      sigaddset(&m_held, number);
    }
  }
  struct sigaction child_default = {};
  child_default.sa_handler = SIG_DFL;
  sigemptyset(&child_default.sa_mask);
  sigaction(SIGCHLD, &child_default, &m_original_child_action);
  sigprocmask(SIG_BLOCK, &m_held, &m_original_mask);
}

SignalRelay::~SignalRelay() {
  // Sent to a program that has ended, they would have done nothing either.
  const timespec no_wait = {};
  while (sigtimedwait(&m_held, nullptr, &no_wait) > 0) {
  }
  sigaction(SIGCHLD, &m_original_child_action, nullptr);
  sigprocmask(SIG_SETMASK, &m_original_mask, nullptr);
}

SignalRelay::Signal SignalRelay::next() {
  Signal signal = {};
  do {
    signal.number = sigwaitinfo(&m_held, &signal.info);
  } while (signal.number < 0 && errno == EINTR);
  if (signal.number == SIGCHLD || signal.number < 0) {
    signal.relay = false;
    return signal;
  }
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  signal.relay = (sent_by_a_process(signal.info) || sent_by_the_terminal(signal.info) ||
                  signal.number == SIGCONT) &&
                 !is_merged_repeat(signal.info, now);
  if (signal.relay) {
    m_relayed_at[signal.number] = now;
    m_relayed_from[signal.number] = signal.info.si_pid;
  }
  return signal;
}

bool SignalRelay::relayed_within(int number, const timespec& now, long long nanoseconds) const {
  const timespec& relayed = m_relayed_at[number];
  const bool ever = relayed.tv_sec != 0 || relayed.tv_nsec != 0;
  return ever && nanoseconds_between(relayed, now) < nanoseconds;
}

bool SignalRelay::relayed_recently(int number) const {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return relayed_within(number, now, kRecentNanoseconds);
}

bool SignalRelay::is_keyboard_signal(int number) { return is_one_of(kKeyboardSignals, number); }

bool SignalRelay::continue_pending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGCONT) == 1;
}

bool SignalRelay::is_merged_repeat(const siginfo_t& info, const timespec& now) const {
  const int number = info.si_signo;
  return number < SIGRTMIN && info.si_pid == m_relayed_from[number] &&
         relayed_within(number, now, kMergeWindowNanoseconds);
}

void SignalRelay::pass_on(const Signal& signal, pid_t pid) {
  if (signal.info.si_code == SI_QUEUE) {
    sigqueue(pid, signal.number, signal.info.si_value);
  } else {
    kill(pid, signal.number);
  }
}

bool SignalRelay::act_by_default(int number) {
  struct sigaction default_action = {};
  struct sigaction previous = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(number, &default_action, &previous);

  // Raised while still blocked, it merges with one already held back, so it acts once.
  sigset_t only;
  sigset_t previous_mask;
  sigemptyset(&only);
  sigaddset(&only, number);
  sigprocmask(SIG_BLOCK, &only, &previous_mask);
  // A stop would discard a SIGCONT already held back, and nobody would continue the launcher:
  // looked at last, right before the stop, to leave that window as narrow as it can be.
  const bool stop_is_moot = is_one_of(kStopSignals, number) && continue_pending();
  if (!stop_is_moot) {
    raise(number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
  }
  sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  sigaction(number, &previous, nullptr);

  // Being continued queues a SIGCONT, held back here for next().
  return continue_pending();
}
