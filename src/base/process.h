// Process and Pipe: starting a child program, waiting for it, and talking to it through pipes.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include "base/command_line.h"

// Both ends of one pipe: fds[0] reads, fds[1] writes; -1 marks an end no longer held. Both are
// close-on-exec, so no program started later holds them (a child of launch gets its end as
// descriptor 0 or 1, which it keeps). Destruction closes nothing: the owner calls close().
class Pipe {
 public:
  // Throws std::runtime_error("pipe() failed") when no pipe can be made.
  Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Closes `fd` unless it is -1; the fields are left as they are.
  static void close_handle(int fd);
  // Closes each end still held and marks it -1; a second call closes nothing.
  void close();

  // One read() on fds[0] / write() on fds[1], result passed through: bytes moved, 0 at the end
  // of data, -1 on error. No looping over short transfers, no retry after EINTR.
  int read(void* buffer, unsigned size);
  int write(const void* data, unsigned size);

  int fds[2];
};

// How a child is set up between fork and exec, beyond its standard descriptors.
struct LaunchOptions {
  // The child's process group, set before the program runs: -1 keeps the caller's, 0 makes it
  // the leader of a group of its own, a group id joins that group (of the caller's session).
  pid_t process_group = -1;
  // With process_group 0: a terminal whose foreground group becomes the child's before the
  // program runs; -1 for none.
  int foreground_terminal = -1;
  // The child is killed (SIGKILL) when the thread that called launch ends, however it ends: for
  // a caller on its main thread, when the process ends; launched from a worker thread, the
  // child dies with that thread.
  bool end_with_parent = false;
  // The signals that may have a handler of the caller's, which the child puts back to their
  // default action before the program runs so that no handler runs on the caller's memory;
  // null looks at every signal (one sigaction call each).
  const sigset_t* caught_signals = nullptr;
  // The signal mask and SIGCHLD's action the program starts with; null keeps the caller's.
  const sigset_t* signal_mask = nullptr;
  const struct sigaction* child_signal_action = nullptr;
};

// A handle to one child process. It owns nothing: destroying it neither waits for nor ends the
// child.
class Process {
 public:
  enum class State { kRunning, kStopped, kEnded };

  Process() = default;
  // A handle for an existing process id.
  explicit Process(int pid) : m_pid(pid) {}
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts the command line's program with its words as argv[1..] (argv[0] is the program).
  // A program path holding "/" is run as it is, a bare name is looked up in PATH. The child
  // reads stdin_pipe and writes stdout_pipe where given (the parent keeps only the other ends)
  // and inherits every other descriptor. True when a child was created; false when none could
  // be, which is logged as "fork". A program that cannot be run makes the child end with 127,
  // and exec_error() tells why as soon as launch returns, whatever descriptors are free. Until
  // its exec the child runs on the calling thread's stack, below the caller's frame: the thread
  // needs 68 KiB of stack free there, and 8 bytes more per word of the command line.
  bool launch(const CommandLine& command_line, Pipe* stdout_pipe, Pipe* stdin_pipe,
              const LaunchOptions& options = LaunchOptions());

  // Blocks until the child ends and records its exit code, retrying when a signal interrupts.
  // A handle without a child (pid 0 or below) or one already waited for records -1.
  void wait();

  // Looks, without blocking, whether the child has stopped, been continued or ended: kStopped
  // from a stop until the child is seen continued, kEnded once it has ended (recorded as wait()
  // records it), else kRunning.
  State check();

  // The child's exit status 0..255 when it exited normally, -1 otherwise; 0 before wait().
  int exit_code() const { return m_exit_code; }
  // The signal that ended the child, and whether it left a core dump; 0 and false when it
  // exited normally or has not ended.
  int end_signal() const { return m_end_signal; }
  bool core_dumped() const { return m_core_dumped; }
  // The signal that stopped the child, after check() said kStopped.
  int stop_signal() const { return m_stop_signal; }
  // After launch: the errno with which the system refused to run the program (EACCES,
  // ENOEXEC, E2BIG...), 0 when the program ran.
  int exec_error() const { return m_exec_error; }

  // The last child's process id: 0 before launch, -1 when its fork failed.
  int pid() const { return m_pid; }

 private:
  // Records how the child ended from its waitpid status (or -1 when it cannot be waited for).
  void record_end(bool reaped, int status);

  int m_pid = 0;
  int m_exit_code = 0;
  int m_end_signal = 0;
  bool m_core_dumped = false;
  int m_stop_signal = 0;
  bool m_stopped = false;
  int m_exec_error = 0;
};
