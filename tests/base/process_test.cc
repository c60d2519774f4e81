// Tests of Process and Pipe with real children: exit codes, argument vectors and pipes.
#include "base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/base_string.h"
#include "base/command_line.h"
#include "base/file_path.h"
#include "support/test_support.h"

namespace {

// Starts real programs and checks what the parent learns of them: exit codes, signals, refused
// execs, output and open descriptors. The usual order is launch, then the work on the pipes, then
// wait or check, and only then the results. Output is read to its end before the wait, because a
// child blocked on a full pipe would not exit. Tests that close descriptors, lower limits or
// change the environment do so in death test children, which leaves the test program itself as it
// was.
constexpr uid_t kUnprivilegedUid = 65534;
// The start of a 64-bit ELF header followed by bytes that are no header at all.
constexpr char kDamagedElfHeader[] =
    "\x7f"
    "ELF\x02\x01\x01garbage";

CommandLine make_command_line(const std::string& program, const std::vector<std::string>& words) {
  // With parentheses in place of the braces this line would declare a function.
  CommandLine command_line(FilePath{program});
  for (const std::string& word : words) {
    command_line.append_argument(word);
  }
  return command_line;
}

// Reads until the end of data, as a caller of Pipe::read has to.
std::string read_all(Pipe& pipe) {
  std::string text;
  char buffer[4096];
  for (;;) {
    // A positive count is appended and zero is the end of data. A failure is retried only for
    // EINTR. Other errors end the loop with the text read so far, so errno must be looked at
    // before another call can change it.
    const int count = pipe.read(buffer, sizeof(buffer));
    if (count > 0) {
      text.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return text;
    }
  }
}

// Runs `command_line` with its standard output in a pipe; returns what it wrote and sets
// `exit_code`.
std::string run_for_output(const CommandLine& command_line, int* exit_code) {
  Pipe out;
  Process process;
  EXPECT_TRUE(process.launch(command_line, &out, nullptr));
  // The parent's copy of the write end has to be closed by launch. While it stayed open, read_all
  // would wait for an end of data that could not come.
  EXPECT_EQ(out.fds[1], -1);
  const std::string text = read_all(out);
  out.close();
  process.wait();
  *exit_code = process.exit_code();
  return text;
}

// F_GETFD changes nothing and fails for a number that is not an open descriptor.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

class ProcessTest : public testing::Test {
 protected:
  // An executable file with `content` in the test folder.
  std::string make_executable(const std::string& name, const std::string& content) {
    const std::string path = m_dir + "/" + name;
    write_bytes(path, content);
    EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    return path;
  }

