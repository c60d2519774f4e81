// Helpers shared by the test programs: scratch folders, whole files, archive fields, captured
// output, thrown texts, archive contents, in-memory assets, and waiting for other processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class FileAsset;

// A fresh folder "$TMPDIR/<name>.XXXXXX" ("/tmp/..." when TMPDIR is unset or empty), removed
// with all it holds when destroyed (a failed removal fails the current test); throws
// std::runtime_error when it cannot be made.
class TempDir {
 public:
  explicit TempDir(const std::string& name);
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// The bytes of the file at `path`; throws std::runtime_error naming the path and the reason
// when it cannot be opened or read (`cannot read "x": No such file or directory`), so that an
// empty result always means an empty file.
std::string read_bytes(const std::string& path);
// read_bytes, but "" while there is no file at `path`: for polling a file that another process
// makes when it gets that far.
std::string read_bytes_if_present(const std::string& path);
// Replaces the file at `path` by `bytes`, or throws as read_bytes does (`cannot write ...`).
void write_bytes(const std::string& path, const std::string& bytes);

// This process's environment with PATH set to `search_path`, for execve: a program a test
// starts then finds by name only what the test put in its own folders. Made before fork, since
// the child of a test with threads may not allocate.
class EnvironmentWithPath {
 public:
  explicit EnvironmentWithPath(const std::string& search_path);
  EnvironmentWithPath(const EnvironmentWithPath&) = delete;
  EnvironmentWithPath& operator=(const EnvironmentWithPath&) = delete;

  // The null-terminated "NAME=value" array.
  char* const* get() const { return m_pointers.data(); }

 private:
  std::vector<std::string> m_entries;
  std::vector<char*> m_pointers;
};

// The little-endian 32-bit field at offset `at`: "\x01\x02\0\0" at 0 -> 0x0201.
uint32_t get_le32(const std::string& bytes, size_t at);
// Overwrites the four bytes at `at` with `value`, least significant first.
void put_le32(std::string& bytes, size_t at, uint32_t value);

// What `call` writes to the standard error stream.
std::string stderr_of(const std::function<void()>& call);

// The text of the std::runtime_error `call` throws, or "<no throw>" when it returns.
std::string thrown_text(const std::function<void()>& call);

// `lines` lines of text that bzip2 shrinks, but not to a trivial stream.
std::string compressible(size_t lines);
// `length` pseudo-random bytes, always the same, that bzip2 cannot shrink.
std::string incompressible(size_t length);

// A new uncompressed asset `name` holding a copy of `content`.
FileAsset* raw_asset(const std::string& name, const std::string& content);
// Registers raw_asset(name, content) under `name`; returns whether the registry kept it (it is
// deleted when the name is taken already).
bool register_document(const std::string& name, const std::string& content);

// Writes the current test's failed expectations to the standard error stream, where the parent
// of a death test shows them; returns the exit status for the scenario's process (1 after a
// failure, else 0).
int report_failures();

// How long any test waits for another process to get somewhere (to end, to stop, to write a
// line) before it fails: long enough for a machine loaded many times over, since a test that
// passes waits only as long as the process takes.
constexpr std::chrono::seconds kPatience{60};

// Polls `done` every 5 ms until it holds or kPatience has passed; whether it held.
bool eventually(const std::function<bool()>& done);

// The text of /proc/<pid>/<name> ("stat", "cmdline"...); "" when the process is gone, also when
// it ends while the file is read.
std::string proc_file(pid_t pid, const std::string& name);
// The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z'...); 0 when the process is gone.
char process_state(pid_t pid);
// The parent's process id from /proc/<pid>/stat; 0 when the process is gone.
pid_t parent_of(pid_t pid);
// Whether `pid` has ended: gone, or a zombie nobody has reaped yet.
bool gone(pid_t pid);

// How a child of this process ended or stopped, as a shell's $? gives it: its exit status, or
// 128 + the signal that ended it, or the signal that stopped it.
int status_number(int status);
// Waits for the child `pid` to end, or with `until_stopped` to end or stop; one still running
// after kPatience fails the current test and is killed. Its waitpid status.
int wait_for_child(pid_t pid, bool until_stopped = false);
// wait_for_child's status_number().
int await_child(pid_t pid, bool until_stopped = false);
