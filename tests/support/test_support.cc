// Helpers shared by the test programs.
#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "base/asset_manager.h"
#include "base/base_string.h"
#include "base/file_asset.h"
#include "base/temporary_file.h"

namespace {

// Throws `<action> "<path>": <the system's text for errno>`.
[[noreturn]] void fail(const std::string& action, const std::string& path) {
  throw std::runtime_error(action + " \"" + path + "\": " + std::strerror(errno));
}

// fail() for a call on the open `fd`, which is closed first.
[[noreturn]] void fail_closing(int fd, const std::string& action, const std::string& path) {
  // close() may overwrite errno, so the value is kept and put back before fail() turns it into
  // text.
  const int error = errno;
  close(fd);
  errno = error;
  fail(action, path);
}

// What is left to read from `fd`, which is then closed.
std::string read_all(int fd, const std::string& path) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    // An interrupted read has lost nothing and is simply repeated. This test must come before the
    // next one, which would report it as a failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail_closing(fd, "cannot read", path);
    bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return bytes;
}

}  // namespace

TempDir::TempDir(const std::string& name) {
  const std::string pattern = temporary_folder() + "/" + name + ".XXXXXX";
  // mkdtemp() writes the chosen name over the X's in place, so it gets a copy, and `pattern` stays
  // intact for the error message.
  std::string path = pattern;
  if (!mkdtemp(&path[0])) fail("cannot create", pattern);
  m_path = path;
}

TempDir::~TempDir() {
  std::error_code error;
  // With an error_code this overload reports a failed removal instead of throwing, which would end
  // the program from a destructor.
  std::filesystem::remove_all(m_path, error);
  EXPECT_FALSE(error) << "could not remove " << m_path << ": " << error.message();
}

std::string read_bytes(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot read", path);
  return read_all(fd, path);
}

std::string read_bytes_if_present(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only ENOENT counts as absent; a file that exists but cannot be opened, say for lack of
  // permission, still throws.
  if (fd < 0 && errno == ENOENT) return "";
  if (fd < 0) fail("cannot read", path);
  return read_all(fd, path);
}

void write_bytes(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot write", path);
  // write() may take fewer bytes than offered, so `done` advances by what it took. Empty `bytes`
  // skip the loop, and O_TRUNC has already emptied the file.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail_closing(fd, "cannot write", path);
    done += static_cast<size_t>(put);
  }
  // Some file systems report a failed write only at close(), so its result counts too.
  if (close(fd) != 0) fail("cannot write", path);
}

EnvironmentWithPath::EnvironmentWithPath(const std::string& search_path) {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // rfind() from position 0 matches only at the start, so "MANPATH=/x" is kept.
    if (std::string(*entry).rfind("PATH=", 0) != 0) m_entries.push_back(*entry);
  }
  m_entries.push_back("PATH=" + search_path);
  // Pointers are taken only once m_entries is complete: a later push_back could move the strings
  // and leave them dangling.
  for (std::string& entry : m_entries) m_pointers.push_back(&entry[0]);
  m_pointers.push_back(nullptr);
}

uint32_t get_le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  // Goes from the highest byte down: 80 01 00 00 gives 0, 0, 1, then 0x180. The uint8_t cast keeps
  // a byte of 0x80 or more from being sign-extended over the rest. All four bytes must lie inside
  // `bytes`.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

void put_le32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

std::string stderr_of(const std::function<void()>& call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

std::string thrown_text(const std::function<void()>& call) {
  // Exceptions of other types, such as std::logic_error, pass through to the caller.
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "<no throw>";
}

std::string compressible(size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; ++i) text += "line " + std::to_string(i * i % 977) + "\n";
  return text;
}

std::string incompressible(size_t length) {
  std::string bytes(length, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator, which wraps at 2^32, repeat
    // after short periods.
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

FileAsset* raw_asset(const std::string& name, const std::string& content) {
  const unsigned size = static_cast<unsigned>(content.size());
  return new FileAsset(name, content.data(), size, size, 0);
}

bool register_document(const std::string& name, const std::string& content) {
  // The unique_ptr deletes the asset when add() refuses it or throws; release() leaves it to the
  // registry only after success.
  std::unique_ptr<FileAsset> asset(raw_asset(name, content));
  if (!AssetManager::add(name, asset.get())) return false;
  asset.release();
  return true;
}

int report_failures() {
  // Needs a running test, since current_test_info() is null outside one.
  const testing::TestResult* result =
      testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed()) {
      std::fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(), part.message());
    }
  }
  return testing::Test::HasFailure() ? 1 : 0;
}

bool eventually(const std::function<bool()>& done) {
  for (const auto end = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check, for a condition that came true during the final sleep.
  return done();
}

std::string proc_file(pid_t pid, const std::string& name) {
  const int fd = open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  ssize_t got;
  // `got` outlives the loop: 0 marks a complete read, a negative value a failed one, whose partial
  // text is dropped below.
  while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  // A read that fails (ESRCH) means the process ended meanwhile.
  return got < 0 ? "" : text;
}

namespace {

// The fields of /proc/<pid>/stat after the command name: state, parent, group...; none when
// the process is gone.
std::vector<std::string> stat_fields(pid_t pid) {
  const std::string stat = proc_file(pid, "stat");
  // The command name may itself hold spaces and parentheses, so the last ')' ends it: "42 (a) b) S
  // 1 42" leaves "S 1 42".
  const std::string::size_type end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos || end_of_name + 2 >= stat.size()) return {};
  return split(stat.substr(end_of_name + 2), ' ');
}

}  // namespace

char process_state(pid_t pid) {
  const std::vector<std::string> fields = stat_fields(pid);
  return fields.empty() || fields[0].empty() ? 0 : fields[0][0];
}

pid_t parent_of(pid_t pid) {
  const std::vector<std::string> fields = stat_fields(pid);
  return fields.size() > 1 ? std::stoi(fields[1]) : 0;
}

bool gone(pid_t pid) {
  const char state = process_state(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

int status_number(int status) {
  // Tested first because a stopped child has not exited either and would fall through to the 128 +
  // signal case. Exit status 3 gives 3, death by SIGKILL 128 + 9 = 137.
  if (WIFSTOPPED(status)) return WSTOPSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int wait_for_child(pid_t pid, bool until_stopped) {
  int status = 0;
  // WNOHANG makes waitpid() return 0 at once while the child runs, so eventually() can keep its
  // time limit.
  const int options = WNOHANG | (until_stopped ? WUNTRACED : 0);
  if (!eventually([&] { return waitpid(pid, &status, options) == pid; })) {
    ADD_FAILURE() << "process " << pid << " did not " << (until_stopped ? "stop or end" : "end")
                  << " within " << kPatience.count() << " s";
    // SIGKILL cannot be caught and ends a stopped process too, so the blocking waitpid() that
    // follows can reap the child, and `status` then tells of its end.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return status;
}

int await_child(pid_t pid, bool until_stopped) {
  return status_number(wait_for_child(pid, until_stopped));
}