  const TempDir m_temp{"process_test"};
  const std::string& m_dir = m_temp.path();
};

TEST_F(ProcessTest, ExitCodeOfTheChild) {
  // A child killed by a signal has exit code -1 and the signal in end_signal. A refused exec gives
  // 127 with the errno in exec_error, which tells it from a program that itself exits with 127,
  // where exec_error is 0.
  const struct {
    std::string program;
    std::vector<std::string> words;
    int exit_code;
    int end_signal;
    int exec_error;
  } cases[] = {
      {"/bin/sh", {"-c", "exit 0"}, 0, 0, 0},
      {"/bin/sh", {"-c", "exit 3"}, 3, 0, 0},
      {"/bin/sh", {"-c", "exit 255"}, 255, 0, 0},
      {"/bin/sh", {"-c", "exit 127"}, 127, 0, 0},
      {"sh", {"-c", "exit 5"}, 5, 0, 0},
      {"/bin/sh", {"-c", "kill -KILL $$"}, -1, SIGKILL, 0},
      {"/bin/sh", {"-c", "kill -TERM $$"}, -1, SIGTERM, 0},
      {"/nonexistent/program", {}, 127, 0, ENOENT},
      {"quorvalin-no-such-program", {}, 127, 0, ENOENT},
      {"", {}, 127, 0, ENOENT},
      {m_dir, {}, 127, 0, EACCES},
      // Files that are executable but no program: /bin/sh would run the first as a script.
      {make_executable("script_without_interpreter", "exit 9\n"), {}, 127, 0, ENOEXEC},
      {make_executable("damaged_binary", kDamagedElfHeader), {}, 127, 0, ENOEXEC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("program \"" + c.program + '"');
    Process process;
    // Launch succeeds even for programs that cannot be executed. The refusal shows up in the
    // results after wait.
    ASSERT_TRUE(process.launch(make_command_line(c.program, c.words), nullptr, nullptr));
    EXPECT_GT(process.pid(), 0);
    process.wait();
    EXPECT_EQ(process.exit_code(), c.exit_code);
    EXPECT_EQ(process.end_signal(), c.end_signal);
    EXPECT_EQ(process.exec_error(), c.exec_error);
  }
}

// Calls check() until it gives `wanted`, as eventually() polls; whether it did.
bool check_until(Process& process, Process::State wanted) {
  return eventually([&] { return process.check() == wanted; });
}

TEST_F(ProcessTest, CheckFollowsTheChildThroughAStopAndAContinueToItsEnd) {
  Process process;
  // The word after the script becomes $0 of the shell, which is how the script learns the path of
  // the FIFO.
  ASSERT_TRUE(process.launch(
      make_command_line("/bin/sh",
                        {"-c", "kill -STOP $$; read -r line < \"$0\"; exit 4", m_dir + "/fifo"}),
      nullptr, nullptr));
  // Making the FIFO after the launch is early enough: the shell stops itself first and opens the
  // path only once it is continued below.
  ASSERT_EQ(mkfifo((m_dir + "/fifo").c_str(), 0644), 0);
  ASSERT_TRUE(check_until(process, Process::State::kStopped));
  EXPECT_EQ(process.stop_signal(), SIGSTOP);
  EXPECT_EQ(process.check(), Process::State::kStopped) << "stopped until seen continued";
  ASSERT_EQ(kill(process.pid(), SIGCONT), 0);
  // The shell now waits on the FIFO, so the child is running until the line comes.
  EXPECT_TRUE(check_until(process, Process::State::kRunning));
  EXPECT_EQ(process.check(), Process::State::kRunning);
  // Gives the shell its line, so that its read returns and it goes on to exit 4.
  write_bytes(m_dir + "/fifo", "go\n");
  ASSERT_TRUE(check_until(process, Process::State::kEnded));
  EXPECT_EQ(process.exit_code(), 4);
  // Another check finds no child to wait for. The state stays kEnded, but the exit code 4 is
  // replaced by -1.
  EXPECT_EQ(process.check(), Process::State::kEnded);
  EXPECT_EQ(process.exit_code(), -1) << "a child is reaped only once";
}

TEST_F(ProcessTest, ARefusedExecIsToldWithNoDescriptorFree) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer builds start children by fork, which needs a descriptor to "
                  "tell a refused exec";
#endif
  const std::string program = m_dir;
  const auto launch_with_three_descriptors = [&] {
    // Closes whatever the process has open beyond the three standard streams, such as files of the
    // test framework.
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
      close(fd);
    }
    // The limit is one above the highest number allowed, so only 0, 1 and 2 can exist. They are
    // taken, and no pipe can be made to report the exec error.
    rlimit three = {3, 3};
    if (setrlimit(RLIMIT_NOFILE, &three) != 0) {
      _exit(2);
    }
    Process process;
    const bool launched = process.launch(make_command_line(program, {}), nullptr, nullptr);
    process.wait();
    // Status 1 means a wrong result, while 2 above means that the limit could not be set.
    _exit(launched && process.exit_code() == 127 && process.exec_error() == EACCES ? 0 : 1);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(launch_with_three_descriptors(), testing::ExitedWithCode(0), "");
}

TEST_F(ProcessTest, AScriptFoundInPathWithManyArgumentsRunsThroughTheShell) {
  // execvp hands a found file without an interpreter line to /bin/sh, with an argument vector
  // it builds on the child's stack.
  make_executable("no_interpreter_line", "exit $(($# % 256))\n");
  const std::string folder = m_dir;
  const auto launch_many = [&] {
    // The test folder becomes the whole search path, so the bare name can only be found there. The
    // change stays in the death test child.
    setenv("PATH", folder.c_str(), 1);
    Process process;
    process.launch(make_command_line("no_interpreter_line", std::vector<std::string>(20000, "w")),
                   nullptr, nullptr);
    process.wait();
    _exit(process.exit_code());
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // $# counts the 20000 words without $0. An exit status keeps eight bits, so the script reduces
  // the count itself: 20000 % 256 is 32.
  EXPECT_EXIT(launch_many(), testing::ExitedWithCode(20000 % 256), "");
}

TEST_F(ProcessTest, OptionsGiveTheChildItsOwnGroupAndMask) {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGUSR1);
  LaunchOptions options;
  // Zero asks for a new group led by the child, so the group id read back below must equal its
  // pid.
  options.process_group = 0;
  options.signal_mask = &mask;
  Pipe out;
  Process process;
  // The program is grep itself with no shell in between, so /proc/self/status describes the
  // launched process.
  ASSERT_TRUE(process.launch(
      make_command_line("/bin/grep", {"-E", "^(NSpid|NSpgid|SigBlk):", "/proc/self/status"}), &out,
      nullptr, options));
  const std::vector<std::string> lines = split(read_all(out), '\n');
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "NSpid:\t" + std::to_string(process.pid()));
  EXPECT_EQ(lines[1], "NSpgid:\t" + std::to_string(process.pid()));
  // Signal n is bit n - 1 of this mask. SIGUSR1 is signal 10 on x86 and ARM Linux, hence bit 9, or
  // 0x200. The zeros show that nothing else is blocked.
  EXPECT_EQ(lines[2], "SigBlk:\t0000000000000200");
  out.close();
  process.wait();
  EXPECT_EQ(process.exit_code(), 0);
}

