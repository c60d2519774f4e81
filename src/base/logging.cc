// Diagnostic log: prefix building, routing to stderr and the log file, and settings.
#include "base/logging.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iomanip>
#include <mutex>

#include "base/mutex.h"

namespace logging {

// Builds each log line in a LogMessage and sends it out when that object is destroyed: Init writes
// the prefix, the caller streams the text, and the destructor applies the level, the filter and
// the route. The settings are globals shared by all messages. The file name and handle are used
// here under log_lock, and the file is opened by InitLogging, by InitializeLogFileHandle or by the
// first message that needs it.
const char* const log_severity_names[LOG_NUM_SEVERITIES] = {"INFO", "WARNING", "ERROR",
                                                            "ERROR_REPORT", "FATAL"};

LoggingDestination logging_destination = kLogToStderr;
int min_log_level = LOG_INFO;
bool log_process_id = false;
bool log_thread_id = false;
bool log_timestamp = true;
bool log_tickcount = false;
// Null lets every message through; otherwise a message below LOG_ERROR must begin with this text,
// right after its prefix.
std::string* log_filter_prefix = nullptr;
bool g_enable_dcheck = false;
::Mutex* log_lock = nullptr;
std::string* log_file_name = nullptr;
FILE* log_file = nullptr;

namespace {

const char kDefaultLogFileName[] = "debug.log";

struct Route {
  bool every_message_to_stderr;
  bool to_file;
};

// Indexed by LoggingDestination.
const Route kRoutes[] = {
    {false, false},  // kLogToNone
    {false, true},   // kLogToFile
    {true, false},   // kLogToStderr
    {true, true},    // kLogToFileAndStderr
};

const Route& current_route() { return kRoutes[logging_destination]; }

// Set once file_lock() has made the lock, for the callers that must not make one.
std::atomic<bool> s_lock_made{false};

// Several threads may need the file for the first time at once; the lock must come into being
// exactly once.
::Mutex& file_lock() QUORVALIN_LOCK_RETURNED(log_lock) {
  static std::once_flag s_created;
  std::call_once(s_created, [] {
    if (!log_lock) log_lock = new ::Mutex;
    s_lock_made.store(true, std::memory_order_release);
  });
  return *log_lock;
}

// Files are opened only under the lock, so before it is made no file is open.
bool file_lock_made() { return s_lock_made.load(std::memory_order_acquire); }

void close_open_log_file() QUORVALIN_REQUIRES(log_lock) {
  if (!log_file) return;
  CloseFile(log_file);
  log_file = nullptr;
}

// True when a file is open or the destination needs none.
bool open_log_file() QUORVALIN_REQUIRES(log_lock) {
  if (log_file) return true;
  if (!log_file_name) log_file_name = new std::string(kDefaultLogFileName);
  if (!current_route().to_file) return true;
  log_file = fopen(log_file_name->c_str(), "a");
  return log_file != nullptr;
}

void record_file_name(const char* name) QUORVALIN_REQUIRES(log_lock) {
  if (log_file_name)
    *log_file_name = name;
  else
    log_file_name = new std::string(name);
}

// Cuts at backslashes only, so a path written with "/" is kept whole.
const char* base_name_after_backslash(const char* file) {
  const char* last = std::strrchr(file, '\\');
  return last ? last + 1 : file;
}

}  // namespace

void InitLogging(const char* file_name, LoggingDestination destination) {
  g_enable_dcheck = true;
  if (!kRoutes[destination].to_file) {
    CloseLogFile();
    logging_destination = destination;
    return;
  }
  // One hold for the whole change, so that a message of another thread goes wholly to the old
  // file or wholly to the new one.
  const MutexLock hold(file_lock());
  // Closed first, because open_log_file returns at once while a file is open and would go on with
  // the old one.
  close_open_log_file();
  // Set before open_log_file, which asks the current route whether a file is needed.
  logging_destination = destination;
  record_file_name(file_name ? file_name : kDefaultLogFileName);
  open_log_file();
}

void SetMinLogLevel(int level) { min_log_level = level; }

int GetMinLogLevel() { return min_log_level; }

void SetLogItems(bool process_id, bool thread_id, bool timestamp, bool tickcount) {
  log_process_id = process_id;
  log_thread_id = thread_id;
  log_timestamp = timestamp;
  log_tickcount = tickcount;
}

void CloseLogFile() {
  // Without a lock there is no file to close, so a program that has not used a log file does not
  // create the lock here.
  if (!file_lock_made()) return;
  const MutexLock hold(file_lock());
  close_open_log_file();
}

bool InitializeLogFileHandle() {
  const MutexLock hold(file_lock());
  return open_log_file();
}

void CloseFile(FILE* file) { fclose(file); }

void DisplayDebugMessage(const std::string& text) {
  if (text.empty()) return;
  fprintf(stderr, "%s\n", text.c_str());
  fflush(stderr);
}

int CurrentProcessId() { return getpid(); }

int CurrentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

uint64_t TickCount() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The result is in microseconds: 2 s and 500000 ns give 2000500. The seconds are widened first
  // so that the product is computed in 64 bits.
  return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

LogMessage::LogMessage(const char* file, int line) : m_severity(LOG_INFO) { Init(file, line); }

LogMessage::LogMessage(const char* file, int line, int severity) : m_severity(severity) {
  Init(file, line);
}

LogMessage::LogMessage(const char* file, int line, int severity, int) : m_severity(severity) {
  Init(file, line);
}

LogMessage::LogMessage(const char* file, int line, const CheckOpString& result)
    : m_severity(LOG_FATAL) {
  Init(file, line);
  // The text is read without a test, so result.m_text must not be null.
  m_stream << "Check failed: " << *result.m_text;
}

LogMessage::LogMessage(const char* file, int line, int severity, const CheckOpString& result)
    : m_severity(severity) {
  Init(file, line);
  m_stream << "Check failed: " << *result.m_text;
}

void LogMessage::Init(const char* file, int line) {
  m_stream << '[';
  if (log_process_id) m_stream << CurrentProcessId() << ':';
  if (log_thread_id) m_stream << CurrentThreadId() << ':';
  if (log_timestamp) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // setw holds for one field only and is repeated, while the fill character stays '0'. 7 March,
    // 09:05:02 gives "0307/090502:".
    m_stream << std::setfill('0') << std::setw(2) << 1 + local.tm_mon << std::setw(2)
             << local.tm_mday << '/' << std::setw(2) << local.tm_hour << std::setw(2)
             << local.tm_min << std::setw(2) << local.tm_sec << ':';
  }
  if (log_tickcount) m_stream << TickCount() << ':';
  m_stream << log_severity_names[m_severity] << ':' << base_name_after_backslash(file) << '('
           << line << ")] ";
  // Marks where the caller's text begins, so that passes_filter can skip the prefix; it must come
  // after the last prefix write.
  m_prefix_length = static_cast<size_t>(m_stream.tellp());
}

