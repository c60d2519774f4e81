// End-to-end tests of the launcher: a copy of the built program runs in a folder of its own
// beside small variant scripts that record what they were given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/archive_writer.h"
#include "base/base_string.h"
#include "base/json/object.h"
#include "base/json/value.h"
#include "base/process.h"
#include "support/test_support.h"

namespace {

void write_bytes_with_mode(const std::string& path, const std::string& bytes, mode_t mode) {
  write_bytes(path, bytes);
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The suite's English text for `key`, read from the document the archive is packed from.
std::string english_text(const std::string& key) {
  return json::Object::parse(read_bytes(QUORVALIN_SOURCE_DIR "/data/l10n/en.json"))
      .value(key)
      .get<std::string>();
}

std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> words;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = bytes.find('\0', start)) != std::string::npos;
       start = end + 1) {
    words.push_back(bytes.substr(start, end - start));
  }
  return words;
}

// A variant that records its argument vector, NUL-separated, in the file "args" beside it.
constexpr char kRecordingVariant[] =
    "#!/bin/sh\n"
    "for word in \"$0\" \"$@\"; do printf '%s\\0' \"$word\"; done > \"${0%/*}/args\"\n"
    "while read -r key value; do\n"
    "  case $key in SigBlk:|SigIgn:) echo \"$key $value\";; esac\n"
    "done < /proc/$$/status > \"${0%/*}/signals\"\n";

// The body of a variant that waits up to 30 s, in steps short enough for a trap to run soon.
constexpr char kWaiting[] = "i=0; while [ $i -lt 3000 ]; do /bin/sleep 0.01; i=$((i + 1)); done\n";

// The status of the test's own child when the launcher could not be started at all.
constexpr int kLauncherNotStarted = 99;

struct Outcome {
  int status;  // exit status, or 128 + signal number when the launcher itself was killed
  std::string err;
};

class LauncherTest : public testing::Test {
 protected:
  void SetUp() override {
    m_launcher = m_dir + "/quorvalin";
    write_bytes_with_mode(m_launcher, read_bytes(QUORVALIN_LAUNCHER_PATH), 0755);
  }

  void add_variant(const std::string& arch, const std::string& script, mode_t mode = 0755) {
    write_bytes_with_mode(m_dir + "/quorvalin_" + arch, script, mode);
  }

  void add_archive() {
    write_bytes_with_mode(m_dir + "/quorvalin.qvok", read_bytes(QUORVALIN_ARCHIVE_PATH), 0644);
  }

  void add_archive_with_document(const std::string& document) {
    write_bytes_with_mode(
        m_dir + "/quorvalin.qvok",
        write_archive({{"l10n/en.json", document}}, ArchiveCompression::kWhenSmaller), 0644);
  }

  // Starts the launcher with `args` after argv[0]; its standard error goes to a file.
  // `prepare` runs in the child just before exec.
  pid_t start(
      const std::vector<std::string>& args, const std::string& argv0 = "quorvalin",
      const std::function<void()>& prepare = [] {}) {
    std::vector<const char*> argv = {argv0.c_str()};
    for (const std::string& arg : args) {
      argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);
    const std::string err_path = m_dir + "/stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      // The launcher keeps signals it finds ignored; start it as a shell would start a job.
      for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        signal(signal_number, SIG_DFL);
      }
      setpgid(0, 0);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      prepare();
      execve(m_launcher.c_str(), const_cast<char* const*>(argv.data()), m_environment.get());
      _exit(kLauncherNotStarted);
    }
    return pid;
  }

  // Waits for the launcher, as await_child does.
  Outcome finish(pid_t pid) {
    const int code = await_child(pid);
    return {code, read_bytes(m_dir + "/stderr")};
  }

  Outcome run(const std::vector<std::string>& args, const std::string& argv0 = "quorvalin") {
    return finish(start(args, argv0));
  }

  // What the launcher says of a missing variant when the archive has no text for it.
  static std::string plain_arch_failure(const std::string& arch) {
    return "quorvalin: there is no program for the architecture \"" + arch + "\".";
  }

  // The launcher's last line for the variant of `arch` that is not in the folder.
  std::string missing_line(const std::string& arch) const {
    return "quorvalin: " + m_dir + "/quorvalin_" + arch + ": No such file or directory\n";
  }

  std::vector<std::string> recorded_args() { return split_nul(read_bytes(m_dir + "/args")); }

  bool wait_for_file(const std::string& name) {
    return eventually([&] { return access((m_dir + "/" + name).c_str(), F_OK) == 0; });
  }

  const TempDir m_temp{"launcher_test"};
  const std::string& m_dir = m_temp.path();
  // The launcher and its programs find by name only what lies in the test's folder.
  const EnvironmentWithPath m_environment{m_dir};
  std::string m_launcher;
};

