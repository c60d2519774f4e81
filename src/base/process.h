// Process and Pipe: starting a child program, waiting for it, and talking to it through pipes.
#pragma once

#include "base/command_line.h"

// Both ends of one pipe(): fds[0] reads, fds[1] writes; -1 marks an end no longer held.
// Destruction closes nothing: the owner calls close().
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

// A handle to one child process. It owns nothing: destroying it neither waits for nor ends
// the child.
class Process {
 public:
  Process() = default;
  // A handle for an existing process id.
  explicit Process(int pid) : m_pid(pid) {}

  // Starts the command line's program with its words as argv[1..] (argv[0] is the program).
  // A program path holding "/" is run as it is, a bare name is looked up in PATH. The child
  // reads stdin_pipe and writes stdout_pipe where given (the parent keeps only the other ends)
  // and inherits every other descriptor. True when a child was created; false when fork
  // failed, which is logged. A program that cannot be run makes the child end with 127.
  bool launch(const CommandLine& command_line, Pipe* stdout_pipe, Pipe* stdin_pipe);

  // Blocks until the child ends and records its exit code, retrying when a signal interrupts.
  // A handle without a child (pid 0 or below) or one already waited for records -1.
  void wait();

  // The child's exit status 0..255 when it exited normally, -1 otherwise; 0 before wait().
  int exit_code() const { return m_exit_code; }

  // The last child's process id: 0 before launch, -1 when its fork failed.
  int pid() const { return m_pid; }

 private:
  int m_pid = 0;
  int m_exit_code = 0;
};
