// Process and Pipe on POSIX: a vfork-style start and exec (a plain fork under ThreadSanitizer),
// waitpid, and pipe descriptors.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/process.h"
#include "base/scoped_ptr.h"

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

// ThreadSanitizer's runtime intercepts clone and refuses a child that shares the parent's memory,
// so its builds start children with fork, the one start it supports; every other build keeps
// the vfork-style start.
#if defined(__SANITIZE_THREAD__)
#define QUORVALIN_START_BY_FORK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVALIN_START_BY_FORK 1
#endif
#endif

namespace {

constexpr int kExecFailedStatus = 127;
// The child's stack until exec, beyond the argument vector that execvp builds there for /bin/sh
// when a program found in PATH is a script without an interpreter line.
constexpr std::size_t kChildStackBase = 64 * 1024;
// Room left above the child's stack for the frames the caller keeps in use while the child
// runs: start_child's own and the system call wrapper's, far less than this.
constexpr std::size_t kCallerFramesDuringStart = 4096;
// What every ABI this builds for wants of a new stack's top, and more.
constexpr std::uintptr_t kStackAlignment = 64;

// In the child: closes the end of `pipe` it does not use and moves end `used` onto `target`,
// where it outlives exec (dup2 makes the copy without close-on-exec; an end that already is
// `target` loses the flag). The fields stay as they are: they are the parent's, which closes
// its own ends after the start.
void attach_pipe_end(const Pipe* pipe, int used, int target) {
  Pipe::close_handle(pipe->fds[1 - used]);
  if (pipe->fds[used] != target) {
    dup2(pipe->fds[used], target);
    Pipe::close_handle(pipe->fds[used]);
  } else {
    fcntl(target, F_SETFD, 0);
  }
}

// What the child of launch needs, prepared before it starts: the child shares the parent's
// memory until it execs, so it reads this in place and leaves a refused exec's errno here.
struct ChildStart {
  const char* program;
  char* const* argv;
  bool search_path;
  Pipe* stdout_pipe;
  Pipe* stdin_pipe;
  const LaunchOptions* options;
  pid_t parent;
  // The mask the program starts with: options.signal_mask, or the caller's own.
  sigset_t mask;
  int exec_error;
  // With the fork start, where the child tells a refused exec's errno: the write end of a
  // close-on-exec pipe; -1 with the vfork-style start, whose child writes exec_error in place.
  int error_report;
};

// In the child: the process group, the terminal and the tie to the parent from `options`.
// `parent` is the launching process, read before the start: a different parent now means it
// has died already, before the death signal was armed.
void set_up_child(const LaunchOptions& options, pid_t parent) {
#if defined(__linux__)
  if (options.end_with_parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
      // Not raise(), which may name the thread by the parent's memory shared here.
      kill(getpid(), SIGKILL);
    }
  }
#else
  static_cast<void>(parent);
#endif
  if (options.process_group >= 0) {
    setpgid(0, options.process_group);
  }
  if (options.process_group == 0) {
    // Every signal is blocked here, SIGTTOU included, so a background group may take it.
    if (options.foreground_terminal >= 0) {
      tcsetpgrp(options.foreground_terminal, getpid());
    }
  }
}

