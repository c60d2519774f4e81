// End-to-end tests of the launcher as a stand-in for its program: signals, job control, the
// terminal, the launcher's own death and finding itself, with a variant that logs its signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/base_string.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(20);
// The counter's status when one of its ending signals ended it.
constexpr int kCounterEnded = 3;
constexpr int kNotStarted = 99;

// Polls `done` every 5 ms until it holds or kPatience has passed; whether it held.
bool eventually(const std::function<bool()>& done) {
  for (const Clock::time_point end = Clock::now() + kPatience; Clock::now() < end;) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// The state letter of /proc/<pid>/stat ('S', 'T', 'Z'...); 0 when the process is gone.
char process_state(pid_t pid) {
  const std::string stat = read_bytes_if_present("/proc/" + std::to_string(pid) + "/stat");
  const std::string::size_type end_of_name = stat.rfind(')');
  return end_of_name == std::string::npos || end_of_name + 2 >= stat.size() ? 0
                                                                            : stat[end_of_name + 2];
}

// Waits for the launcher to end, or to stop when `until_stopped`; one still running after
// kPatience fails the test and is killed. Its exit status, 128 + the signal that ended it, or
// with until_stopped the stop signal.
int await(pid_t pid, bool until_stopped = false) {
  int status = 0;
  const bool reported = eventually(
      [&] { return waitpid(pid, &status, WNOHANG | (until_stopped ? WUNTRACED : 0)) == pid; });
  if (!reported) {
    ADD_FAILURE() << "the launcher did not " << (until_stopped ? "stop" : "end") << " in time";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (WIFSTOPPED(status)) {
    return WSTOPSIG(status);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class JobControlTest : public testing::Test {
 protected:
  void SetUp() override {
    install(QUORVALIN_LAUNCHER_PATH, m_launcher);
    install(SIGNAL_COUNTER_PATH, m_dir + "/quorvalin_x86_32");
  }

  // A program a faulty launcher left running would hold the test's output open: end it.
  void TearDown() override {
    for (const pid_t program : m_programs) {
      const std::string command =
          read_bytes_if_present("/proc/" + std::to_string(program) + "/cmdline");
      if (command.rfind(m_dir, 0) == 0) {
        kill(program, SIGKILL);
      }
    }
  }

  static void install(const std::string& from, const std::string& to) {
    write_bytes(to, read_bytes(from));
    ASSERT_EQ(chmod(to.c_str(), 0755), 0) << to;
  }

  // Starts `argv` in a process group of its own, with every signal at its default and standard
  // input from /dev/null, as a shell starts a job. The program is `program`, or argv[0] looked
  // up in PATH when that is empty; `prepare` runs in the child just before exec.
  pid_t start(
      std::vector<std::string> argv, const std::function<void()>& prepare = [] {},
      const std::string& program = "") {
    std::vector<char*> words;
    for (std::string& word : argv) {
      words.push_back(&word[0]);
    }
    words.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      for (int number = 1; number < NSIG; ++number) {
        signal(number, SIG_DFL);
      }
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      setpgid(0, 0);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      prepare();
      if (program.empty()) {
        execvp(words[0], words.data());
      } else {
        execv(program.c_str(), words.data());
      }
      _exit(kNotStarted);
    }
    return pid;
  }

  pid_t start_counter(const std::vector<std::string>& counter_args = {}) {
    std::vector<std::string> argv = {m_launcher, log_path()};
    argv.insert(argv.end(), counter_args.begin(), counter_args.end());
    return start(argv);
  }

  std::string log_path(const std::string& name = "log") const { return m_dir + "/" + name; }

  std::vector<std::string> log_lines(const std::string& name = "log") const {
    std::vector<std::string> lines = split(read_bytes_if_present(log_path(name)), '\n');
    if (!lines.empty() && lines.back().empty()) {
      lines.pop_back();
    }
    return lines;
  }

  // The counter's pid once it has its handlers in place; 0 when it never got there.
  pid_t await_ready(const std::string& name = "log") {
    pid_t pid = 0;
    eventually([&] {
      const std::vector<std::string> lines = log_lines(name);
      if (!lines.empty() && lines[0].rfind("ready ", 0) == 0) {
        pid = std::stoi(lines[0].substr(6));
      }
      return pid != 0;
    });
    EXPECT_NE(pid, 0) << "the program never became ready";
    m_programs.push_back(pid);
    return pid;
  }

  // How often the counter logged `number`.
  long count_of(int number, const std::string& name = "log") const {
    const std::vector<std::string> lines = log_lines(name);
    return std::count(lines.begin(), lines.end(), std::to_string(number));
  }

  const TempDir m_temp{"job_control_test"};
  const std::string& m_dir = m_temp.path();
  const std::string m_launcher = m_dir + "/quorvalin";
  std::vector<pid_t> m_programs;
};

TEST_F(JobControlTest, EverySignalAProcessSendsReachesTheProgramOnce) {
  const pid_t launcher = start_counter();
  await_ready();
  const int standard[] = {SIGALRM, SIGPWR, SIGXCPU, SIGVTALRM, SIGPROF, SIGWINCH, SIGUSR1,
                          SIGUSR2, SIGURG, SIGQUIT, SIGPIPE,   SIGXFSZ, SIGABRT,  SIGSTKFLT};
  for (const int number : standard) {
    ASSERT_EQ(kill(launcher, number), 0);
  }
  // Real-time signals are queued, so both of a pair must arrive.
  const sigval value = {};
  for (const int number : {SIGRTMIN, SIGRTMIN, SIGRTMIN + 3, SIGRTMAX, SIGRTMAX}) {
    ASSERT_EQ(sigqueue(launcher, number, value), 0);
  }
  ASSERT_TRUE(eventually([&] { return count_of(SIGRTMAX) == 2; })) << read_bytes(log_path());
  // Only a repeat from the same sender is merged: the same signal from another process is not.
  const pid_t other_sender = fork();
  if (other_sender == 0) {
    _exit(kill(launcher, SIGUSR1) == 0 ? 0 : 1);
  }
  EXPECT_EQ(await(other_sender), 0);
  EXPECT_TRUE(eventually([&] { return count_of(SIGUSR1) == 2; })) << read_bytes(log_path());
  ASSERT_EQ(kill(launcher, SIGTERM), 0);
  EXPECT_EQ(await(launcher), kCounterEnded);

  for (const int number : standard) {
    EXPECT_EQ(count_of(number), number == SIGUSR1 ? 2 : 1) << number;
  }
  EXPECT_EQ(count_of(SIGRTMIN), 2);
  EXPECT_EQ(count_of(SIGRTMIN + 3), 1);
  EXPECT_EQ(count_of(SIGRTMAX), 2);
  EXPECT_EQ(count_of(SIGTERM), 1);
}

TEST_F(JobControlTest, ASignalForTheLaunchersWholeGroupReachesTheProgramOnce) {
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    std::function<void(pid_t started)> send;
    int status;
  };
  const Case cases[] = {
      {"kill of the group",
       {m_launcher, log_path()},
       [](pid_t started) { ASSERT_EQ(kill(-started, SIGTERM), 0); },
       kCounterEnded},
      // The launcher first, then its group, as timeout does, microseconds apart.
      {"kill of the launcher and then of its group",
       {m_launcher, log_path()},
       [](pid_t started) {
         ASSERT_EQ(kill(started, SIGTERM), 0);
         ASSERT_EQ(kill(-started, SIGTERM), 0);
       },
       kCounterEnded},
      {"timeout", {"timeout", "1", m_launcher, log_path()}, [](pid_t) {}, 124},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(log_path().c_str());
    const pid_t started = start(c.argv);
    await_ready();
    c.send(started);
    EXPECT_EQ(await(started), c.status);
    EXPECT_EQ(count_of(SIGTERM), 1) << read_bytes(log_path());
  }
}

TEST_F(JobControlTest, AStopSentToTheLauncherStopsTheProgramAndContinueResumesBoth) {
  for (const int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(stop);
    unlink(log_path().c_str());
    const pid_t launcher = start_counter();
    const pid_t program = await_ready();
    ASSERT_EQ(kill(launcher, stop), 0);
    EXPECT_EQ(await(launcher, true), stop);
    EXPECT_EQ(process_state(program), 'T');

    ASSERT_EQ(kill(launcher, SIGCONT), 0);
    EXPECT_TRUE(eventually([&] { return count_of(SIGCONT) == 1; })) << read_bytes(log_path());
    EXPECT_NE(process_state(program), 'T');
    ASSERT_EQ(kill(launcher, SIGTERM), 0);
    EXPECT_EQ(await(launcher), kCounterEnded);
    EXPECT_EQ(count_of(SIGCONT), 1);
  }
}

TEST_F(JobControlTest, AStopTheSystemDiscardsForTheLauncherDoesNotLeaveTheProgramStopped) {
  // As a session leader the launcher's group is orphaned: the system drops stops sent to it.
  const pid_t launcher = fork();
  if (launcher == 0) {
    for (int number = 1; number < NSIG; ++number) {
      signal(number, SIG_DFL);
    }
    setsid();
    execl(m_launcher.c_str(), "quorvalin", log_path().c_str(), static_cast<char*>(nullptr));
    _exit(kNotStarted);
  }
  const pid_t program = await_ready();
  ASSERT_EQ(kill(launcher, SIGTSTP), 0);
  EXPECT_TRUE(eventually([&] { return count_of(SIGCONT) == 1; })) << read_bytes(log_path());
  EXPECT_NE(process_state(program), 'T');
  ASSERT_EQ(kill(launcher, SIGTERM), 0);
  EXPECT_EQ(await(launcher), kCounterEnded);
  EXPECT_EQ(count_of(SIGHUP), 0) << "a dropped stop hangs nothing up";
}

TEST_F(JobControlTest, ClosedStandardStreamsChangeNothingButWhatCanBePrinted) {
  const auto close_all = [] {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      close(fd);
    }
  };
  const pid_t launcher = start({m_launcher, log_path()}, close_all);
  await_ready();
  ASSERT_EQ(kill(launcher, SIGTERM), 0);
  EXPECT_EQ(await(launcher), kCounterEnded);
  EXPECT_EQ(count_of(SIGTERM), 1);

  // A refused exec is still told from the program's own status, with nowhere to say why.
  ASSERT_EQ(mkdir((m_dir + "/quorvalin_x86_64").c_str(), 0755), 0);
  EXPECT_EQ(await(start({m_launcher, "--arch", "64"}, close_all)), 127);
}

TEST_F(JobControlTest, TheProgramEndsWhenTheLauncherIsKilled) {
  const pid_t launcher = start_counter();
  const pid_t program = await_ready();
  ASSERT_EQ(kill(launcher, SIGKILL), 0);
  EXPECT_EQ(await(launcher), 128 + SIGKILL);
  // Once the launcher is gone the program is no child of this test: it may stay a zombie.
  EXPECT_TRUE(eventually([&] {
    const char state = process_state(program);
    return state == 0 || state == 'Z';
  }));
}

// Runs the launcher with an empty /proc of its own, so /proc/self/exe cannot be read.
class WithoutProcTest : public JobControlTest {
 protected:
  void SetUp() override {
    JobControlTest::SetUp();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes cannot start without /proc";
#endif
    const pid_t probe = fork();
    if (probe == 0) {
      _exit(hide_proc() ? 0 : 1);
    }
    int status = 0;
    waitpid(probe, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      GTEST_SKIP() << "no private mount namespace with an empty /proc can be made here";
    }
  }

  // In the current process: a mount namespace of its own with an empty /proc.
  static bool hide_proc() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("none", "/proc", "tmpfs", 0, nullptr) == 0 && access("/proc/self/exe", F_OK) != 0;
  }
};

