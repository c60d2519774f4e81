// End-to-end tests of the launcher as a stand-in for its program: signals, job control, the
// terminal, the launcher's own death and finding itself, with a variant that logs its signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/base_string.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// The programs the tests run by name, found in the test's own tools folder only.
constexpr const char* kTools[] = {"sh", "bash", "timeout", "cat", "sed", "tee", "sleep", "python3"};
// The counter's status when one of its ending signals ended it.
constexpr int kCounterEnded = 3;
constexpr int kNotStarted = 99;

// Waits for the launcher to end, or to stop when `until_stopped`, as await_child does.
int await(pid_t pid, bool until_stopped = false) { return await_child(pid, until_stopped); }

// The two situations the launcher tells apart: it leads a process group of its own (a job of
// a job-control shell, setsid, a supervisor), or it is a member of its caller's group (a
// script, timeout, make).
enum class Situation { kOwnGroup, kCallersGroup };

const Situation kBothSituations[] = {Situation::kOwnGroup, Situation::kCallersGroup};

std::string name_of(Situation situation) {
  return situation == Situation::kOwnGroup ? "launcher leading its own group"
                                           : "launcher in a script's group";
}

// In the current process: a mount namespace of its own with an empty /proc.
bool hide_proc() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("none", "/proc", "tmpfs", 0, nullptr) == 0 && access("/proc/self/exe", F_OK) != 0;
}