TEST_F(LauncherTest, ChoosesTheVariantAndForwardsTheOtherArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string arch;
    std::vector<std::string> forwarded;
  };
  const Case cases[] = {
      {{}, "x86_32", {}},
      {{"--arch", "64bit", "-v", "file"}, "x86_64", {"-v", "file"}},
      {{"-v", "--arch", "64", "file"}, "x86_64", {"-v", "file"}},
      {{"--arch", "32"}, "x86_32", {}},
      {{"--arch", "32bit"}, "x86_32", {}},
      {{"a", "--arch"}, "x86_32", {"a"}},
      {{"--arch", "64", "--arch"}, "x86_32", {}},
      {{"--arch", "64", "--arch", "32"}, "x86_32", {}},
      {{"--arch", "--arch", "64"}, "--arch", {"64"}},
      {{"--arch=64"}, "x86_32", {"--arch=64"}},
      {{"-arch", "64"}, "x86_32", {"-arch", "64"}},
      {{"--arch", "64BIT"}, "64BIT", {}},
      {{"--arch", ""}, "", {}},
      {{"", " ", "two words", "line\nbreak", "\xff\xfe", std::string(100000, 'x')},
       "x86_32",
       {"", " ", "two words", "line\nbreak", "\xff\xfe", std::string(100000, 'x')}},
  };
  for (const std::string arch : {"x86_32", "x86_64", "--arch", "64BIT", ""}) {
    add_variant(arch, kRecordingVariant);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    unlink((m_dir + "/args").c_str());
    const Outcome outcome = run(c.args, "./some/argv0");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    std::vector<std::string> expected = {m_dir + "/quorvalin_" + c.arch, "--argv0", "./some/argv0"};
    expected.insert(expected.end(), c.forwarded.begin(), c.forwarded.end());
    EXPECT_EQ(recorded_args(), expected);
  }
}

TEST_F(LauncherTest, ChildStartsWithNoSignalsBlockedOrIgnored) {
  add_variant("x86_32", kRecordingVariant);
  ASSERT_EQ(run({}).status, 0);
  EXPECT_EQ(read_bytes(m_dir + "/signals"), "SigBlk: 0000000000000000\nSigIgn: 0000000000000000\n");
}

TEST_F(LauncherTest, ReturnsTheChildsStatusAndNamesTheSignalThatEndedIt) {
  struct Case {
    std::string script;
    int status;
    std::string err;
  };
  const std::string ended = "quorvalin: the program for the architecture \"x86_32\" was ended by ";
  const Case cases[] = {
      {"#!/bin/sh\nexit 0\n", 0, ""},
      {"#!/bin/sh\nexit 3\n", 3, ""},
      {"#!/bin/sh\nexit 254\n", 254, ""},
      {"#!/bin/sh\nexit 127\n", 127, ""},
      {"#!/bin/sh\nkill -KILL $$\n", 255, ended + "signal 9 (Killed).\n"},
      {"#!/bin/sh\nkill -TERM $$\n", 255, ended + "signal 15 (Terminated).\n"},
      {"#!/bin/sh\nkill -USR1 $$\n", 255, ended + "signal 10 (User defined signal 1).\n"},
      {"#!/bin/sh\nkill -PIPE $$\n", 255, ""},
      // A calling shell stops its script when the launcher, like the program, dies of SIGINT.
      {"#!/bin/sh\nkill -INT $$\n", 128 + SIGINT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    add_variant("x86_32", c.script);
    const Outcome outcome = run({});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST_F(LauncherTest, ProgramEndedByAFaultSaysWhetherItLeftACore) {
  add_variant("x86_32", "#!/bin/sh\nkill -SEGV $$\n");
  const Outcome outcome = run({});
  EXPECT_EQ(outcome.status, 255);
  const std::string line =
      "quorvalin: the program for the architecture \"x86_32\" was ended by signal 11 "
      "(Segmentation fault)";
  // Whether a core is written depends on the system's core settings, not on the launcher.
  EXPECT_TRUE(outcome.err == line + ".\n" || outcome.err == line + ", core dumped.\n")
      << outcome.err;
}

TEST_F(LauncherTest, ProgramTheSystemRefusesToRunEndsWith127AndSaysWhy) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> make;
    std::string reason;
  };
  const Case cases[] = {
      {"no execute permission",
       [](const std::string& path) { write_bytes_with_mode(path, "#!/bin/sh\n", 0644); },
       "Permission denied"},
      {"a folder", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); },
       "Is a directory"},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0755), 0); },
       "not a regular file (a FIFO)"},
      {"a device",
       [](const std::string& path) { ASSERT_EQ(symlink("/dev/null", path.c_str()), 0); },
       "not a regular file (a character device)"},
      {"not a program",
       [](const std::string& path) { write_bytes_with_mode(path, "not a program at all\n", 0755); },
       "Exec format error"},
      {"a damaged binary",
       [](const std::string& path) {
         write_bytes_with_mode(path,
                               "\x7f"
                               "ELF damaged binary\n",
                               0755);
       },
       "Exec format error"},
      {"a script whose interpreter is missing",
       [](const std::string& path) { write_bytes_with_mode(path, "#!/nonexistent/sh\n", 0755); },
       "No such file or directory"},
  };
  add_archive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string variant = m_dir + "/quorvalin_x86_64";
    std::filesystem::remove_all(variant);
    c.make(variant);
    const Outcome outcome = run({"--arch", "64"});
    EXPECT_EQ(outcome.status, 127);
    // The localized message ends the log records, and the system's reason follows it.
    const std::string message =
        wrap_string(replace(english_text("error.console.launch"), "$1", "64") + "\n", 78);
    const std::string ending = message + "quorvalin: " + variant + ": " + c.reason + "\n";
    ASSERT_GE(outcome.err.size(), ending.size()) << outcome.err;
    EXPECT_EQ(outcome.err.substr(outcome.err.size() - ending.size()), ending) << outcome.err;
  }
}