TEST_F(WithoutProcTest, TheLauncherFindsItselfFromArgv0AndNeverRunsAProgramFromTheCurrentFolder) {
  install("/bin/true", m_dir + "/quorvalin_x86_32");
  const TempDir elsewhere{"job_control_cwd"};
  // A program planted in the current folder, which must never run.
  write_bytes(elsewhere.path() + "/quorvalin_x86_32", "#!/bin/sh\n: > \"$0.ran\"\n");
  ASSERT_EQ(chmod((elsewhere.path() + "/quorvalin_x86_32").c_str(), 0755), 0);
  struct Case {
    std::string argv0;
    std::string search_path;
    std::string folder;
    int status;
  };
  const Case cases[] = {
      {m_launcher, "/usr/bin:/bin", elsewhere.path(), 0},
      {"quorvalin", "/nonexistent:relative:" + m_dir + ":/bin", elsewhere.path(), 0},
      {"./quorvalin", "/usr/bin:/bin", m_dir, 0},
      {"quorvalin", "/usr/bin:/bin:", elsewhere.path(), 255},
      {"quorvalin", "", elsewhere.path(), 255},
      {"./quorvalin", "/usr/bin:/bin", elsewhere.path(), 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv0 + " with PATH " + c.search_path + " in " + c.folder);
    const std::string err_path = m_dir + "/stderr";
    const auto prepare = [&] {
      if (!hide_proc() || chdir(c.folder.c_str()) != 0) {
        _exit(kNotStarted);
      }
      setenv("PATH", c.search_path.c_str(), 1);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, STDERR_FILENO);
    };
    const pid_t launcher = start({c.argv0}, prepare, m_launcher);
    EXPECT_EQ(await(launcher), c.status);
    const std::string err = read_bytes(err_path);
    if (c.status == 255) {
      EXPECT_EQ(err,
                "quorvalin: the folder that holds the launcher cannot be found: /proc/self/exe "
                "cannot be read and \"" +
                    c.argv0 +
                    "\" names no launcher file, so the program for the architecture "
                    "\"x86_32\" is not looked for.\n");
    } else {
      EXPECT_EQ(err, "");
    }
  }
  EXPECT_NE(access((elsewhere.path() + "/quorvalin_x86_32.ran").c_str(), F_OK), 0);
}

