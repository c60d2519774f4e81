// Process and Pipe on POSIX: fork and exec, waitpid, and pipe descriptors.
#include <fcntl.h>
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
#include <stdexcept>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/process.h"
#include "base/scoped_ptr.h"

namespace {

constexpr int kExecFailedStatus = 127;

// In the child: closes the end of `pipe` it does not use and moves end `used` onto `target`.
void attach_pipe_end(Pipe* pipe, int used, int target) {
  Pipe::close_handle(pipe->fds[1 - used]);
  if (pipe->fds[used] != target) {
    dup2(pipe->fds[used], target);
    Pipe::close_handle(pipe->fds[used]);
    pipe->fds[used] = -1;
  }
}

// A descriptor above the standard three, so that moving a pipe end onto 0 or 1 in the child
// cannot overwrite it; the original is closed. -1 stays -1.
int above_standard_descriptors(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

// The close-on-exec pipe a child reports a refused exec through: fds[0] reads, fds[1] writes;
// both -1 when none could be made, and the refusal then shows only as status 127.
void make_exec_report(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    fds[0] = fds[1] = -1;
    return;
  }
  fds[0] = above_standard_descriptors(fds[0]);
  fds[1] = above_standard_descriptors(fds[1]);
  // A writer without a reader would end the child by SIGPIPE instead of status 127.
  if (fds[0] < 0 || fds[1] < 0) {
    Pipe::close_handle(fds[0]);
    Pipe::close_handle(fds[1]);
    fds[0] = fds[1] = -1;
  }
}

// In the child: the process group, the terminal and the tie to the parent from `options`.
// `parent` is the launching process, read before fork: a different parent now means it has
// died already, before the death signal was armed.
void set_up_child(const LaunchOptions& options, pid_t parent) {
#if defined(__linux__)
  if (options.end_with_parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
      raise(SIGKILL);
    }
  }
#else
  static_cast<void>(parent);
#endif
  if (options.own_process_group) {
    setpgid(0, 0);
    if (options.foreground_terminal >= 0) {
      // A background group may take the terminal only with SIGTTOU blocked.
      sigset_t ttou;
      sigset_t previous;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      sigprocmask(SIG_BLOCK, &ttou, &previous);
      tcsetpgrp(options.foreground_terminal, getpid());
      sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
  }
}

// The child's half of launch. It runs between fork and exec, so it only calls what is safe
// there: nothing here allocates or takes a lock another thread of the parent might have held,
// and a failure leaves with _exit so the parent's stdio buffers and exit handlers are not run
// a second time.
[[noreturn]] void run_child(const char* program, char* const* argv, bool search_path,
                            Pipe* stdout_pipe, Pipe* stdin_pipe, const LaunchOptions& options,
                            pid_t parent, int exec_report) {
  set_up_child(options, parent);
  if (stdin_pipe != nullptr) {
    attach_pipe_end(stdin_pipe, 0, STDIN_FILENO);
  }
  if (stdout_pipe != nullptr) {
    attach_pipe_end(stdout_pipe, 1, STDOUT_FILENO);
  }
  if (options.child_signal_action != nullptr) {
    sigaction(SIGCHLD, options.child_signal_action, nullptr);
  }
  if (options.signal_mask != nullptr) {
    sigprocmask(SIG_SETMASK, options.signal_mask, nullptr);
  }
  // execvp hands a file the kernel refuses to run to /bin/sh as a script; a path names one
  // exact file, so it goes through execv, where such a file fails like every other refusal.
  if (search_path) {
    execvp(program, argv);
  } else {
    execv(program, argv);
  }
  const int error = errno;
  if (exec_report >= 0) {
    static_cast<void>(::write(exec_report, &error, sizeof(error)));
  }
  _exit(kExecFailedStatus);
}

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
  if (pipe(fds) != 0) {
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

Process::~Process() { close_exec_report(); }

bool Process::launch(const CommandLine& command_line, Pipe* stdout_pipe, Pipe* stdin_pipe,
                     const LaunchOptions& options) {
  const std::string& program = command_line.program().str();
  const std::vector<std::string>& arguments = command_line.arguments();
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(arguments.size());

  // Everything the child needs is built here, before fork. exec's pointer type is historical:
  // it never writes through them.
  scoped_array<char*> argv(new char*[arguments.size() + 2]);
  argv[0] = const_cast<char*>(program.c_str());
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    argv[i + 1] = const_cast<char*>(arguments[static_cast<std::size_t>(i)].c_str());
  }
  argv[count + 1] = nullptr;
  const bool search_path = program.find(FilePath::kSeparators[0]) == std::string::npos;

  close_exec_report();
  m_exec_error = 0;
  int exec_report[2];
  make_exec_report(exec_report);
  const pid_t parent = getpid();

  m_pid = fork();
  if (m_pid == 0) {
    run_child(program.c_str(), argv.get(), search_path, stdout_pipe, stdin_pipe, options, parent,
              exec_report[1]);
  }
  Pipe::close_handle(exec_report[1]);
  if (m_pid < 0) {
    Pipe::close_handle(exec_report[0]);
    LOG(ERROR) << "fork";
    return false;
  }
  m_exec_report = exec_report[0];
  if (options.own_process_group) {
    // Both sides set the group, so it exists whichever of them runs first.
    setpgid(m_pid, m_pid);
  }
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
  const pid_t result = wait_for(m_pid, &status, WNOHANG | WUNTRACED);
  if (result == 0) {
    return State::kRunning;
  }
  if (result == m_pid && WIFSTOPPED(status)) {
    m_stop_signal = WSTOPSIG(status);
    return State::kStopped;
  }
  record_end(result == m_pid, status);
  return State::kEnded;
}

void Process::record_end(bool reaped, int status) {
  m_exit_code = reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  m_end_signal = reaped && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  m_core_dumped = reaped && WIFSIGNALED(status) && WCOREDUMP(status);
  // The child has gone, so whatever it reported is in the pipe already.
  if (reaped && m_exec_report >= 0) {
    int error = 0;
    ssize_t count;
    do {
      count = ::read(m_exec_report, &error, sizeof(error));
    } while (count < 0 && errno == EINTR);
    m_exec_error = count == static_cast<ssize_t>(sizeof(error)) ? error : 0;
  }
  close_exec_report();
}

void Process::close_exec_report() {
  Pipe::close_handle(m_exec_report);
  m_exec_report = -1;
}