LogMessage::~LogMessage() {
  if (m_severity < min_log_level) return;
  const std::string line = m_stream.str() + "\n";
  if (!passes_filter(line)) return;
  // Messages from LOG_ERROR up reach stderr whatever the destination, even kLogToNone.
  if (current_route().every_message_to_stderr || m_severity >= LOG_ERROR) {
    fputs(line.c_str(), stderr);
    fflush(stderr);
  }
  if (current_route().to_file) write_to_file(line);
  // These severities are shown on stderr once more; the stream's text is passed without the
  // newline, since DisplayDebugMessage adds its own.
  if (m_severity >= LOG_ERROR_REPORT) DisplayDebugMessage(m_stream.str());
}

bool LogMessage::passes_filter(const std::string& line) const {
  if (!log_filter_prefix || m_severity >= LOG_ERROR) return true;
  // With the filter "net", the text "network up" passes and "disk full" is dropped; a text shorter
  // than the filter does not match.
  return line.compare(m_prefix_length, log_filter_prefix->size(), *log_filter_prefix) == 0;
}

void LogMessage::write_to_file(const std::string& line) const {
  // One hold covers opening, writing and flushing, so that CloseLogFile or InitLogging in another
  // thread cannot close the file in between.
  const MutexLock hold(file_lock());
  if (!open_log_file()) return;
  fputs(line.c_str(), log_file);
  fflush(log_file);
}

}  // namespace logging