// A chain of nested folders whose path is longer than PATH_MAX, reached through descriptors
// since no path call can name its end; removed, innermost first, when destroyed.
class DeepFolder {
 public:
  explicit DeepFolder(const std::string& under) {
    m_fds.push_back(open(under.c_str(), O_RDONLY | O_DIRECTORY));
    for (std::size_t length = under.size(); length <= PATH_MAX; length += kName.size() + 1) {
      mkdirat(m_fds.back(), kName.c_str(), 0755);
      m_fds.push_back(openat(m_fds.back(), kName.c_str(), O_RDONLY | O_DIRECTORY));
    }
  }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;
  ~DeepFolder() {
    for (const std::string& name : m_files) {
      unlinkat(innermost(), name.c_str(), 0);
    }
    for (std::size_t i = m_fds.size() - 1; i > 0; --i) {
      close(m_fds[i]);
      unlinkat(m_fds[i - 1], kName.c_str(), AT_REMOVEDIR);
    }
    close(m_fds[0]);
  }

  int innermost() const { return m_fds.back(); }

  void add_program(const std::string& name, const std::string& bytes) {
    const int fd = openat(innermost(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    ASSERT_GE(fd, 0) << name;
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    m_files.push_back(name);
  }

 private:
  const std::string kName = std::string(200, 'd');
  std::vector<int> m_fds;
  std::vector<std::string> m_files;
};

TEST_F(JobControlTest, ALauncherDeeperThanPathMaxFindsItselfOnlyThroughArgv0) {
  DeepFolder deep(m_dir);
  deep.add_program("quorvalin", read_bytes(QUORVALIN_LAUNCHER_PATH));
  deep.add_program("quorvalin_x86_32", "#!/bin/sh\nexit 6\n");
  struct Case {
    std::string argv0;
    int status;
  };
  // Named through the current folder, the program beside the launcher runs; as a bare name
  // PATH does not hold, the current folder is not searched.
  const Case cases[] = {{"./quorvalin", 6}, {"quorvalin", 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv0);
    const std::string err_path = m_dir + "/stderr";
    const auto prepare = [&] {
      setenv("PATH", "/usr/bin:/bin", 1);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, STDERR_FILENO);
      if (fchdir(deep.innermost()) != 0) {
        _exit(kNotStarted);
      }
    };
    EXPECT_EQ(await(start({c.argv0}, prepare, "./quorvalin")), c.status);
    const bool said_why = read_bytes(err_path).find(
                              "quorvalin: the folder that holds the launcher "
                              "cannot be found") != std::string::npos;
    EXPECT_EQ(said_why, c.status == 255) << read_bytes(err_path);
  }
}

// An interactive bash on a pseudo-terminal of its own, typed at as a user would.
class InteractiveShell {
 public:
  explicit InteractiveShell(const std::string& folder) {
    m_pid = forkpty(&m_terminal, nullptr, nullptr, nullptr);
    if (m_pid == 0) {
      for (int number = 1; number < NSIG; ++number) {
        signal(number, SIG_DFL);
      }
      if (chdir(folder.c_str()) != 0) {
        _exit(kNotStarted);
      }
      setenv("PS1", kPrompt, 1);
      setenv("TERM", "dumb", 1);
      setenv("HISTFILE", "/dev/null", 1);
      setenv("INPUTRC", "/dev/null", 1);
      execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
      _exit(kNotStarted);
    }
  }
  InteractiveShell(const InteractiveShell&) = delete;
  InteractiveShell& operator=(const InteractiveShell&) = delete;
  ~InteractiveShell() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    close(m_terminal);
  }