// In the child: a signal caught by a handler of the parent takes its default action again, as
// exec would do, so that no handler runs on the parent's memory before the exec. Only the
// signals in `caught` are looked at, every one when it is null.
void reset_caught_signals(const sigset_t* caught) {
  for (int number = 1; number < NSIG; ++number) {
    if (caught != nullptr && sigismember(caught, number) != 1) {
      continue;
    }
    struct sigaction action;
    if (sigaction(number, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
        action.sa_handler != SIG_IGN) {
      action.sa_handler = SIG_DFL;
      action.sa_flags = 0;
      sigaction(number, &action, nullptr);
    }
  }
}

// The child's half of launch. With the vfork-style start it runs on the parent's memory, with
// the parent suspended, from the start until exec: it calls only what is async-signal-safe,
// allocates nothing, writes nothing of the parent's but `exec_error`, and a failure leaves with
// _exit so the parent's stdio buffers and exit handlers are not run.
int run_child(void* argument) {
  ChildStart& start = *static_cast<ChildStart*>(argument);
  reset_caught_signals(start.options->caught_signals);
  set_up_child(*start.options, start.parent);
  if (start.stdin_pipe != nullptr) {
    attach_pipe_end(start.stdin_pipe, 0, STDIN_FILENO);
  }
  if (start.stdout_pipe != nullptr) {
    attach_pipe_end(start.stdout_pipe, 1, STDOUT_FILENO);
  }
  if (start.options->child_signal_action != nullptr) {
    sigaction(SIGCHLD, start.options->child_signal_action, nullptr);
  }
  sigprocmask(SIG_SETMASK, &start.mask, nullptr);
  // execvp hands a file the kernel refuses to run to /bin/sh as a script; a path names one
  // exact file, so it goes through execv, where such a file fails like every other refusal.
  if (start.search_path) {
    execvp(start.program, start.argv);
  } else {
    execv(start.program, start.argv);
  }
  start.exec_error = errno;
  if (start.error_report >= 0) {
    static_cast<void>(write(start.error_report, &start.exec_error, sizeof(start.exec_error)));
  }
  _exit(kExecFailedStatus);
}

// Blocks every signal in the calling thread and gives the mask it had, which the child starts
// with unless options.signal_mask says otherwise: no handler of the caller runs in the child.
sigset_t block_all_signals(ChildStart* start) {
  sigset_t all;
  sigset_t caller_mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &caller_mask);
  if (start->options->signal_mask == nullptr) {
    start->mask = caller_mask;
  }
  return caller_mask;
}

#if defined(QUORVALIN_START_BY_FORK)
// A descriptor for `fd` above the standard ones, close-on-exec, so the child's dup2 onto 0 and 1
// cannot overwrite it; `fd` itself is closed. -1 when none is free.
int above_standard_descriptors(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

// Starts run_child(start) in a copy of the caller made by fork. The child's refused exec comes
// back through a close-on-exec pipe, read until the exec closes it; with no descriptor free
// for that pipe the child starts all the same and a refusal is told by status 127 alone. The
// child's pid, or -1.
pid_t start_child(ChildStart* start, std::size_t) {
  int report[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) == 0) {
    report[0] = above_standard_descriptors(report[0]);
    report[1] = above_standard_descriptors(report[1]);
  }
  const sigset_t caller_mask = block_all_signals(start);
  const pid_t pid = fork();
  if (pid == 0) {
    Pipe::close_handle(report[0]);
    start->error_report = report[0] < 0 ? -1 : report[1];
    _exit(run_child(start));
  }
  pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
  Pipe::close_handle(report[1]);
  int error = 0;
  ssize_t got = 0;
  while (pid > 0 && report[0] >= 0 && (got = read(report[0], &error, sizeof(error))) < 0 &&
         errno == EINTR) {
  }
  start->exec_error = got == static_cast<ssize_t>(sizeof(error)) ? error : 0;
  Pipe::close_handle(report[0]);
  return pid;
}
#else
// Starts run_child(start) as a new process that shares the caller's memory, the caller
// suspended until it has exec'd or ended, as posix_spawn does: cheaper than copying the
// caller, and what the child leaves in `start` is there when this returns. The child runs on
// the caller's own stack, `stack_size` bytes of it below the caller's frames, which the
// suspended caller does not use: an overflow runs on into more of that unused stack and then
// into the thread's guard, never into memory the caller uses, and no stack is mapped and
// unmapped for each child. The child's pid, or -1.
pid_t start_child(ChildStart* start, std::size_t stack_size) {
  char* const below_caller =
      static_cast<char*>(__builtin_frame_address(0)) - kCallerFramesDuringStart;
  char* const top = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(below_caller) &
                                            ~std::uintptr_t{kStackAlignment - 1});
  const sigset_t caller_mask = block_all_signals(start);
  // The stack grows down on every platform this builds for.
  const pid_t pid = clone(run_child, top, CLONE_VM | CLONE_VFORK | SIGCHLD, start);
  pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
  // The child's frames never returned: what AddressSanitizer marked in them would mislead it
  // about the caller's frames that later lie there.
  ASAN_UNPOISON_MEMORY_REGION(top - stack_size, stack_size);
  return pid;
}
#endif

