// SignalRelay: holds back every signal a process can send the launcher, so that the launcher's
// wait loop passes each one on to its child exactly once.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <time.h>

// While it lives, every catchable signal except the faults the kernel raises for the launcher
// itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) is blocked and waited for instead
// of acting on the launcher; so is SIGCHLD, whose disposition is reset to the default so that
// the child can be waited for. No other disposition changes, so a signal ignored at start stays
// ignored by the child, which decides, as it would if sent the signal directly. Destruction
// drops the signals still held back (the relay ends with its child, so they have nowhere to
// go) and restores the mask and SIGCHLD's disposition. One relay per process.
class SignalRelay {
 public:
  // One signal taken from the queue.
  struct Signal {
    int number;
    // True when it should reach the child: sent by a process (kill, sigqueue, tgkill), every
    // SIGCONT, sent by the system for the terminal (SIGINT, SIGQUIT, SIGTSTP, SIGWINCH, and
    // SIGHUP unless the launcher leads its session: the child, in a group of its own, missed
    // those); and not a repeat being merged.
    bool relay;
    siginfo_t info;
  };

  SignalRelay();
  ~SignalRelay();
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

  // The mask and SIGCHLD's action the launcher started with, for the program to start with.
  const sigset_t& original_mask() const { return m_original_mask; }
  const struct sigaction& original_child_action() const { return m_original_child_action; }

  // Waits for the next held-back signal, including one that arrived before it was called. A
  // standard signal repeated by the same sender while the first is still being relayed
  // (within kMergeWindow) is not relayed again, as the system merges a pending one; real-time
  // signals are queued and never merged.
  Signal next();

  // Sends `signal` to `pid` as it was received: a sigqueue value travels with it.
  static void pass_on(const Signal& signal, pid_t pid);

  // True when next() said to relay `number` within the last second.
  bool relayed_recently(int number) const;

  // True for the signals the terminal's keys raise: SIGINT, SIGQUIT and SIGTSTP.
  static bool is_keyboard_signal(int number);

  // True when a SIGCONT is held back, not yet taken by next().
  static bool continue_pending();

  // Lets `number` take its default action on the launcher once, whatever its disposition and
  // mask, merged with a `number` already held back (a stop stops it until SIGCONT, a fatal
  // signal ends it), then puts both back; a stop with a SIGCONT held back does nothing. True when
  // the launcher was stopped and continued: a stop the system discards (in an orphaned process
  // group) returns false. Needs SIGCONT held back by a relay to tell a stop.
  static bool act_by_default(int number);

 private:
  static constexpr long long kMergeWindowNanoseconds = 50'000'000;
  static constexpr long long kRecentNanoseconds = 1'000'000'000;

  // Whether `number` was relayed less than `nanoseconds` before `now`.
  bool relayed_within(int number, const timespec& now, long long nanoseconds) const;
  bool is_merged_repeat(const siginfo_t& info, const timespec& now) const;

  sigset_t m_original_mask;
  sigset_t m_held;
  struct sigaction m_original_child_action;
  // When each signal was last relayed, and who sent it then.
  timespec m_relayed_at[NSIG] = {};
  pid_t m_relayed_from[NSIG] = {};
};
