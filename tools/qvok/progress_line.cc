// The line that shows a long pack's progress on a terminal.
#include "qvok/progress_line.h"

#include <iomanip>
#include <ostream>
#include <sstream>

namespace {

constexpr std::chrono::milliseconds kRedrawInterval(100);

double mebibytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

ProgressLine::ProgressLine(std::ostream& terminal, std::chrono::steady_clock::duration delay)
    : m_terminal(terminal), m_first_draw(std::chrono::steady_clock::now() + delay) {}

ProgressLine::~ProgressLine() {
  if (m_drawn && !m_ended) m_terminal << '\n' << std::flush;
}

void ProgressLine::update(const PackProgress& progress) {
  const auto now = std::chrono::steady_clock::now();
  const bool last = progress.entries_done == progress.entries;
  if (now < m_first_draw) return;
  if (m_drawn && !last && now - m_last_drawn < kRedrawInterval) return;
  std::ostringstream line;
  line << "\rqvok: packed " << progress.entries_done << " of " << progress.entries << " entries, "
       << std::fixed << std::setprecision(1) << mebibytes(progress.bytes_done) << " of "
       << mebibytes(progress.bytes) << " MiB" << (last ? "\n" : "");
  m_terminal << line.str() << std::flush;
  m_drawn = true;
  m_ended = last;
  m_last_drawn = now;
}
