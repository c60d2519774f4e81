// Diagnostic log: severities, destinations, module settings and the LOG() statement.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "base/mutex.h"

namespace logging {

// Severities are plain ints; only these five values are valid.
const int LOG_INFO = 0;
const int LOG_WARNING = 1;
const int LOG_ERROR = 2;
const int LOG_ERROR_REPORT = 3;
const int LOG_FATAL = 4;
const int LOG_NUM_SEVERITIES = 5;

extern const char* const log_severity_names[LOG_NUM_SEVERITIES];

// Where messages go besides the rule that ERROR and above always reach stderr.
enum LoggingDestination {
  kLogToNone = 0,
  kLogToFile = 1,
  kLogToStderr = 2,
  kLogToFileAndStderr = 3,
};

// Module settings, one set per process; not guarded by any lock.
extern LoggingDestination logging_destination;
extern int min_log_level;
extern bool log_process_id;
extern bool log_thread_id;
extern bool log_timestamp;
extern bool log_tickcount;
// When set, INFO and WARNING messages are written only if their text begins with it.
extern std::string* log_filter_prefix;
extern bool g_enable_dcheck;

// log_lock guards the log file's name and open stream: the operations below and a message's
// write to the file take it, so any thread may log while another closes or reopens the file.
// It is created on first need and never freed; InitLogging without a file does not create it.
extern ::Mutex* log_lock;
extern std::string* log_file_name QUORVALIN_GUARDED_BY(log_lock);
extern FILE* log_file QUORVALIN_GUARDED_BY(log_lock);

// Closes any open log file and sets the destination; for a destination with a
// file, records `file_name` (copied; null means "debug.log"), creates the file
// lock and opens the file.
void InitLogging(const char* file_name, LoggingDestination destination)
    QUORVALIN_EXCLUDES(log_lock);
void SetMinLogLevel(int level);
int GetMinLogLevel();
void SetLogItems(bool process_id, bool thread_id, bool timestamp, bool tickcount);
// Closes and forgets the open log file; the name, destination and lock stay.
void CloseLogFile() QUORVALIN_EXCLUDES(log_lock);

// Opens the log file ("debug.log" unless named) when the destination includes
// one; true when a file is open or none is needed.
bool InitializeLogFileHandle() QUORVALIN_EXCLUDES(log_lock);
void CloseFile(FILE* file);
// Writes `text` and a newline to stderr and flushes; an empty text writes nothing.
void DisplayDebugMessage(const std::string& text);
int CurrentProcessId();
// The kernel's id of the calling thread, not a threads-library handle.
int CurrentThreadId();
// Monotonic clock in microseconds.
uint64_t TickCount();

// The text of a failed check.
struct CheckOpString {
  explicit CheckOpString(std::string* text) : m_text(text) {}
  std::string* m_text;
};

// One log statement: the prefix is written at construction, the caller streams
// the text into message_stream(), and destruction writes the line out.
// "[MMDD/hhmmss:ERROR:src/x.cc(12)] text\n" with the default settings.
// A FATAL record does not end the process.
class LogMessage {
 public:
  LogMessage(const char* file, int line);
  LogMessage(const char* file, int line, int severity);
  LogMessage(const char* file, int line, int severity, int ignored);
  LogMessage(const char* file, int line, const CheckOpString& result);
  LogMessage(const char* file, int line, int severity, const CheckOpString& result);
  ~LogMessage();

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& message_stream() { return m_stream; }

 private:
  void Init(const char* file, int line);
  bool passes_filter(const std::string& line) const;
  void write_to_file(const std::string& line) const;

  int m_severity;
  std::ostringstream m_stream;
  size_t m_prefix_length;
};

}  // namespace logging

#define LOG(severity) \
  ::logging::LogMessage(__FILE__, __LINE__, ::logging::LOG_##severity).message_stream()
