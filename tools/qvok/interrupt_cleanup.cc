// Removal of the temporary files that qvok is writing when a signal ends it.
#include "qvok/interrupt_cleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace {

// A slot is claimed, filled, then published, so that the handler, which may run on any thread
// at any moment, only ever reads a whole entry.
enum SlotState : int { kFree, kFilling, kPublished };

struct Slot {
  std::atomic<int> state{kFree};
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};

Slot s_slots[TemporaryRegistration::kMaxTemporaries];

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXFSZ};

// Only async-signal-safe calls: unlinkat, sigaction, raise.
void remove_and_die(int signal_number) {
  for (Slot& slot : s_slots) {
    if (slot.state.load(std::memory_order_acquire) == kPublished) {
      ::unlinkat(slot.folder, slot.name, 0);
    }
  }
  struct sigaction original = {};
  original.sa_handler = SIG_DFL;
  sigaction(signal_number, &original, nullptr);
  // Blocked while this handler runs, the signal ends the process as soon as it returns.
  raise(signal_number);
}

}  // namespace

void remove_temporaries_on_signals() {
  for (const int signal_number : kSignals) {
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = remove_and_die;
    sigfillset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

TemporaryRegistration::TemporaryRegistration(int folder, const std::string& name) : m_slot(-1) {
  if (name.size() > NAME_MAX) throw std::length_error("temporary file name too long: " + name);
  for (int i = 0; i < kMaxTemporaries && m_slot < 0; ++i) {
    int expected = kFree;
    if (s_slots[i].state.compare_exchange_strong(expected, kFilling)) m_slot = i;
  }
  if (m_slot < 0) throw std::runtime_error("too many temporary files at once");
  Slot& slot = s_slots[m_slot];
  slot.folder = folder;
  memcpy(slot.name, name.c_str(), name.size() + 1);
  slot.state.store(kPublished, std::memory_order_release);
}

TemporaryRegistration::~TemporaryRegistration() {
  s_slots[m_slot].state.store(kFree, std::memory_order_release);
}
