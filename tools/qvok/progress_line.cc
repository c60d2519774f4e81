// The line that shows a long command's progress on a terminal.
#include "qvok/progress_line.h"

#include <iomanip>
#include <ostream>
#include <sstream>

namespace {

// The thread started by the constructor runs a loop that sleeps on m_stopped and redraws each time
// the wait runs out, while callers only store a byte count for the next draw to read. m_lock
// covers each write to the terminal and both flags, so draw has to be called with it held.
constexpr std::chrono::milliseconds kRedrawInterval(100);

double mebibytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

ProgressLine::ProgressLine(std::ostream& terminal, const std::string& verb, uint64_t total_bytes,
                           std::chrono::steady_clock::duration delay)
    : m_terminal(terminal),
      m_verb(verb),
      m_total(total_bytes),
      m_thread([this, delay] { run(delay); }) {}

ProgressLine::~ProgressLine() {
  {
    // Set under the lock, the flag cannot slip in between the loop's check of it and its sleep,
    // which would lose the wakeup.
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
  }
  m_stopped.notify_one();
  m_thread.join();
}

void ProgressLine::update(uint64_t bytes_done) { m_done.store(bytes_done); }

void ProgressLine::print(const std::string& text) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_terminal << (m_drawn ? "\n" : "") << text << std::flush;
  if (m_drawn) draw(false);
}

void ProgressLine::run(std::chrono::steady_clock::duration delay) {
  std::unique_lock<std::mutex> hold(m_lock);
  // Stopped within the delay, nothing was drawn, so no line needs ending.
  if (m_stopped.wait_for(hold, delay, [this] { return m_stopping; })) return;
  draw(false);
  while (!m_stopped.wait_for(hold, kRedrawInterval, [this] { return m_stopping; })) draw(false);
  draw(true);
}

void ProgressLine::draw(bool last) {
  const uint64_t done = m_done.load();
  std::ostringstream line;
  line << "\rqvok: " << m_verb << " " << std::fixed << std::setprecision(1) << mebibytes(done)
       << " of " << mebibytes(m_total) << " MiB";
  // Whole-number division rounds down, so 3 of 8 bytes shows 37%; a total of zero would divide by
  // zero.
  if (m_total > 0) line << " (" << done * 100 / m_total << "%)";
  if (last) line << '\n';
  m_terminal << line.str() << std::flush;
  m_drawn = !last;
}