TEST_F(ProcessTest, ChildThatEndsWithItsParentDiesWhenTheParentIsKilled) {
  // Made before the fork, so that both processes hold it and the forked one can send back the pid
  // of its child.
  Pipe report;
  const pid_t parent = fork();
  if (parent == 0) {
    LaunchOptions options;
    options.end_with_parent = true;
    Process process;
    process.launch(make_command_line("/bin/sleep", {"30"}), nullptr, nullptr, options);
    const int child = process.pid();
    report.write(&child, sizeof(child));
    // Keeps the forked parent alive after its report, so that the kill below is what ends it.
    pause();
    _exit(0);
  }
  // Without its own write end, the read ends if the forked parent dies before it reports.
  Pipe::close_handle(report.fds[1]);
  report.fds[1] = -1;
  int child = 0;
  ASSERT_EQ(report.read(&child, sizeof(child)), static_cast<int>(sizeof(child)));
  report.close();
  // SIGKILL cannot be caught, so the parent gets no chance to end its child itself.
  ASSERT_EQ(kill(parent, SIGKILL), 0);
  waitpid(parent, nullptr, 0);
  // The child is no child of this test: once killed it may linger as a zombie of another.
  EXPECT_TRUE(eventually([&] { return gone(child); }));
}

TEST_F(ProcessTest, FailedExecLeavesTheParentsStdioBuffersAlone) {
  const std::string path = m_dir + "/buffered";
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  // The text stays in the stdio buffer during the launch. If the failed child flushed that buffer
  // on its way out, the file would hold the text twice after fclose.
  std::fputs("written once", file);
  Process process;
  ASSERT_TRUE(process.launch(make_command_line("/nonexistent/program", {}), nullptr, nullptr));
  process.wait();
  EXPECT_EQ(process.exit_code(), 127);
  std::fclose(file);
  EXPECT_EQ(read_bytes(path), "written once");
}

TEST(ProcessArgumentsTest, ChildGetsProgramThenEachWordWhole) {
  // In cmdline a NUL ends every argument, and tr makes it visible as a bar. The empty last word
  // therefore shows up as the second bar in "b c||". $$ is the pid of the shell, not of tr.
  const std::string script = "tr '\\0' '|' < /proc/$$/cmdline";
  const struct {
    std::string program;
    std::vector<std::string> words;
    std::string expected;
  } cases[] = {
      {"/bin/sh", {"-c", script, "a", "b c", ""}, "/bin/sh|-c|" + script + "|a|b c||"},
      {"sh", {"-c", script, " lead", "--argv0", "x"}, "sh|-c|" + script + "| lead|--argv0|x|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("program \"" + c.program + '"');
    int exit_code = -2;
    EXPECT_EQ(run_for_output(make_command_line(c.program, c.words), &exit_code), c.expected);
    EXPECT_EQ(exit_code, 0);
  }
}