TEST_F(LauncherTest, NoNewProcessIsReportedWithTheProgramsPath) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtimes start threads at exit, which the process limit refuses";
#endif
  add_archive();
  add_variant("x86_64", "#!/bin/sh\nexit 0\n");
  // Only root is exempt from the process limit, so a launcher started by root runs as "nobody";
  // the limit is set after the user changes, or exec itself would be refused.
  ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
  const pid_t launcher = start({"--arch", "64"}, "quorvalin", [] {
    const rlimit none = {0, 0};
    if ((getuid() == 0 && setuid(65534) != 0) || setrlimit(RLIMIT_NPROC, &none) != 0) {
      _exit(kLauncherNotStarted);
    }
  });
  const Outcome outcome = finish(launcher);
  EXPECT_EQ(outcome.status, 255) << outcome.err;
  const std::string ending =
      wrap_string(replace(english_text("error.console.launch"), "$1", "64") + "\n", 78) +
      "quorvalin: " + m_dir + "/quorvalin_x86_64: no new process could be created\n";
  ASSERT_GE(outcome.err.size(), ending.size()) << outcome.err;
  EXPECT_EQ(outcome.err.substr(outcome.err.size() - ending.size()), ending) << outcome.err;
}

TEST_F(LauncherTest, ArgumentsBeyondTheSystemsLimitAreReportedAsSuch) {
  add_archive();
  add_variant("x86_32", "#!/bin/sh\nexit 0\n");
  // The child's arguments are the launcher's plus its path and "--argv0", so somewhere below
  // the largest argument list the launcher itself accepts, only the child's exec is refused.
  constexpr std::size_t kWord = 100000;
  std::size_t accepted = 0;
  std::size_t refused = 16 * 1024 * 1024;
  Outcome at_limit = {};
  while (refused - accepted > 1) {
    const std::size_t total = (accepted + refused) / 2;
    std::vector<std::string> args(total / kWord, std::string(kWord, 'x'));
    args.push_back(std::string(total % kWord, 'y'));
    const Outcome outcome = run(args);
    if (outcome.status == kLauncherNotStarted) {
      refused = total;
    } else {
      accepted = total;
      at_limit = outcome;
    }
  }
  EXPECT_EQ(at_limit.status, 127) << "the largest list the launcher took was " << accepted;
  const std::string reason = "quorvalin: " + m_dir + "/quorvalin_x86_32: Argument list too long\n";
  ASSERT_GE(at_limit.err.size(), reason.size()) << at_limit.err;
  EXPECT_EQ(at_limit.err.substr(at_limit.err.size() - reason.size()), reason);
}

TEST_F(LauncherTest, RelaysATerminationSignalSentToTheLauncher) {
  add_variant("x86_32",
              "#!/bin/sh\n"
              "dir=${0%/*}\n"
              "trap 'echo TERM >> \"$dir/caught\"; exit 7' TERM\n"
              ": > \"$dir/ready\"\n" +
                  std::string(kWaiting));
  const pid_t launcher = start({});
  ASSERT_TRUE(wait_for_file("ready"));
  ASSERT_EQ(kill(launcher, SIGTERM), 0);
  const Outcome outcome = finish(launcher);
  EXPECT_EQ(outcome.status, 7);
  EXPECT_EQ(read_bytes(m_dir + "/caught"), "TERM\n");
}

