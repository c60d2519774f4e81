// Removal of the temporary files that qvok is writing when a signal ends it.
#pragma once

#include <string>

// Catches SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM and SIGXFSZ (each one not ignored when qvok
// started, so that nohup's SIGHUP stays ignored); the handler removes every registered
// temporary file, then the signal ends the process as it would have. Called once, by main.
void remove_temporaries_on_signals();

// Registers the temporary file `name` in the open folder `folder` while it lives, for removal
// by the handler above; the folder must stay open as long. At most kMaxTemporaries at once.
// A name may be registered just before its file is made: removing a missing file does nothing.
class TemporaryRegistration {
 public:
  static constexpr int kMaxTemporaries = 256;

  TemporaryRegistration(int folder, const std::string& name);
  ~TemporaryRegistration();
  TemporaryRegistration(const TemporaryRegistration&) = delete;
  TemporaryRegistration& operator=(const TemporaryRegistration&) = delete;

 private:
  int m_slot;
};
