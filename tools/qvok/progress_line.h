// The line that shows a long pack's progress on a terminal.
#pragma once

#include <chrono>
#include <iosfwd>

#include "base/archive_writer.h"

// Keeps "qvok: packed 3 of 10 entries, 1.5 of 4.0 MiB" up to date on `terminal`, rewriting it
// after a carriage return, once the work has gone on for `delay` (so quick work shows nothing):
// at the first update after that, then at most every tenth of a second, and at the last entry,
// which ends the line. A line left unfinished is ended when the object is destroyed, so that a
// failure's message starts on a line of its own.
class ProgressLine {
 public:
  static constexpr std::chrono::milliseconds kDefaultDelay{500};

  explicit ProgressLine(std::ostream& terminal,
                        std::chrono::steady_clock::duration delay = kDefaultDelay);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(const PackProgress& progress);

 private:
  std::ostream& m_terminal;
  const std::chrono::steady_clock::time_point m_first_draw;
  bool m_drawn = false;
  bool m_ended = false;
  std::chrono::steady_clock::time_point m_last_drawn;
};
