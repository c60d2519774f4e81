// Job: the situations, the held-back signals, the program's stops and the watcher that undoes
// the launcher's own.
#include "interface/console/job.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// pidfd_open through the system call itself: the C library's wrapper needs glibc 2.36, and some
// of its headers declare it without C linkage. The number is the same on every architecture.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
int open_process_descriptor(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

template <std::size_t kCount>
bool is_one_of(const int (&numbers)[kCount], int number) {
  return std::find(std::begin(numbers), std::end(numbers), number) != std::end(numbers);
}

// Raised by the kernel for a fault of the launcher itself: held back, they would hide a crash.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// The launcher installs no handler of its own; a sanitizer's runtime does, for the faults.
constexpr bool kRuntimeCatchesFaults = QUORVALIN_SANITIZED;

// What the system itself sends the launcher that is meant for the job: the terminal's keys,
// resize and hang-up, a continue, and the timers the launcher inherited across exec for its
// program. The rest (SIGPIPE and SIGXFSZ of its own writes, SIGXCPU of its own time) is the
// launcher's own.
constexpr int kSystemSignalsForTheJob[] = {SIGINT,  SIGQUIT, SIGTSTP,   SIGWINCH, SIGHUP,
                                           SIGCONT, SIGALRM, SIGVTALRM, SIGPROF};

constexpr int kStandardDescriptors[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};

// The controlling terminal among the standard descriptors, -1 when none is one: tcgetpgrp
// succeeds only on the caller's own controlling terminal.
int controlling_terminal() {
  for (const int fd : kStandardDescriptors) {
    if (tcgetpgrp(fd) >= 0) {
      return fd;
    }
  }
  return -1;
}

// How the watcher sees the program end: through a process descriptor, or where the system
// refuses those (Linux before 5.3, an older seccomp profile), by reading the program's /proc
// stat file again every kEndPollInterval. Opened by the launcher, whose child the program is,
// and inherited by the watcher; neither open when both are refused.
struct EndWatch {
  int process = -1;
  int stat = -1;
};

constexpr timespec kEndPollInterval = {0, 10'000'000};

EndWatch open_end_watch(pid_t program) {
  EndWatch watch;
  watch.process = open_process_descriptor(program);
  if (watch.process < 0) {
    char path[32];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(program));
    watch.stat = open(path, O_RDONLY | O_CLOEXEC);
  }
  return watch;
}

void close_end_watch(const EndWatch& watch) {
  Pipe::close_handle(watch.process);
  Pipe::close_handle(watch.stat);
}

// Whether the stat file of a process that cannot be reaped meanwhile shows it ended: a zombie
// ('Z', 'X'), or no longer there.
bool ended_by_stat(int stat) {
  char text[512];
  const ssize_t length = pread(stat, text, sizeof(text) - 1, 0);
  if (length <= 0) {
    return true;
  }
  text[length] = '\0';
  const char* end_of_name = std::strrchr(text, ')');
  return end_of_name == nullptr || end_of_name[1] == '\0' || end_of_name[2] == 'Z' ||
         end_of_name[2] == 'X';
}

void on_watcher_continued(int) {}

// The watcher, in a process of its own that has joined the program's group: once told to go
// (a byte on `channel`), it sends `stop`, the signal that stopped the program, to the
// launcher's group (the launcher, and in a job of the launcher's own what else runs in it,
// `tee` of `quorvalin | tee log`) and says so (a byte back). Then it waits until the program's
// group is continued (its SIGCONT is held back, so one that came after the join is pending and
// interrupts the wait at once), the program ends, or the launcher is back (`channel` closed),
// and continues what it stopped: a continue that comes before the stop took effect discards
// it, so the launcher never stays stopped. It dies with the launcher.
[[noreturn]] void watch(pid_t launcher, int stop, const EndWatch& end, int channel) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != launcher) {
    _exit(0);
  }
  struct sigaction wake = {};
  wake.sa_handler = on_watcher_continued;
  sigemptyset(&wake.sa_mask);
  sigaction(SIGCONT, &wake, nullptr);
  sigset_t continue_unblocked;
  sigprocmask(SIG_SETMASK, nullptr, &continue_unblocked);
  sigdelset(&continue_unblocked, SIGCONT);
  char byte;
  if (read(channel, &byte, 1) != 1) {
    _exit(0);
  }
  kill(-launcher, stop);
  if (write(channel, "", 1) != 1) {
    _exit(0);
  }
  pollfd events[] = {{channel, POLLIN, 0}, {end.process, POLLIN, 0}};
  const timespec* interval = end.process < 0 ? &kEndPollInterval : nullptr;
  // Interrupted only by SIGCONT, the one signal let through.
  while (ppoll(events, std::size(events), interval, &continue_unblocked) == 0 &&
         !ended_by_stat(end.stat)) {
  }
  kill(-launcher, SIGCONT);
  _exit(0);
}

// Lets a pending `number`, held back so far, take its default action (a stop) at once, and
// holds it back again in the same call: a later one is passed on as every other.
void take_pending(int number) {
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  sigdelset(&mask, number);
  const timespec now = {0, 0};
  ppoll(nullptr, 0, &now, &mask);
}

}  // namespace