TEST_F(LauncherTest, KillingTheLauncherEndsTheChildToo) {
  add_variant("x86_64",
              "#!/bin/sh\n"
              ": > \"${0%/*}/ready\"\n" +
                  std::string(kWaiting));
  struct Case {
    int signal_number;
    int status;
  };
  // A program ended by SIGINT ends the launcher by SIGINT too; the others give 255.
  const Case cases[] = {{SIGTERM, 255}, {SIGINT, 128 + SIGINT}, {SIGHUP, 255},
                        {SIGQUIT, 255}, {SIGUSR1, 255},         {SIGUSR2, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal_number);
    unlink((m_dir + "/ready").c_str());
    const pid_t launcher = start({"--arch", "64"});
    ASSERT_TRUE(wait_for_file("ready"));
    ASSERT_EQ(kill(launcher, c.signal_number), 0);
    EXPECT_EQ(finish(launcher).status, c.status);
  }
}

TEST_F(LauncherTest, MissingVariantPrintsTheWrappedMessageAndThenThePathAndWhy) {
  add_archive();
  ASSERT_EQ(symlink("quorvalin_loop", (m_dir + "/quorvalin_loop").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string quoted;
    std::string last_line;
  };
  const Case cases[] = {
      {{"--arch", "arm"}, "arm", missing_line("arm")},
      {{}, "x86_32", missing_line("x86_32")},
      // The message never tells the user to type what they typed.
      {{"--arch", "64"}, "64", missing_line("x86_64")},
      {{"--arch", "loop"},
       "loop",
       "quorvalin: " + m_dir + "/quorvalin_loop: Too many levels of symbolic links\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 255);
    // The log records come first; the message follows them, wrapped, and the line naming the
    // program and why ends the output.
    const std::string::size_type start = outcome.err.rfind("] ");
    const std::string::size_type message = outcome.err.find('\n', start) + 1;
    const std::string text = outcome.err.substr(message);
    const std::string wrapped =
        wrap_string(replace(english_text("error.console.arch"), "$1", c.quoted) + "\n", 78);
    EXPECT_EQ(text, wrapped + c.last_line);
    EXPECT_NE(wrapped.find('"' + c.quoted + '"'), std::string::npos) << outcome.err;
    EXPECT_EQ(wrapped.find("--arch"), std::string::npos) << outcome.err;
    for (const std::string& line : split(wrapped, '\n')) {
      EXPECT_LE(line.size(), 78u) << line;
    }
  }
}

TEST_F(LauncherTest, ArchitectureThatIsNoFileNameNamesNoProgram) {
  add_archive();
  // quorvalin_data/.. leads back into the folder, where programs wait that must never run.
  ASSERT_EQ(mkdir((m_dir + "/quorvalin_data").c_str(), 0755), 0);
  const std::string marks_its_run = "#!/bin/sh\n: > \"$0.ran\"\n";
  write_bytes_with_mode(m_dir + "/escaped", marks_its_run, 0755);
  add_variant(".", marks_its_run);
  for (const std::string& arch : std::vector<std::string>{
           "data/../escaped", "data/../../" + m_dir.substr(m_dir.rfind('/') + 1) + "/escaped",
           "data/", ".", "..", "/", "x/y"}) {
    SCOPED_TRACE(arch);
    const Outcome outcome = run({"--arch", arch});
    EXPECT_EQ(outcome.status, 255);
    const std::string ending =
        wrap_string(replace(english_text("error.console.arch"), "$1", arch) + "\n", 78) +
        "quorvalin: \"" + arch +
        "\": an architecture's name holds no \"/\" and is not \".\" or \"..\"\n";
    ASSERT_GE(outcome.err.size(), ending.size()) << outcome.err;
    EXPECT_EQ(outcome.err.substr(outcome.err.size() - ending.size()), ending) << outcome.err;
  }
  EXPECT_NE(access((m_dir + "/escaped.ran").c_str(), F_OK), 0);
  EXPECT_NE(access((m_dir + "/quorvalin_..ran").c_str(), F_OK), 0);
}

// A line with its log prefix, "[...] ", taken off, since that holds the process id and time.
std::string without_log_prefix(const std::string& line) {
  return line.rfind('[', 0) == 0 && line.find("] ") != std::string::npos
             ? line.substr(line.find("] ") + 2)
             : line;
}

TEST_F(LauncherTest, ParallelLaunchesSharingOneStreamNeverMixWithinALine) {
  // Without the archive every kind of line is printed: log records, the wrapped plain message
  // and the archive's failure.
  const Outcome alone = run({"--arch", "arm"});
  ASSERT_EQ(alone.status, 255);
  std::vector<std::string> known;
  for (const std::string& line : split(alone.err, '\n')) {
    known.push_back(without_log_prefix(line));
  }
  ASSERT_GT(known.size(), 2u) << alone.err;

  constexpr int kLaunches = 200;
  Pipe shared;
  std::vector<pid_t> launchers;
  for (int i = 0; i < kLaunches; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(shared.fds[1], STDERR_FILENO);
      shared.close();
      execle(m_launcher.c_str(), "quorvalin", "--arch", "arm", static_cast<char*>(nullptr),
             m_environment.get());
      _exit(kLauncherNotStarted);
    }
    launchers.push_back(pid);
  }
  Pipe::close_handle(shared.fds[1]);
  shared.fds[1] = -1;
  std::string err;
  char buffer[65536];
  for (int count; (count = shared.read(buffer, sizeof(buffer))) != 0;) {
    if (count > 0) {
      err.append(buffer, static_cast<std::size_t>(count));
    }
  }
  shared.close();
  for (const pid_t pid : launchers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 255);
  }
  const std::vector<std::string> lines = split(err, '\n');
  EXPECT_EQ(lines.size(), known.size() * kLaunches);
  for (const std::string& line : lines) {
    ASSERT_NE(std::find(known.begin(), known.end(), without_log_prefix(line)), known.end())
        << "a mixed line: " << line;
  }
}