// waitpid, retried while a signal interrupts it.
pid_t wait_for(pid_t pid, int* status, int options) {
  pid_t result;
  do {
    result = waitpid(pid, status, options);
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace

Pipe::Pipe() {
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe() failed");
  }
}

void Pipe::close_handle(int fd) {
  if (fd != -1) {
    ::close(fd);
  }
}

void Pipe::close() {
  for (int& fd : fds) {
    close_handle(fd);
    fd = -1;
  }
}

int Pipe::read(void* buffer, unsigned size) {
  return static_cast<int>(::read(fds[0], buffer, size));
}

int Pipe::write(const void* data, unsigned size) {
  return static_cast<int>(::write(fds[1], data, size));
}

bool Process::launch(const CommandLine& command_line, Pipe* stdout_pipe, Pipe* stdin_pipe,
                     const LaunchOptions& options) {
  const std::string& program = command_line.program().str();
  const std::vector<std::string>& arguments = command_line.arguments();
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(arguments.size());

  // Everything the child needs is built here, before the start. exec's pointer type is
  // historical: it never writes through them.
  scoped_array<char*> argv(new char*[arguments.size() + 2]);
  argv[0] = const_cast<char*>(program.c_str());
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    argv[i + 1] = const_cast<char*>(arguments[static_cast<std::size_t>(i)].c_str());
  }
  argv[count + 1] = nullptr;
  const bool search_path = program.find(FilePath::kSeparators[0]) == std::string::npos;

  ChildStart start = {program.c_str(), argv.get(), search_path, stdout_pipe, stdin_pipe,
                      &options,        getpid(),   {},          0,           -1};
  if (options.signal_mask != nullptr) {
    start.mask = *options.signal_mask;
  }
  m_exec_error = 0;
  m_stopped = false;
  m_pid = start_child(&start, kChildStackBase + (arguments.size() + 3) * sizeof(char*));
  if (m_pid < 0) {
    LOG(ERROR) << "fork";
    return false;
  }
  m_exec_error = start.exec_error;
  if (stdout_pipe != nullptr) {
    Pipe::close_handle(stdout_pipe->fds[1]);
    stdout_pipe->fds[1] = -1;
  }
  if (stdin_pipe != nullptr) {
    Pipe::close_handle(stdin_pipe->fds[0]);
    stdin_pipe->fds[0] = -1;
  }
  return true;
}

void Process::wait() {
  // waitpid with 0 or -1 would reap some other child of this process.
  if (m_pid <= 0) {
    record_end(false, 0);
    return;
  }
  int status = 0;
  const bool reaped = wait_for(m_pid, &status, 0) == m_pid;
  record_end(reaped, status);
}

Process::State Process::check() {
  if (m_pid <= 0) {
    record_end(false, 0);
    return State::kEnded;
  }
  int status = 0;
  const pid_t result = wait_for(m_pid, &status, WNOHANG | WUNTRACED | WCONTINUED);
  if (result == 0) {
    return m_stopped ? State::kStopped : State::kRunning;
  }
  if (result == m_pid && WIFSTOPPED(status)) {
    m_stop_signal = WSTOPSIG(status);
    m_stopped = true;
    return State::kStopped;
  }
  if (result == m_pid && WIFCONTINUED(status)) {
    m_stopped = false;
    return State::kRunning;
  }
  record_end(result == m_pid, status);
  return State::kEnded;
}

void Process::record_end(bool reaped, int status) {
  m_exit_code = reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  m_end_signal = reaped && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  m_core_dumped = reaped && WIFSIGNALED(status) && WCOREDUMP(status);
  m_stopped = false;
}