Job::Job() : Job(getpid(), getpgrp()) {}

Job::Job(pid_t launcher, pid_t group)
    : m_leads_group(group == launcher),
      m_in_a_shells_job(!m_leads_group && getpgid(getppid()) != group),
      // A session's leader leads its group too.
      m_leads_session(m_leads_group && getsid(0) == launcher),
      m_process_one(launcher == 1),
      m_callers_group(group),
      // Only a launcher that leads its group ever hands the terminal on or asks about it.
      m_terminal(m_leads_group ? controlling_terminal() : -1) {
  // sigfillset leaves out the numbers the C library keeps for itself.
  sigfillset(&m_held);
  sigemptyset(&m_caught);
  for (const int number : kFaults) {
    sigdelset(&m_held, number);
    if (kRuntimeCatchesFaults) {
      sigaddset(&m_caught, number);
    }
  }
  sigdelset(&m_held, SIGKILL);
  sigdelset(&m_held, SIGSTOP);
  struct sigaction child_default = {};
  child_default.sa_handler = SIG_DFL;
  sigemptyset(&child_default.sa_mask);
  sigaction(SIGCHLD, &child_default, &m_original_child_action);
  sigprocmask(SIG_BLOCK, &m_held, &m_original_mask);
}

void Job::end_by(int number) {
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(number, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);
}

bool Job::run(const CommandLine& command_line, Process* process) {
  if (!start(command_line, process)) {
    return false;
  }
  for (;;) {
    reap_others();
    switch (process->check()) {
      case Process::State::kEnded:
        if (m_leads_group) {
          move_terminal(m_program_group, getpgrp());
        }
        Pipe::close_handle(m_watcher_go);
        return true;
      case Process::State::kStopped:
        if (m_state == State::kRunning) {
          on_program_stopped(process->stop_signal());
        }
        break;
      case Process::State::kRunning:
        if (m_state == State::kLeftStopped) {
          m_state = State::kRunning;
        }
        if (m_state == State::kRunning && m_leads_group) {
          move_terminal(getpgrp(), m_program_group);
        }
        break;
    }
    const siginfo_t info = next_signal();
    if (info.si_signo == SIGCONT) {
      on_launcher_continued(info);
    }
    if (is_for_the_job(info)) {
      pass_on(info);
    }
  }
}

bool Job::start(const CommandLine& command_line, Process* process) {
  LaunchOptions options;
  options.end_with_parent = true;
  options.caught_signals = &m_caught;
  options.signal_mask = &m_original_mask;
  // A default action found needs no putting back: the launcher's is the default too.
  options.child_signal_action =
      m_original_child_action.sa_handler == SIG_DFL ? nullptr : &m_original_child_action;
  if (m_leads_group) {
    options.process_group = 0;
    options.foreground_terminal =
        m_terminal >= 0 && tcgetpgrp(m_terminal) == getpgrp() ? m_terminal : -1;
  }
  if (!process->launch(command_line, nullptr, nullptr, options)) {
    return false;
  }
  m_program = process->pid();
  m_program_group = m_leads_group ? m_program : m_callers_group;
  if (!m_leads_group) {
    leave_callers_group();
  }
  return true;
}

void Job::leave_callers_group() const {
  // The program was born in the caller's group, so the group holds one of the two at every
  // moment: a signal sent to it until here reaches the launcher (and is passed on), the
  // program, or both. A launcher that a shell counts among its job's processes takes a group
  // of its own in the session, from which its stops are followed as the job's. Anywhere else
  // it takes a session of its own: the program's parent is then outside the caller's session,
  // as the caller's own parent may be, so a caller's group that was orphaned (a session
  // leader's shell under ssh -t) stays orphaned and the system still discards a terminal stop
  // of it, and one that was not stays so.
  if (m_in_a_shells_job) {
    setpgid(0, 0);
  } else {
    setsid();
  }
}

siginfo_t Job::next_signal() {
  siginfo_t info = {};
  while (sigwaitinfo(&m_held, &info) < 0) {
  }
  return info;
}

bool Job::is_for_the_job(const siginfo_t& info) const {
  if (info.si_signo == SIGCHLD) {
    return false;
  }
  switch (info.si_code) {
    case SI_USER:
    case SI_QUEUE:
    case SI_TKILL:
      // The launcher's own (SIGPIPE of its writes is sent as by itself) and the watcher's
      // continue are not.
      return info.si_pid != getpid() && !from_a_watcher(info);
    case SI_KERNEL:
      return is_one_of(kSystemSignalsForTheJob, info.si_signo);
    default:
      return false;
  }
}

void Job::pass_on(const siginfo_t& info) const {
  // The system hangs up on a session's leader alone, and on the terminal's foreground group
  // once the leader has ended (here, after the program): the program stands in for the
  // leader. A value can only be queued to one process: the program.
  const bool hang_up = info.si_code == SI_KERNEL &&
                       (info.si_signo == SIGHUP || info.si_signo == SIGCONT) && m_leads_session;
  if (info.si_code == SI_QUEUE) {
    sigqueue(m_program, info.si_signo, info.si_value);
  } else {
    kill(m_leads_group && !hang_up ? -m_program_group : m_program, info.si_signo);
  }
}