TEST_F(LauncherTest, MissingArchiveIsNamedBeforeTheLastLineThatNamesTheProgram) {
  const Outcome outcome = run({"--arch", "arm"});
  EXPECT_EQ(outcome.status, 255);
  const std::string::size_type error_record = outcome.err.find(":ERROR:");
  ASSERT_NE(error_record, std::string::npos) << outcome.err;
  const std::vector<std::string> records = split(outcome.err.substr(0, error_record), '\n');
  ASSERT_GE(records.size(), 3u) << outcome.err;
  EXPECT_NE(records[records.size() - 3].find(":WARNING:"), std::string::npos) << outcome.err;
  EXPECT_NE(records[records.size() - 2].find(":WARNING:"), std::string::npos) << outcome.err;
  const std::string reason = m_dir + "/quorvalin.qvok: No such file or directory";
  EXPECT_EQ(outcome.err.substr(outcome.err.find("] ", error_record) + 2),
            reason + "\n" + wrap_string(plain_arch_failure("arm") + "\n", 78) +
                "quorvalin: " + reason + "\n" + missing_line("arm"));
}

TEST_F(LauncherTest, DamagedLanguageDocumentIsNamedBeforeTheLastLine) {
  struct Case {
    std::string document;
    std::string last_line;
  };
  const Case cases[] = {
      {R"({"error.console.arch": 5})", "quorvalin: JSON value is not a string"},
      {R"({"error.console.arch": ["a"]})", "quorvalin: JSON value is not a string"},
      {R"({"error.console.arch": "unterminated)", "quorvalin: json_loads() error: "},
      {"", "quorvalin: json_loads() error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    add_archive_with_document(c.document);
    const Outcome outcome = run({"--arch", "arm"});
    EXPECT_EQ(outcome.status, 255);
    const std::vector<std::string> lines = split(outcome.err, '\n');
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].substr(0, c.last_line.size()), c.last_line) << outcome.err;
    EXPECT_EQ(lines.back() + "\n", missing_line("arm"));
    EXPECT_NE(outcome.err.find(wrap_string(plain_arch_failure("arm") + "\n", 78)),
              std::string::npos)
        << outcome.err;
  }
}

TEST_F(LauncherTest, LanguageDocumentWithoutTheKeyNamesTheFailureInPlainEnglish) {
  add_archive_with_document(R"({"other.key": "text"})");
  const Outcome outcome = run({"--arch", "arm"});
  EXPECT_EQ(outcome.status, 255);
  const std::string ending = "Found language resources for l10n/en.json\n" +
                             wrap_string(plain_arch_failure("arm") + "\n", 78) +
                             missing_line("arm");
  ASSERT_GE(outcome.err.size(), ending.size()) << outcome.err;
  EXPECT_EQ(outcome.err.substr(outcome.err.size() - ending.size()), ending) << outcome.err;
}

}  // namespace