// Whether hide_proc() works here, tried in a child.
bool can_hide_proc() {
  const pid_t probe = fork();
  if (probe == 0) {
    _exit(hide_proc() ? 0 : 1);
  }
  int status = 0;
  waitpid(probe, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In the current process and all it starts: the system refuses pidfd_open with `error`, as a
// kernel before 5.3 (ENOSYS) or an older container profile (EPERM) does. The call has the
// same number on every architecture.
bool refuse_process_descriptors(int error) {
  constexpr unsigned kPidfdOpen = 434;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kPidfdOpen, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

class JobControlTest : public testing::Test {
 protected:
  void SetUp() override {
    install(QUORVALIN_LAUNCHER_PATH, m_launcher);
    install(SIGNAL_COUNTER_PATH, m_dir + "/quorvalin_x86_32");
    install(SIGNAL_COUNTER_PATH, m_dir + "/counter");
    ASSERT_EQ(mkdir(m_tools.c_str(), 0755), 0);
    for (const char* tool : kTools) {
      for (const std::string folder : {"/usr/bin/", "/bin/"}) {
        if (access((folder + tool).c_str(), X_OK) == 0) {
          ASSERT_EQ(symlink((folder + tool).c_str(), (m_tools + "/" + tool).c_str()), 0);
          break;
        }
      }
    }
  }

  // Makes the program a shell script that starts a second counter, logging to LOG.child, and
  // then runs the counter itself: a program with a child, as shell-script variants are.
  void install_family() {
    write_bytes(m_dir + "/quorvalin_x86_32",
                "#!/bin/sh\n\"${0%/*}/counter\" --argv0 child \"$3.child\" &\n"
                "\"${0%/*}/counter\" \"$@\"\n");
  }

  bool has_tool(const std::string& name) const {
    return access((m_tools + "/" + name).c_str(), X_OK) == 0;
  }

  // A program a faulty launcher left running would hold the test's output open: end it.
  void TearDown() override {
    for (const pid_t program : m_programs) {
      const std::string command = proc_file(program, "cmdline");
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
      setenv("PATH", m_tools.c_str(), 1);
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

  // Starts `argv` as a job of its own (kOwnGroup), or from a script that leads the group and
  // waits for it (kCallersGroup). The script's status is the launcher's.
  pid_t start_in(Situation situation, std::vector<std::string> argv) {
    if (situation == Situation::kCallersGroup) {
      argv.insert(argv.begin(), {"sh", "-c", "\"$0\" \"$@\"; exit $?"});
    }
    return start(argv);
  }

  struct Started {
    pid_t first;
    pid_t program;
    pid_t launcher;
  };
  // A fresh log, the launcher with the counter started in `situation`, and the counter ready.
  Started start_counter_in(Situation situation) {
    unlink(log_path().c_str());
    const pid_t first = start_in(situation, {m_launcher, log_path()});
    const pid_t program = await_ready();
    return {first, program, parent_of(program)};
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

  // Whether the counter logging to `name` has logged its end.
  bool ended(const std::string& name) const {
    const std::vector<std::string> lines = log_lines(name);
    return !lines.empty() && lines.back().rfind("end ", 0) == 0;
  }

  // How often the counter logged `number`.
  long count_of(int number, const std::string& name = "log") const {
    const std::vector<std::string> lines = log_lines(name);
    return std::count(lines.begin(), lines.end(), std::to_string(number));
  }

  const TempDir m_temp{"job_control_test"};
  const std::string& m_dir = m_temp.path();
  const std::string m_launcher = m_dir + "/quorvalin";
  const std::string m_tools = m_dir + "/tools";
  std::vector<pid_t> m_programs;
};

// Waits until the launcher `pid`, a child of this test, has stopped; the signal that stopped it,
// or 0 when it did not within kPatience.
int launcher_stop_signal(pid_t pid) {
  int status = 0;
  const bool stopped = eventually(
      [&] { return waitpid(pid, &status, WNOHANG | WUNTRACED) == pid && WIFSTOPPED(status); });
  return stopped ? WSTOPSIG(status) : 0;
}

// Waits until the launcher `pid`, a child of this test, has been seen continued; whether it was
// within kPatience.
bool launcher_continues(pid_t pid) {
  return eventually([&] {
    int status = 0;
    return waitpid(pid, &status, WNOHANG | WCONTINUED) == pid && WIFCONTINUED(status);
  });
}

TEST_F(JobControlTest, EverySignalAProcessSendsReachesTheProgramOncePerReceipt) {
  for (const Situation situation : kBothSituations) {
    SCOPED_TRACE(name_of(situation));
    const Started job = start_counter_in(situation);
    const pid_t started = job.first, launcher = job.launcher;
    const int standard[] = {SIGALRM, SIGPWR,  SIGXCPU, SIGVTALRM, SIGPROF, SIGWINCH, SIGUSR2,
                            SIGURG,  SIGQUIT, SIGPIPE, SIGXFSZ,   SIGABRT, SIGSTKFLT};
    for (const int number : standard) {
      ASSERT_EQ(kill(launcher, number), 0);
    }
    // Real-time signals are queued, so both of a pair must arrive.
    const sigval value = {};
    for (const int number : {SIGRTMIN, SIGRTMIN, SIGRTMIN + 3, SIGRTMAX, SIGRTMAX}) {
      ASSERT_EQ(sigqueue(launcher, number, value), 0);
    }
    ASSERT_TRUE(eventually([&] { return count_of(SIGRTMAX) == 2; }))
        << read_bytes_if_present(log_path());
    // Each standard signal sent once the last has arrived is passed on again, however soon.
    for (long sent = 1; sent <= 5; ++sent) {
      ASSERT_EQ(kill(launcher, SIGUSR1), 0);
      ASSERT_TRUE(eventually([&] { return count_of(SIGUSR1) == sent; }))
          << read_bytes_if_present(log_path());
    }
    ASSERT_EQ(kill(launcher, SIGTERM), 0);
    EXPECT_EQ(await(started), kCounterEnded);

    for (const int number : standard) {
      EXPECT_EQ(count_of(number), 1) << number;
    }
    EXPECT_EQ(count_of(SIGUSR1), 5);
    EXPECT_EQ(count_of(SIGRTMIN), 2);
    EXPECT_EQ(count_of(SIGRTMIN + 3), 1);
    EXPECT_EQ(count_of(SIGRTMAX), 2);
    EXPECT_EQ(count_of(SIGTERM), 1);
  }
}

TEST_F(JobControlTest, TheProgramStandsInForTheJobOrStaysInItsCallersGroup) {
  for (const Situation situation : kBothSituations) {
    SCOPED_TRACE(name_of(situation));
    const Started job = start_counter_in(situation);
    const pid_t started = job.first, program = job.program, launcher = job.launcher;
    if (situation == Situation::kOwnGroup) {
      EXPECT_EQ(getpgid(program), program);
      EXPECT_EQ(getpgid(launcher), launcher);
    } else {
      EXPECT_EQ(getpgid(program), started) << "the program stays in the script's group";
      EXPECT_TRUE(eventually([&] { return getpgid(launcher) == launcher; }))
          << "the launcher leaves it, to receive only what is sent to it";
    }
    ASSERT_EQ(kill(program, SIGTERM), 0);
    EXPECT_EQ(await(started), kCounterEnded);
  }
}

TEST_F(JobControlTest, ASignalForTheWholeJobReachesEachOfItsProcessesOnce) {
  install_family();
  struct Case {
    std::string name;
    Situation situation;
    std::vector<std::string> argv;
    int signal;
    // Sends the signal, given the first process started and the launcher.
    std::function<void(pid_t started, pid_t launcher)> send;
    int status;
  };
  const auto to_group = [](int number) {
    return [number](pid_t started, pid_t) { ASSERT_EQ(kill(-started, number), 0); };
  };
  const Case cases[] = {
      // The script ends of the signal at once, so the launcher says so and returns 255.
      {"bash's kill %1: TERM to the job",
       Situation::kOwnGroup,
       {},
       SIGTERM,
       to_group(SIGTERM),
       255},
      {"a runner's TERM to the job script's group",
       Situation::kCallersGroup,
       {},
       SIGTERM,
       to_group(SIGTERM),
       128 + SIGTERM},
      {"a runner's KILL to the job script's group",
       Situation::kCallersGroup,
       {},
       SIGKILL,
       to_group(SIGKILL),
       128 + SIGKILL},
      {"TERM to the launcher alone",
       Situation::kOwnGroup,
       {},
       SIGTERM,
       [](pid_t, pid_t launcher) { ASSERT_EQ(kill(launcher, SIGTERM), 0); },
       255},
      // timeout signals the launcher and then its own group, the launcher's caller's.
      {"timeout 1",
       Situation::kOwnGroup,
       {"timeout", "1", m_launcher, log_path()},
       SIGTERM,
       [](pid_t, pid_t) {},
       124},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(log_path().c_str());
    unlink(log_path("log.child").c_str());
    const pid_t started =
        c.argv.empty() ? start_in(c.situation, {m_launcher, log_path()}) : start(c.argv);
    const pid_t program = await_ready();
    const pid_t child = await_ready("log.child");
    // The program's parent is the script that starts the second counter; its parent the launcher.
    const pid_t launcher = parent_of(parent_of(program));
    c.send(started, launcher);
    EXPECT_EQ(await(started), c.status);
    EXPECT_TRUE(eventually([&] { return gone(program) && gone(child) && gone(launcher); }))
        << "something of the job is left running";
    if (c.signal != SIGKILL) {
      EXPECT_EQ(count_of(c.signal, "log.child"), 1) << read_bytes_if_present(log_path("log.child"));
      // timeout's second signal reaches the program directly, after the launcher passed on
      // the first: a program that handles it may see it twice.
      EXPECT_GE(count_of(c.signal), 1) << read_bytes_if_present(log_path());
      EXPECT_LE(count_of(c.signal), c.name == "timeout 1" ? 2 : 1)
          << read_bytes_if_present(log_path());
    }
  }
}

TEST_F(JobControlTest, ASignalToTheCallersGroupAtAnyMomentOfTheStartReachesTheJob) {
  // A runner cancels a job the moment it started it: at no moment of the launcher's start is
  // its caller's group without the launcher or the program. The caller leads the group, holds
  // the signal back for itself (a shell's trap would take it in the child it forks, before
  // exec) and returns the launcher's status once the program has ended of it.
  std::mt19937 random(1);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  std::string launcher = m_launcher;
  std::string log = log_path();
  std::string settle = "+0";
  char* const argv[] = {&launcher[0], &log[0], &settle[0], nullptr};
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    unlink(log_path().c_str());
    int forked[2];
    ASSERT_EQ(pipe2(forked, O_CLOEXEC), 0);
    const pid_t caller = fork();
    if (caller == 0) {
      setpgid(0, 0);
      sigset_t term;
      sigemptyset(&term);
      sigaddset(&term, SIGTERM);
      sigprocmask(SIG_BLOCK, &term, nullptr);
      const pid_t child = fork();
      if (child == 0) {
        sigprocmask(SIG_UNBLOCK, &term, nullptr);
        execv(argv[0], argv);
        _exit(kNotStarted);
      }
      static_cast<void>(write(forked[1], "", 1));
      int status = 0;
      waitpid(child, &status, 0);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    close(forked[1]);
    char byte;
    ASSERT_EQ(read(forked[0], &byte, 1), 1);
    close(forked[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(kill(-caller, SIGTERM), 0);
    // The program catches it once ready, or ends of it before; or the launcher's own process
    // does, before it holds signals back.
    const int status = await(caller);
    ASSERT_TRUE(status == kCounterEnded || status == 255 || status == 128 + SIGTERM) << status;
  }
}

TEST_F(JobControlTest, AStopSentToTheLauncherStopsTheProgramAndContinueResumesIt) {
  struct Case {
    std::string name;
    Situation situation;
    int stop;
    // Whether the launcher stops with its program: only as a job of its own.
    bool follows;
  };
  const Case cases[] = {
      {"TSTP, own group", Situation::kOwnGroup, SIGTSTP, true},
      {"TTIN, own group", Situation::kOwnGroup, SIGTTIN, true},
      {"TTOU, own group", Situation::kOwnGroup, SIGTTOU, true},
      {"TSTP, script's group", Situation::kCallersGroup, SIGTSTP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Started job = start_counter_in(c.situation);
    const pid_t started = job.first, program = job.program, launcher = job.launcher;
    // Stop, continue, stop again, each once the last has taken effect: no time merges them. A
    // stop sent before the program has handled the continue would discard that continue, so
    // the continue has taken effect once the program has logged it.
    for (const int number : {c.stop, SIGCONT, c.stop}) {
      ASSERT_EQ(kill(launcher, number), 0);
      const bool stopping = number != SIGCONT;
      EXPECT_TRUE(eventually([&] { return (process_state(program) == 'T') == stopping; }));
      if (!stopping) {
        EXPECT_TRUE(eventually([&] { return count_of(SIGCONT) == 1; }))
            << read_bytes_if_present(log_path());
      }
      if (c.follows && stopping) {
        EXPECT_EQ(launcher_stop_signal(launcher), c.stop) << "stopped as the program was";
      } else if (c.follows) {
        EXPECT_TRUE(launcher_continues(launcher));
      } else {
        EXPECT_NE(process_state(launcher), 'T') << "a script never waits on a stopped launcher";
      }
    }
    EXPECT_EQ(process_state(program), 'T');
    ASSERT_EQ(kill(launcher, SIGCONT), 0);
    EXPECT_TRUE(eventually([&] { return count_of(SIGCONT) == 2; }))
        << read_bytes_if_present(log_path());
    ASSERT_EQ(kill(launcher, SIGTERM), 0);
    EXPECT_EQ(await(started), kCounterEnded);
    EXPECT_EQ(count_of(SIGCONT), 2);
  }
}

TEST_F(JobControlTest, AProgramStoppedAndContinuedByItsPidGoesOnAndItsEndIsSeen) {
  // htop, cpulimit or a script stop and continue the program itself; whoever waits for the
  // launcher must see it end.
  struct Case {
    Situation situation;
    // What continues the program: its pid, or its group as `kill -CONT -PGID` does.
    bool by_group;
  };
  const Case cases[] = {{Situation::kOwnGroup, false},
                        {Situation::kOwnGroup, true},
                        {Situation::kCallersGroup, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(name_of(c.situation) + (c.by_group ? ", continued by group" : ", by pid"));
    unlink(log_path().c_str());
    const pid_t started = start_in(c.situation, {m_launcher, log_path()});
    const pid_t program = await_ready();
    ASSERT_EQ(kill(program, SIGSTOP), 0);
    ASSERT_TRUE(eventually([&] { return process_state(program) == 'T'; }));
    if (c.situation == Situation::kOwnGroup) {
      EXPECT_EQ(launcher_stop_signal(started), SIGSTOP) << "the job is shown stopped, as it was";
    }
    ASSERT_EQ(kill(c.by_group ? -getpgid(program) : program, SIGCONT), 0);
    EXPECT_TRUE(eventually([&] { return count_of(SIGCONT) == 1; }))
        << read_bytes_if_present(log_path());
    if (c.by_group) {
      EXPECT_TRUE(launcher_continues(started)) << "the job is shown running again";
    }
    ASSERT_EQ(kill(program, SIGTERM), 0);
    EXPECT_EQ(await(started), kCounterEnded);
  }
}

TEST_F(JobControlTest, WhereTheSystemRefusesProcessDescriptorsTheEndOfAStoppedProgramIsSeen) {
  // The launcher follows the program's stop only when it can tell the program's end: through
  // its /proc entry where pidfd_open is refused, and not at all when /proc is missing too.
  struct Case {
    std::string name;
    int error;
    bool without_proc;
  };
  std::vector<Case> cases = {{"ENOSYS", ENOSYS, false}, {"EPERM", EPERM, false}};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  if (can_hide_proc()) {
    cases.push_back({"EPERM and no /proc", EPERM, true});
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(log_path().c_str());
    const pid_t started = start({m_launcher, log_path()}, [&] {
      if ((c.without_proc && !hide_proc()) || !refuse_process_descriptors(c.error)) {
        _exit(kNotStarted);
      }
    });
    const pid_t program = await_ready();
    ASSERT_EQ(kill(program, SIGSTOP), 0);
    if (!c.without_proc) {
      EXPECT_EQ(launcher_stop_signal(started), SIGSTOP) << "the job is shown stopped";
    }
    // Ended while the launcher follows its stop: the launcher must see it and end too.
    ASSERT_EQ(kill(program, SIGKILL), 0);
    EXPECT_EQ(await(started), 255);
  }
}

TEST_F(JobControlTest, TheSystemsSignalsForTheProgramArePassedOn) {
  // An alarm set before exec belongs to the launcher's process now; the program would get it.
  for (const Situation situation : kBothSituations) {
    SCOPED_TRACE(name_of(situation));
    unlink(log_path().c_str());
    const pid_t started = start({m_launcher, log_path(), std::to_string(SIGALRM)}, [&] {
      if (situation == Situation::kCallersGroup) {
        setpgid(0, getppid() == 0 ? 0 : getpgid(getppid()));
      }
      alarm(1);
    });
    await_ready();
    EXPECT_EQ(await(started), kCounterEnded);
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{log_lines()[0], std::to_string(SIGALRM), "end notty"}));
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
  EXPECT_TRUE(eventually([&] { return count_of(SIGCONT) == 1; }))
      << read_bytes_if_present(log_path());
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
  EXPECT_TRUE(eventually([&] { return gone(program); }));
}

// Runs the launcher with an empty /proc of its own, so /proc/self/exe cannot be read.
class WithoutProcTest : public JobControlTest {
 protected:
  void SetUp() override {
    JobControlTest::SetUp();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes cannot start without /proc";
#endif
    if (!can_hide_proc()) {
      GTEST_SKIP() << "no private mount namespace with an empty /proc can be made here";
    }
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
      {m_launcher, m_tools, elsewhere.path(), 0},
      {"quorvalin", "/nonexistent:relative:" + m_dir + ":" + m_tools, elsewhere.path(), 0},
      {"./quorvalin", m_tools, m_dir, 0},
      {"quorvalin", m_tools + ":", elsewhere.path(), 255},
      {"quorvalin", "", elsewhere.path(), 255},
      {"./quorvalin", m_tools, elsewhere.path(), 255},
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

// A program on a pseudo-terminal of its own, leading its session, typed at as a user would:
// an interactive bash unless told otherwise.
class TerminalSession {
 public:
  explicit TerminalSession(const std::string& folder,
                           std::vector<std::string> argv = {"/bin/bash", "--norc", "--noprofile",
                                                            "-i"}) {
    std::vector<char*> words;
    for (std::string& word : argv) {
      words.push_back(&word[0]);
    }
    words.push_back(nullptr);
    m_pid = forkpty(&m_terminal, nullptr, nullptr, nullptr);
    if (m_pid == 0) {
      for (int number = 1; number < NSIG; ++number) {
        signal(number, SIG_DFL);
      }
      if (chdir(folder.c_str()) != 0) {
        _exit(kNotStarted);
      }
      setenv("PS1", kPrompt, 1);
      setenv("PATH", (folder + "/tools").c_str(), 1);
      setenv("TERM", "dumb", 1);
      setenv("HISTFILE", "/dev/null", 1);
      setenv("INPUTRC", "/dev/null", 1);
      execv(words[0], words.data());
      _exit(kNotStarted);
    }
  }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
  ~TerminalSession() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    close(m_terminal);
  }

  bool started() const { return m_pid > 0; }
  // The terminal's foreground process group, as the system keeps it.
  pid_t foreground_group() const { return tcgetpgrp(m_terminal); }
  pid_t pid() const { return m_pid; }

  // Closes the terminal's master side: the system hangs the terminal up.
  void hang_up() {
    close(m_terminal);
    m_terminal = -1;
  }

  // Waits for the program that leads the session, as await() does.
  int await_end() {
    const int status = await(m_pid);
    m_pid = -1;
    return status;
  }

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
  // The shell's report of a stopped job, and its prompt after it.
  bool expect_stopped() { return expect("Stopped") && expect_prompt(); }
  // Asks bash for its long list of jobs and reads whether the job stands there as `report`:
  // "Stopped  " (padded) for a stop by SIGTSTP, "Stopped (tty input)" by SIGTTIN, "Stopped
  // (signal)" by SIGSTOP...
  bool expect_listed(const std::string& report) {
    type("jobs -l\n");
    return expect(report) && expect_prompt();
  }
  // Asks the shell for the last command's status and reads whether it was `status`.
  bool expect_status(int status) {
    type("echo status=$?\n");
    return expect("status=" + std::to_string(status));
  }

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

  TerminalSession m_shell{m_dir};
};

TEST_F(TerminalTest, CtrlCReachesTheProgramOnceAndEndsTheLauncherLikeIt) {
  m_shell.type("./quorvalin log\n");
  await_ready();
  m_shell.type("\x03");
  ASSERT_TRUE(m_shell.expect_prompt());
  EXPECT_TRUE(m_shell.expect_status(130));
  EXPECT_EQ(count_of(SIGINT), 1);
  EXPECT_EQ(log_lines().back(), "end fg");
}

TEST_F(TerminalTest, CtrlCInALoopStopsTheLoop) {
  const std::string loop = "for i in 1 2 3; do ./quorvalin log$i; done";
  struct Case {
    std::string command;
    // The program catches Ctrl-C and exits 1 instead of dying of it: a shell loop would go
    // on, as it would for the program run directly, but Python has its KeyboardInterrupt.
    bool exits_1;
  };
  // Typed at the prompt, each launcher leads a job of its own; in a script or a Python loop,
  // the launcher is in its caller's group, which must get Ctrl-C too and stop.
  std::vector<Case> cases = {
      {loop, false}, {"bash -c '" + loop + "'", false}, {"sh -c '" + loop + "'", false}};
  if (has_tool("python3")) {
    cases.push_back(
        {"python3 -c 'import subprocess\nfor i in 1, 2, 3: "
         "subprocess.run([\"./quorvalin\", \"log%d\" % i])'",
         true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    for (const char* name : {"log1", "log2"}) {
      unlink(log_path(name).c_str());
    }
    if (c.exits_1) {
      write_bytes(m_dir + "/quorvalin_x86_32",
                  "#!/bin/sh\ntrap 'exit 1' INT\n\"${0%/*}/counter\" \"$@\"\n");
    }
    m_shell.type(c.command + "\n");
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
    ASSERT_TRUE(m_shell.expect_stopped());
    EXPECT_TRUE(eventually([&] { return process_state(program) == 'T'; }));
    EXPECT_TRUE(m_shell.expect_listed("Stopped  ")) << "stopped by SIGTSTP, as the program was";
    m_shell.type("fg\n");
    ASSERT_TRUE(m_shell.expect_prompt());
    EXPECT_TRUE(m_shell.expect_status(kCounterEnded));
    EXPECT_EQ(read_bytes_if_present(log_path()),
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
  EXPECT_TRUE(eventually([&] { return count_of(SIGHUP) == 1; }))
      << read_bytes_if_present(log_path());
  EXPECT_TRUE(eventually([&] { return gone(program); }));
}

TEST_F(TerminalTest, TimeoutInTheForegroundEndsTheWholeProgram) {
  // timeout signals the launcher and then its own group, which the launcher shares: the
  // program's child has it once, the program that handles it once or twice; a few runs, since
  // the second signal comes microseconds after the first.
  install_family();
  m_shell.type("for i in 1 2 3; do timeout 1 ./quorvalin t$i; done; echo done=$?\n");
  ASSERT_TRUE(m_shell.expect("done=124"));
  for (const std::string name : {"t1", "t2", "t3"}) {
    // The script ends of the signal at once; its counters a moment later.
    EXPECT_TRUE(eventually([&] { return ended(name) && ended(name + ".child"); })) << name;
    EXPECT_EQ(count_of(SIGTERM, name + ".child"), 1) << name;
    EXPECT_GE(count_of(SIGTERM, name), 1) << name << ": " << read_bytes_if_present(log_path(name));
    EXPECT_LE(count_of(SIGTERM, name), 2) << name << ": " << read_bytes_if_present(log_path(name));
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
  EXPECT_TRUE(m_shell.expect_listed("Stopped (tty input)")) << "stopped as the program was";
  m_shell.type("fg\n");
  ASSERT_TRUE(m_shell.expect("./quorvalin"));
  m_shell.type("hello\n");
  EXPECT_TRUE(m_shell.expect("got=hello"));
  ASSERT_TRUE(m_shell.expect_prompt());
  EXPECT_TRUE(m_shell.expect_status(0));
}

TEST_F(TerminalTest, CtrlZStopsTheWholeJobAndFgOrBgContinueAllOfIt) {
  install_family();
  const std::string command = "./quorvalin log";
  struct Case {
    std::string typed;
    // "fg", "bg" (then `kill %1`), or "&" (started in the background, then `fg`).
    std::string how;
  };
  const Case cases[] = {
      {command, "fg"},
      {command, "bg"},
      {command, "&"},
      {"sh -c '" + command + "; exit $?'", "fg"},
      {"sh -c '" + command + "; exit $?'", "bg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed + " with " + c.how);
    for (const char* name : {"log", "log.child"}) {
      unlink(log_path(name).c_str());
    }
    m_shell.type(c.typed + (c.how == "&" ? " &\n" : "\n"));
    const pid_t program = await_ready();
    const pid_t child = await_ready("log.child");
    const auto count_in_both = [&](int number, long count) {
      return eventually(
          [&] { return count_of(number) == count && count_of(number, "log.child") == count; });
    };
    if (c.how != "&") {
      m_shell.type("\x1a");
      ASSERT_TRUE(m_shell.expect_stopped());
      // The shell reports a job stopped once its own child has; the others stop as the
      // system gets round to each.
      EXPECT_TRUE(
          eventually([&] { return process_state(program) == 'T' && process_state(child) == 'T'; }));
    }
    if (c.how == "bg") {
      m_shell.type("bg\n");
      ASSERT_TRUE(m_shell.expect_prompt());
      EXPECT_TRUE(count_in_both(SIGCONT, 1)) << read_bytes_if_present(log_path());
      m_shell.type("kill %1; wait\n");
      ASSERT_TRUE(m_shell.expect_prompt());
      EXPECT_TRUE(count_in_both(SIGTERM, 1)) << read_bytes_if_present(log_path());
    } else {
      if (c.how == "&") {
        ASSERT_TRUE(m_shell.expect_prompt());
      }
      m_shell.type("fg\n");
      // The shell names the job it brings to the foreground.
      ASSERT_TRUE(m_shell.expect(c.typed));
      if (c.how == "fg") {
        EXPECT_TRUE(count_in_both(SIGCONT, 1)) << read_bytes_if_present(log_path());
      }
      EXPECT_TRUE(
          eventually([&] { return process_state(program) != 'T' && process_state(child) != 'T'; }));
      // The keyboard is the job's again: Ctrl-C reaches both once, the program in the
      // foreground. The shell names the job before it hands it the terminal, so the key waits
      // until the shell's own group no longer holds it.
      EXPECT_TRUE(eventually([&] { return m_shell.foreground_group() != m_shell.pid(); }));
      m_shell.type("\x03");
      ASSERT_TRUE(m_shell.expect_prompt());
      EXPECT_TRUE(count_in_both(SIGINT, 1)) << read_bytes_if_present(log_path());
      EXPECT_TRUE(eventually([&] { return ended("log"); }));
      EXPECT_EQ(log_lines().back(), "end fg");
    }
    EXPECT_TRUE(eventually([&] { return gone(program) && gone(child); }));
  }
}

TEST_F(TerminalTest, APipelineMemberTypedAtStopsAndResumesWithItsPipeline) {
  write_bytes(m_dir + "/quorvalin_x86_32", "#!/bin/sh\nexec sed -u 's/^/got=/'\n");
  m_shell.type("cat | ./quorvalin\n");
  m_shell.type("one\n");
  ASSERT_TRUE(m_shell.expect("got=one"));
  m_shell.type("\x1a");
  ASSERT_TRUE(m_shell.expect_stopped());
  m_shell.type("fg\n");
  m_shell.type("two\n");
  ASSERT_TRUE(m_shell.expect("got=two"));
  m_shell.type("\x04");
  ASSERT_TRUE(m_shell.expect_prompt());
  EXPECT_TRUE(m_shell.expect_status(0));
}

TEST_F(TerminalTest, ALauncherPipedIntoTeeStopsResumesAndEndsWithIt) {
  m_shell.type("./quorvalin log | tee tee.out\n");
  const pid_t program = await_ready();
  m_shell.type("\x1a");
  ASSERT_TRUE(m_shell.expect_stopped());
  EXPECT_TRUE(eventually([&] { return process_state(program) == 'T'; }));
  m_shell.type("fg\n");
  EXPECT_TRUE(eventually([&] { return count_of(SIGCONT) == 1; }))
      << read_bytes_if_present(log_path());
  m_shell.type("\x03");
  ASSERT_TRUE(m_shell.expect_prompt());
  m_shell.type("echo m$((40+2))\n");
  EXPECT_TRUE(m_shell.expect("m42"));
  EXPECT_EQ(count_of(SIGINT), 1);
  EXPECT_TRUE(eventually([&] { return gone(program); }));
}

TEST_F(TerminalTest, ASignalSentToTheLauncherAloneIsNotTheScriptsToo) {
  // The program takes its time to end of a SIGINT sent to the launcher alone: the script that
  // runs the launcher was sent nothing and goes on.
  m_shell.type("sh -c './quorvalin log 2 +1500; echo after=$?'\n");
  const pid_t program = await_ready();
  ASSERT_EQ(kill(parent_of(program), SIGINT), 0);
  EXPECT_TRUE(m_shell.expect("after=130"));
  ASSERT_TRUE(m_shell.expect_prompt());
  EXPECT_EQ(count_of(SIGINT), 1);
}

// The launcher as the leader of its terminal's session, as `ssh -t host quorvalin`,
// `xterm -e` or `script -qc` start it: its group is orphaned.
class SessionLeaderTest : public JobControlTest {
 protected:
  void start_session(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {m_launcher};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    m_session = std::make_unique<TerminalSession>(m_dir, argv);
    ASSERT_TRUE(m_session->started());
  }

  std::unique_ptr<TerminalSession> m_session;
};

TEST_F(SessionLeaderTest, TheTerminalsHangUpReachesTheProgramAndItsChildren) {
  for (const bool family : {false, true}) {
    SCOPED_TRACE(family ? "a program with a child" : "a single program");
    if (family) {
      install_family();
    }
    for (const char* name : {"log", "log.child"}) {
      unlink(log_path(name).c_str());
    }
    start_session({log_path()});
    const pid_t program = await_ready();
    const pid_t child = family ? await_ready("log.child") : 0;
    m_session->hang_up();
    EXPECT_TRUE(eventually([&] { return count_of(SIGHUP) == 1; }))
        << read_bytes_if_present(log_path());
    // A script ends of the hang-up at once, and the launcher says so.
    EXPECT_EQ(m_session->await_end(), family ? 255 : kCounterEnded);
    EXPECT_TRUE(eventually([&] { return gone(program); }));
    if (family) {
      // The system's own, to the terminal's foreground group once its leader has ended.
      EXPECT_TRUE(eventually([&] { return count_of(SIGHUP, "log.child") == 1; }));
      EXPECT_TRUE(eventually([&] { return gone(child); }));
    }
  }
}

TEST_F(SessionLeaderTest, AShellThatLeadsTheSessionIsNotFrozenByCtrlZ) {
  // ssh -t host 'quorvalin; echo done', script -qc, xterm -e sh -c: the shell's group is
  // orphaned, so the system discards the terminal's stop for the program, as when the shell
  // runs it directly; the typed line reaches it and the shell goes on.
  write_bytes(m_dir + "/quorvalin_x86_32",
              "#!/bin/sh\necho $$ > \"${0%/*}/program\"; read -r line; echo \"got=$line\"\n");
  for (const std::string shell : {"/bin/sh", "/bin/bash", "/bin/zsh"}) {
    if (access(shell.c_str(), X_OK) != 0) {
      continue;
    }
    SCOPED_TRACE(shell);
    unlink((m_dir + "/program").c_str());
    m_session = std::make_unique<TerminalSession>(
        m_dir, std::vector<std::string>{shell, "-c", "./quorvalin; echo done=$?"});
    ASSERT_TRUE(m_session->started());
    ASSERT_TRUE(eventually([&] { return !log_lines("program").empty(); }));
    m_session->type("\x1a");
    m_session->type("hello\n");
    EXPECT_TRUE(m_session->expect("got=hello"));
    EXPECT_TRUE(m_session->expect("done=0"));
    EXPECT_EQ(m_session->await_end(), 0);
  }
}

TEST_F(SessionLeaderTest, CtrlZLeavesTheProgramRunningWithTheTerminal) {
  start_session({log_path()});
  const pid_t program = await_ready();
  m_session->type("\x1a");
  EXPECT_TRUE(eventually([&] { return count_of(SIGCONT) == 1; }))
      << read_bytes_if_present(log_path());
  EXPECT_TRUE(eventually([&] { return process_state(program) != 'T'; }));
  m_session->type("\x03");
  EXPECT_EQ(m_session->await_end(), 128 + SIGINT);
  EXPECT_EQ(count_of(SIGINT), 1);
  EXPECT_EQ(log_lines().back(), "end fg") << "the program kept the terminal";
}

TEST_F(JobControlTest, TheLaunchersOwnWritesNeitherEndNorStopIt) {
  // Its standard error a pipe nobody reads: the line about the program's end fails, and the
  // status is still the one that tells.
  write_bytes(m_dir + "/quorvalin_x86_32", "#!/bin/sh\nkill -KILL $$\n");
  int unread[2];
  ASSERT_EQ(pipe(unread), 0);
  close(unread[0]);
  EXPECT_EQ(await(start({m_launcher}, [&] { dup2(unread[1], STDERR_FILENO); })), 255);
  close(unread[1]);
}

TEST_F(JobControlTest, ARefusedProgramIsReportedWithNoDescriptorFree) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer builds link the launcher dynamically, and the loader needs "
                  "descriptors of its own to start it";
#endif
  ASSERT_EQ(mkdir((m_dir + "/quorvalin_x86_64").c_str(), 0755), 0);
  const std::string err_path = m_dir + "/stderr";
  const pid_t launcher = start({m_launcher, "--arch", "64"}, [&] {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, STDERR_FILENO);
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
      close(fd);
    }
    const rlimit three = {3, 3};
    setrlimit(RLIMIT_NOFILE, &three);
  });
  EXPECT_EQ(await(launcher), 127);
  EXPECT_NE(read_bytes(err_path).find("quorvalin: " + m_dir + "/quorvalin_x86_64: Is a directory"),
            std::string::npos)
      << read_bytes(err_path);
}

TEST_F(JobControlTest, AsProcessOneTheLauncherReapsOrphansAndPassesOnWhatItIsSent) {
  // The program leaves an orphan, which the system hands to process 1, and waits until it has
  // been reaped before it starts the counter.
  write_bytes(m_dir + "/quorvalin_x86_32",
              "#!/bin/sh\n"
              "sh -c 'sleep 0 & echo $! > \"$0\"' \"${0%/*}/orphan\"\n"
              "orphan=$(cat \"${0%/*}/orphan\")\n"
              "i=0\n"
              "while [ -e /proc/$orphan ]; do\n"
              "  i=$((i + 1)); [ $i -lt 2000 ] || exit 1; sleep 0.01\n"
              "done\n"
              "exec \"${0%/*}/counter\" \"$@\"\n");
  const pid_t outer = start({m_launcher, log_path()}, [] {
    // A pid namespace of its own, with its own /proc, in which the launcher is process 1.
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
      _exit(kNotStarted);
    }
    const pid_t first = fork();
    if (first != 0) {
      int status = 0;
      waitpid(first, &status, 0);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", 0, nullptr) != 0) {
      _exit(kNotStarted);
    }
  });
  const bool ready = eventually([&] { return !log_lines().empty() || gone(outer); });
  if (!ready || log_lines().empty()) {
    const int status = await(outer);
    if (status == kNotStarted) {
      GTEST_SKIP() << "no pid namespace can be made here";
    }
    FAIL() << "the program ended with " << status << " before it was ready";
  }
  // A container runtime's signal, from outside the namespace.
  const std::vector<std::string> children =
      split(proc_file(outer, "task/" + std::to_string(outer) + "/children"), ' ');
  ASSERT_FALSE(children.empty());
  ASSERT_EQ(kill(std::stoi(children[0]), SIGTERM), 0);
  EXPECT_EQ(await(outer), kCounterEnded);
  EXPECT_EQ(count_of(SIGTERM), 1);
}

}  // namespace