void Job::on_program_stopped(int number) {
  const bool launcher_in_foreground = m_terminal >= 0 && tcgetpgrp(m_terminal) == getpgrp();
  if (m_leads_group && (number == SIGTTIN || number == SIGTTOU) && launcher_in_foreground) {
    // The shell gave the job the terminal (fg of a job still running): hand it on.
    move_terminal(getpgrp(), m_program_group);
    kill(-m_program_group, SIGCONT);
  } else if (m_leads_group && group_orphaned()) {
    // The system would discard the stop of a program in an orphaned group; nobody would
    // continue it.
    kill(-m_program_group, SIGCONT);
  } else if (follows_stops()) {
    if (m_leads_group) {
      move_terminal(m_program_group, getpgrp());
    }
    follow_stop(number);
  } else {
    m_state = State::kLeftStopped;
  }
}

void Job::on_launcher_continued(const siginfo_t& info) {
  // A watcher ended earlier may have continued the launcher before it was ended: that says
  // nothing about the stop followed now.
  const bool stale = info.si_pid != 0 && info.si_pid == m_retired_watcher;
  if (m_state != State::kFollowing || stale) {
    return;
  }
  m_state = State::kRunning;
  // Continued by another (fg, bg, kill -CONT), the launcher needs its watcher no more: ended
  // before it is told, it can neither stop the launcher again nor continue it late.
  if (info.si_pid != m_watcher) {
    retire_watcher();
  }
  Pipe::close_handle(m_watcher_go);
  m_watcher_go = -1;
  // Before the program runs again, so that it finds the terminal its own.
  if (m_leads_group) {
    move_terminal(getpgrp(), m_program_group);
  }
}

bool Job::from_a_watcher(const siginfo_t& info) const {
  return info.si_pid != 0 && (info.si_pid == m_watcher || info.si_pid == m_retired_watcher);
}

void Job::retire_watcher() {
  if (m_watcher != 0) {
    kill(m_watcher, SIGKILL);
    waitpid(m_watcher, nullptr, 0);
    m_retired_watcher = m_watcher;
    m_watcher = 0;
  }
}

bool Job::group_orphaned() const {
  const pid_t parent = getppid();
  return parent == 0 || getsid(parent) != getsid(0);
}

bool Job::follows_stops() const {
  return (m_leads_group || m_in_a_shells_job) && !group_orphaned();
}

void Job::follow_stop(int number) {
  retire_watcher();
  const EndWatch end = open_end_watch(m_program);
  int channel[2];
  if ((end.process < 0 && end.stat < 0) ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
    // Nothing would tell the watcher that the program ended: the launcher goes on.
    close_end_watch(end);
    m_state = State::kLeftStopped;
    return;
  }
  const pid_t launcher = getpid();
  const pid_t watcher = fork();
  if (watcher == 0) {
    close(channel[1]);
    setpgid(0, m_program_group);
    watch(launcher, number, end, channel[0]);
  }
  close_end_watch(end);
  close(channel[0]);
  if (watcher < 0) {
    close(channel[1]);
    m_state = State::kLeftStopped;
    return;
  }
  // Both sides join the group, so it holds the watcher whichever runs first.
  setpgid(watcher, m_program_group);
  m_watcher = watcher;
  // A continue or an end that came before the watcher joined would never reach it: looked at
  // without taking the report, which the wait loop takes.
  siginfo_t report = {};
  const bool changed = waitid(P_PID, static_cast<id_t>(m_program), &report,
                              WEXITED | WCONTINUED | WNOHANG | WNOWAIT) == 0 &&
                       report.si_pid == m_program;
  if (changed || write(channel[1], "", 1) != 1) {
    close(channel[1]);
    m_state = State::kLeftStopped;
    return;
  }
  m_watcher_go = channel[1];
  m_state = State::kFollowing;
  // Once the watcher has sent the stop: SIGSTOP stops the launcher wherever it is, the others
  // are held back until taken here.
  char sent;
  while (read(channel[1], &sent, 1) < 0 && errno == EINTR) {
  }
  take_pending(number);
}

void Job::move_terminal(pid_t from, pid_t to) const {
  if (m_terminal >= 0 && tcgetpgrp(m_terminal) == from) {
    tcsetpgrp(m_terminal, to);
  }
}

void Job::reap_others() {
  if (m_watcher != 0 && m_state != State::kFollowing &&
      waitpid(m_watcher, nullptr, WNOHANG) == m_watcher) {
    m_retired_watcher = m_watcher;
    m_watcher = 0;
  }
  while (m_process_one) {
    siginfo_t orphan = {};
    if (waitid(P_ALL, 0, &orphan, WEXITED | WNOHANG | WNOWAIT) != 0 || orphan.si_pid == 0 ||
        orphan.si_pid == m_program || orphan.si_pid == m_watcher) {
      return;
    }
    waitpid(orphan.si_pid, nullptr, WNOHANG);
  }
}