// The child runs on the launching thread's stack until exec: a worker thread with little more
// stack than launch asks for starts it, and the caller's frame is as it was before.
TEST(ProcessThreadTest, AWorkerThreadWithASmallStackLaunchesAndKeepsItsFrame) {
  // The exit code starts at a value the test does not expect, so a launch that fails in the thread
  // cannot pass for success.
  struct Result {
    int exit_code = -2;
    bool frame_intact = false;
  } result;
  const auto launch_from_thread = [](void* argument) -> void* {
    Result& result = *static_cast<Result*>(argument);
    // Volatile makes the compiler really write these bytes and read them again after the launch,
    // instead of assuming that they are unchanged.
    volatile char frame[2048];
    for (std::size_t i = 0; i < sizeof(frame); ++i) {
      // The pattern wraps at 256, so byte 37 gets 259 - 256 = 3. Neighbouring bytes differ, which
      // exposes shifted data as well as overwritten data.
      frame[i] = static_cast<char>(i * 7);
    }
    Process process;
    if (process.launch(make_command_line("/bin/sh", {"-c", "exit 7"}), nullptr, nullptr)) {
      process.wait();
      result.exit_code = process.exit_code();
    }
    result.frame_intact = true;
    for (std::size_t i = 0; i < sizeof(frame); ++i) {
      result.frame_intact = result.frame_intact && frame[i] == static_cast<char>(i * 7);
    }
    return nullptr;
  };
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 160 * 1024), 0);
  pthread_t thread;
  // The lambda captures nothing and so converts to a plain function pointer. The result travels
  // through the argument and stays valid because the thread is joined before this function
  // returns.
  ASSERT_EQ(pthread_create(&thread, &attributes, launch_from_thread, &result), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(result.exit_code, 7);
  EXPECT_TRUE(result.frame_intact);
}

TEST(ProcessPipeTest, ReadsAllOutputUntilTheEnd) {
  int exit_code = -2;
  // 300000 bytes are more than a Linux pipe holds by default (64 KiB), so the child can finish
  // only while the parent reads.
  const std::string output = run_for_output(
      make_command_line("/bin/sh", {"-c", "head -c 300000 /dev/zero; exit 4"}), &exit_code);
  EXPECT_EQ(output, std::string(300000, '\0'));
  EXPECT_EQ(exit_code, 4);
}

TEST(ProcessPipeTest, FeedsInputAndReadsOutput) {
  const std::string input = "first line\nsecond line without end";
  Pipe in;
  Pipe out;
  Process process;
  ASSERT_TRUE(process.launch(make_command_line("cat", {}), &out, &in));
  EXPECT_EQ(in.fds[0], -1);
  EXPECT_EQ(out.fds[1], -1);
  // The 34 bytes fit into the pipe, so they can all be written before any output is read without
  // both sides blocking.
  EXPECT_EQ(in.write(input.data(), static_cast<unsigned>(input.size())),
            static_cast<int>(input.size()));
  // Without this cat would wait for more input and read_all below would not return.
  in.close();
  EXPECT_EQ(read_all(out), input);
  out.close();
  process.wait();
  EXPECT_EQ(process.exit_code(), 0);
}

TEST(ProcessPipeTest, AChildStartedLaterHoldsNoEndOfAnEarlierChildsPipes) {
  // Else the first child would see the end of its input only once the second had ended.
  Pipe in;
  Pipe out;
  Process first;
  ASSERT_TRUE(first.launch(make_command_line("cat", {}), &out, &in));
  Process second;
  ASSERT_TRUE(second.launch(make_command_line("/bin/sleep", {"1000"}), nullptr, nullptr));
  const auto link_of = [](const std::string& path) {
    char target[64] = {};
    // readlink adds no terminator. The zeroed array and the byte held back from the size provide
    // one.
    return readlink(path.c_str(), target, sizeof(target) - 1) > 0 ? std::string(target) : "";
  };
  // Both ends of a pipe have the same link text, which names the pipe. Comparing it therefore
  // finds either end of either pipe, whatever descriptor number it has in the second child.
  const std::string ends[] = {link_of("/proc/self/fd/" + std::to_string(in.fds[1])),
                              link_of("/proc/self/fd/" + std::to_string(out.fds[0]))};
  const std::string folder = "/proc/" + std::to_string(second.pid()) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    for (const std::string& end : ends) {
      EXPECT_NE(link_of(entry.path().string()), end) << entry.path();
    }
  }
  // The second child is ended first, so that even if it did hold a pipe end the read below could
  // not wait for it.
  kill(second.pid(), SIGKILL);
  second.wait();
  in.close();
  EXPECT_EQ(read_all(out), "");
  out.close();
  first.wait();
  EXPECT_EQ(first.exit_code(), 0);
}

TEST(ProcessPipeTest, ChildWithoutPipesUsesTheCallersStreams) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected text is matched against the stderr of the death test process, so it shows that
  // the launched child writes to the stream it inherited. Its exit code 6 is passed on.
  EXPECT_EXIT(
      {
        Process process;
        process.launch(make_command_line("/bin/sh", {"-c", "echo from the child >&2; exit 6"}),
                       nullptr, nullptr);
        process.wait();
        _exit(process.exit_code());
      },
      testing::ExitedWithCode(6), "from the child");
}

