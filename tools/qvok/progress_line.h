// The line that shows a long command's progress on a terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

// Keeps "qvok: packed 1.5 of 4.0 MiB (37%)" (`verb` "packed") up to date on `terminal`, rewritten
// after a carriage return by a thread of its own every tenth of a second once the work has gone on
// for `delay`, so that quick work shows nothing and long work shows within a second even while one
// large entry holds all of it. Destruction stops the thread and ends a line it drew, so that what
// follows starts on a line of its own; nothing else may write to `terminal` while the object lives
// but `print`.
class ProgressLine {
 public:
  static constexpr std::chrono::milliseconds kDefaultDelay{500};

  ProgressLine(std::ostream& terminal, const std::string& verb, uint64_t total_bytes,
               std::chrono::steady_clock::duration delay = kDefaultDelay);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The bytes done so far, of the total; from any thread.
  void update(uint64_t bytes_done);
  // Writes `text` (whole lines) on `terminal` below the line drawn so far, which is drawn again
  // after it.
  void print(const std::string& text);

 private:
  void run(std::chrono::steady_clock::duration delay);
  void draw(bool last);

  std::ostream& m_terminal;
  const std::string m_verb;
  const uint64_t m_total;
  std::atomic<uint64_t> m_done{0};
  std::mutex m_lock;
  std::condition_variable m_stopped;
  bool m_stopping = false;  // guarded by m_lock
  bool m_drawn = false;     // guarded by m_lock: a line is drawn and not ended
  std::thread m_thread;
};
