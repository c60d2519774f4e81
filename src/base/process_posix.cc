// Process and Pipe on POSIX: fork and exec, waitpid, and pipe descriptors.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The child's half of launch. It runs between fork and exec, so it only moves descriptors and
// calls exec: nothing here allocates or takes a lock another thread of the parent might have
// held, and a failure leaves with _exit so the parent's stdio buffers and exit handlers are
// not run a second time.
[[noreturn]] void run_child(const char* program, char* const* argv, bool search_path,
                            Pipe* stdout_pipe, Pipe* stdin_pipe) {
  if (stdin_pipe != nullptr) {
    attach_pipe_end(stdin_pipe, 0, STDIN_FILENO);
  }
  if (stdout_pipe != nullptr) {
    attach_pipe_end(stdout_pipe, 1, STDOUT_FILENO);
  }
  // execvp hands a file the kernel refuses to run to /bin/sh as a script; a path names one
  // exact file, so it goes through execv, where such a file fails like every other refusal.
  if (search_path) {
    execvp(program, argv);
  } else {
    execv(program, argv);
  }
  _exit(kExecFailedStatus);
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

bool Process::launch(const CommandLine& command_line, Pipe* stdout_pipe, Pipe* stdin_pipe) {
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

  m_pid = fork();
  if (m_pid < 0) {
    LOG(ERROR) << "fork";
    return false;
  }
  if (m_pid == 0) {
    run_child(program.c_str(), argv.get(), search_path, stdout_pipe, stdin_pipe);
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
    m_exit_code = -1;
    return;
  }
  int status = 0;
  pid_t result;
  do {
    result = waitpid(m_pid, &status, 0);
  } while (result == -1 && errno == EINTR);
  m_exit_code = result == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