  bool started() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }

  void type(const std::string& keys) {
    ASSERT_EQ(write(m_terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads the terminal until `text` appears after what earlier calls consumed; false (with
  // everything read so far in the failure message) when it does not within kPatience.
  bool expect(const std::string& text) {
    const Clock::time_point end = Clock::now() + kPatience;
    for (;;) {
      const std::string::size_type found = m_output.find(text, m_consumed);
      if (found != std::string::npos) {
        m_consumed = found + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      pollfd ready = {m_terminal, POLLIN, 0};
      char buffer[4096];
      ssize_t count = 0;
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0 ||
          (count = read(m_terminal, buffer, sizeof(buffer))) <= 0) {
        ADD_FAILURE() << "waited in vain for \"" << text << "\"; the terminal showed:\n"
                      << m_output;
        return false;
      }
      m_output.append(buffer, static_cast<std::size_t>(count));
    }
  }

  bool expect_prompt() { return expect(kPrompt); }

 private:
  static constexpr char kPrompt[] = "qv-prompt$ ";

  pid_t m_pid = -1;
  int m_terminal = -1;
  std::string m_output;
  std::string::size_type m_consumed = 0;
};

class TerminalTest : public JobControlTest {
 protected:
  void SetUp() override {
    JobControlTest::SetUp();
    ASSERT_TRUE(m_shell.started());
    ASSERT_TRUE(m_shell.expect_prompt());
  }

  InteractiveShell m_shell{m_dir};
};

TEST_F(TerminalTest, CtrlCReachesTheProgramOnceAndEndsTheLauncherLikeIt) {
  m_shell.type("./quorvalin log\n");
  await_ready();
  m_shell.type("\x03");
  ASSERT_TRUE(m_shell.expect_prompt());
  m_shell.type("echo status=$?\n");
  EXPECT_TRUE(m_shell.expect("status=130"));
  EXPECT_EQ(count_of(SIGINT), 1);
  EXPECT_EQ(log_lines().back(), "end fg");
}

TEST_F(TerminalTest, CtrlCInAShellLoopStopsTheLoop) {
  const std::string loop = "for i in 1 2 3; do ./quorvalin log$i; done";
  // Typed at the prompt, each launcher leads a job of its own; in a script, the launcher is in
  // the script's group, which must get the program's Ctrl-C too and stop.
  const std::string commands[] = {loop, "bash -c '" + loop + "'", "sh -c '" + loop + "'"};
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    for (const char* name : {"log1", "log2"}) {
      unlink(log_path(name).c_str());
    }
    m_shell.type(command + "\n");
    await_ready("log1");
    m_shell.type("\x03");
    ASSERT_TRUE(m_shell.expect_prompt());
    m_shell.type("echo m$((40+2))\n");
    ASSERT_TRUE(m_shell.expect("m42"));
    ASSERT_TRUE(m_shell.expect_prompt());
    EXPECT_EQ(count_of(SIGINT, "log1"), 1);
    EXPECT_NE(access(log_path("log2").c_str(), F_OK), 0) << "the loop went on";
  }
}

TEST_F(TerminalTest, CtrlZStopsTheJobAndFgResumesItInTheForeground) {
  // The counter ends on SIGCONT here, so `fg` lets it finish with its status. In a script the
  // whole job, the script included, must stop.
  const std::string command = "./quorvalin log " + std::to_string(SIGCONT);
  // The script's last word keeps a shell from replacing itself with the launcher.
  for (const std::string& typed : {command, "sh -c '" + command + "; exit $?'"}) {
    SCOPED_TRACE(typed);
    unlink(log_path().c_str());
    m_shell.type(typed + "\n");
    const pid_t program = await_ready();
    m_shell.type("\x1a");
    ASSERT_TRUE(m_shell.expect("Stopped"));
    ASSERT_TRUE(m_shell.expect_prompt());
    EXPECT_EQ(process_state(program), 'T');
    m_shell.type("fg\n");
    ASSERT_TRUE(m_shell.expect_prompt());
    m_shell.type("echo status=$?\n");
    EXPECT_TRUE(m_shell.expect("status=" + std::to_string(kCounterEnded)));
    EXPECT_EQ(read_bytes(log_path()),
              "ready " + std::to_string(program) + "\n" + std::to_string(SIGCONT) + "\nend fg\n");
  }
}

TEST_F(TerminalTest, AStoppedJobWhoseShellDiesIsHungUpOn) {
  // The system hangs up on the launcher's orphaned, stopped group; the program's group still
  // has its parent there and is not orphaned, so only the relay can tell it.
  m_shell.type("./quorvalin log\n");
  const pid_t program = await_ready();
  m_shell.type("\x1a");
  ASSERT_TRUE(m_shell.expect("Stopped"));
  ASSERT_EQ(kill(m_shell.pid(), SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return count_of(SIGHUP) == 1; })) << read_bytes(log_path());
  EXPECT_TRUE(eventually([&] {
    const char state = process_state(program);
    return state == 0 || state == 'Z';
  }));
}

TEST_F(TerminalTest, TimeoutInTheForegroundEndsTheProgramWithOneSignal) {
  // timeout signals the launcher and then its own group, which the launcher shares; a few
  // runs, since the second signal comes microseconds after the first.
  m_shell.type("for i in 1 2 3; do timeout 1 ./quorvalin t$i; done; echo done=$?\n");
  ASSERT_TRUE(m_shell.expect("done=124"));
  for (const char* name : {"t1", "t2", "t3"}) {
    EXPECT_EQ(count_of(SIGTERM, name), 1) << name << ": " << read_bytes(log_path(name));
    EXPECT_EQ(log_lines(name).back(), "end fg") << name;
  }
}

TEST_F(TerminalTest, AJobInTheBackgroundThatReadsTheTerminalStopsAndFgGivesItTheTerminal) {
  // The program records its parent, the launcher, before it reads.
  write_bytes(m_dir + "/quorvalin_x86_32",
              "#!/bin/sh\necho $PPID > \"${0%/*}/launcher\"; read -r line; echo \"got=$line\"\n");
  m_shell.type("./quorvalin &\n");
  ASSERT_TRUE(m_shell.expect_prompt());
  ASSERT_TRUE(eventually([&] { return !log_lines("launcher").empty(); }));
  const pid_t launcher = std::stoi(log_lines("launcher")[0]);
  ASSERT_TRUE(eventually([&] { return process_state(launcher) == 'T'; }));
  m_shell.type("jobs\n");
  ASSERT_TRUE(m_shell.expect("Stopped"));
  ASSERT_TRUE(m_shell.expect_prompt());
  m_shell.type("fg\n");
  ASSERT_TRUE(m_shell.expect("./quorvalin"));
  m_shell.type("hello\n");
  EXPECT_TRUE(m_shell.expect("got=hello"));
  ASSERT_TRUE(m_shell.expect_prompt());
  m_shell.type("echo status=$?\n");
  EXPECT_TRUE(m_shell.expect("status=0"));
}

}  // namespace