TEST(ProcessLaunchTest, FailedForkIsLoggedAndLeavesThePipesAlone) {
  const auto launch_without_processes = [] {
    // Root is exempt from the process limit, so drop to an ordinary user first.
    if (getuid() == 0 && setuid(kUnprivilegedUid) != 0) {
      _exit(2);
    }
    // With a limit of zero processes the fork inside launch has to fail. The limit applies to this
    // death test child only.
    rlimit none;
    none.rlim_cur = 0;
    none.rlim_max = 0;
    setrlimit(RLIMIT_NPROC, &none);
    Pipe out;
    Pipe in;
    Process process;
    const bool launched = process.launch(make_command_line("/bin/true", {}), &out, &in);
    // A successful launch would have set out.fds[1] and in.fds[0] to -1. After a failed one the
    // caller still owns all four ends.
    const bool pipes_intact =
        out.fds[0] != -1 && out.fds[1] != -1 && in.fds[0] != -1 && in.fds[1] != -1;
    _exit(!launched && process.pid() == -1 && pipes_intact ? 0 : 1);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(launch_without_processes(), testing::ExitedWithCode(0), ":ERROR:.*\\] fork\n");
}

TEST(ProcessWaitTest, HandleWithoutChildRecordsFailureAndReapsNothing) {
  Process child;
  ASSERT_TRUE(child.launch(make_command_line("/bin/sh", {"-c", "exit 7"}), nullptr, nullptr));
  // To waitpid these values mean any child of the process group and any child at all. Passed
  // through, they would reap the child started above, and by_id would not see its exit code 7.
  for (const int pid : {0, -1}) {
    Process none(pid);
    none.wait();
    EXPECT_EQ(none.exit_code(), -1) << "pid " << pid;
  }
  Process by_id(child.pid());
  by_id.wait();
  EXPECT_EQ(by_id.exit_code(), 7);
  child.wait();
  EXPECT_EQ(child.exit_code(), -1) << "a child is reaped only once";
}

TEST(PipeTest, CloseTwiceClosesNothingTheSecondTime) {
  Pipe pipe;
  // Remembered here because close() overwrites it with -1.
  const int read_end = pipe.fds[0];
  pipe.close();
  EXPECT_EQ(pipe.fds[0], -1);
  EXPECT_EQ(pipe.fds[1], -1);
  EXPECT_FALSE(is_open(read_end));

  Pipe other;  // takes the descriptor numbers just freed
  // Had the first close kept the old numbers, this one would close the ends of the other pipe.
  pipe.close();
  EXPECT_TRUE(is_open(other.fds[0]));
  EXPECT_TRUE(is_open(other.fds[1]));
  char byte;
  EXPECT_EQ(pipe.read(&byte, 1), -1);
  EXPECT_EQ(pipe.write("x", 1), -1);
  other.close();
}

TEST(PipeTest, ReadAndWritePassResultsThrough) {
  Pipe pipe;
  EXPECT_EQ(pipe.write("abc", 3), 3);
  char buffer[8];
  EXPECT_EQ(pipe.read(buffer, 2), 2);
  // Closes the descriptor without changing the array. The -1 is stored by hand below, so that
  // pipe.close() does not close a number that may have been given out again.
  Pipe::close_handle(pipe.fds[1]);
  EXPECT_FALSE(is_open(pipe.fds[1]));
  pipe.fds[1] = -1;
  // One of the three bytes is left, and a read returns what is there instead of waiting to fill
  // the buffer. The next read gives 0, because no write end is open.
  EXPECT_EQ(pipe.read(buffer, sizeof(buffer)), 1);
  EXPECT_EQ(pipe.read(buffer, sizeof(buffer)), 0);
  pipe.close();
}

TEST(PipeTest, FailedPipeThrows) {
  const auto make_pipe_without_descriptors = [] {
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    rlimit none = limit;
    // Only the soft limit is lowered. With the hard limit kept, the handler is able to raise it
    // again.
    none.rlim_cur = 0;
    setrlimit(RLIMIT_NOFILE, &none);
    try {
      Pipe pipe;
    } catch (const std::runtime_error& error) {
      // The sanitizers need descriptors of their own to inspect the exception.
      setrlimit(RLIMIT_NOFILE, &limit);
      _exit(std::string(error.what()) == "pipe() failed" ? 0 : 1);
    }
    // Reached only if the pipe was made in spite of the limit. Status 1 stands for an exception
    // with another text.
    _exit(2);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(make_pipe_without_descriptors(), testing::ExitedWithCode(0), "");
}

}  // namespace
