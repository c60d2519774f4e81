// Job: the launcher standing in for its program's whole job, decided from the process groups,
// the terminal and each signal's sender.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include "base/command_line.h"
#include "base/process.h"

// Runs the program and stands in for it until it ends. Which of two situations holds is read
// once, when the Job is made:
// - The launcher leads its own process group (a job-control shell's job, setsid, a supervisor
//   that made it a group). The program gets a group of its own standing in for the job, and
//   every signal passed on goes to that whole group. The terminal is the program's whenever
//   the launcher's group holds the foreground. A stop of the program is followed (the launcher
//   stops too) while the launcher's group is not orphaned; where it is, the program is
//   continued and keeps the terminal.
// - The launcher is a member of its caller's group (a script, timeout, make, a pipeline). The
//   program stays in that group, which reaches it directly; as it starts the program the
//   launcher moves to a group of its own and passes what reaches it to the program alone. It
//   never takes the terminal, and follows a stop only when its caller's group is a job a shell
//   made (`cat | quorvalin sed` under bash -i).
// Passed on, once per receipt: what any other process sends, and of the system's signals those
// meant for the job (the terminal's keys, resize and hang-up, SIGCONT, the inherited timers'
// SIGALRM, SIGVTALRM and SIGPROF). A launcher that followed a stop continues once its program's
// group is continued or the program ends. As process 1 it also reaps the orphans it is handed.
//
// From construction to the launcher's exit every catchable signal but the launcher's own faults
// is held back (blocked), so the launcher's own writes can neither stop it (SIGTTOU) nor end it
// (SIGPIPE); the program starts with the mask and SIGCHLD action found at construction. One Job
// per process, made before anything else blocks signals.
class Job {
 public:
  Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Starts `command_line` as `process` and returns once the program has ended (`process` then
  // holds how); false when no process could be created.
  bool run(const CommandLine& command_line, Process* process);

  // Ends the launcher by `number`'s default action, as its program ended; returns only when
  // that action does not end a process.
  static void end_by(int number);

 private:
  Job(pid_t launcher, pid_t group);

  enum class State {
    kRunning,
    // The program stopped and the launcher stops with it until its group is continued.
    kFollowing,
    // The program stopped and the launcher goes on: whoever stopped it continues it.
    kLeftStopped,
  };

  bool start(const CommandLine& command_line, Process* process);
  // Moves the launcher out of its caller's group once the program is in it.
  void leave_callers_group() const;
  // The next held-back signal, waiting for one when none is pending.
  siginfo_t next_signal();
  bool is_for_the_job(const siginfo_t& info) const;
  void pass_on(const siginfo_t& info) const;
  void on_program_stopped(int number);
  void on_launcher_continued(const siginfo_t& info);
  bool from_a_watcher(const siginfo_t& info) const;
  // Ends the watcher, if any, and waits for it.
  void retire_watcher();
  // Whether the launcher's group is orphaned: its parent is in another session (or gone), so
  // nothing would see or undo a stop of it.
  bool group_orphaned() const;
  bool follows_stops() const;
  // Stops the launcher by `number`, the program's stop signal, until the program's group is
  // continued or the program ends.
  void follow_stop(int number);
  // Hands the terminal to `to` when `from` holds its foreground.
  void move_terminal(pid_t from, pid_t to) const;
  // Reaps the watcher once it is done, and as process 1 every orphan, never the program.
  void reap_others();

  const bool m_leads_group;
  const bool m_in_a_shells_job;
  const bool m_leads_session;
  const bool m_process_one;
  // The group the launcher was started in.
  const pid_t m_callers_group;
  int m_terminal = -1;
  // The group the program runs in: its own, or the caller's.
  pid_t m_program_group = 0;
  pid_t m_program = 0;
  State m_state = State::kRunning;
  // The helper that stops the launcher and continues it once the program's group is continued
  // or the program ends; 0 when none. The last one gone is remembered, since its SIGCONT may
  // still be held back after it was reaped.
  pid_t m_watcher = 0;
  pid_t m_retired_watcher = 0;
  int m_watcher_go = -1;
  sigset_t m_held;
  // The faults that may have a handler, which the program must not start with.
  sigset_t m_caught;
  sigset_t m_original_mask;
  struct sigaction m_original_child_action;
};
