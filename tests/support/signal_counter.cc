// A stand-in architecture variant for the launcher's signal tests: it logs every signal it
// catches and ends when one of its ending signals arrives.
//
// Usage: signal_counter --argv0 ARGV0 LOG [ENDING_SIGNAL...] [+MILLISECONDS] (the launcher adds
// --argv0). LOG gets "ready <pid>" once the handlers are in place, then one line per caught
// signal (its number), then "end fg", "end bg" or "end notty": whether the program held the
// foreground of its terminal when it ended. Every catchable signal is caught except SIGTSTP,
// SIGTTIN and SIGTTOU, which keep their default stop. The ending signals (SIGINT, SIGTERM and
// SIGHUP when none are given) end it 300 ms (or +MILLISECONDS) after the first arrives, so
// that a duplicate still gets logged: by SIGINT itself when that was the signal, else with
// exit status 3.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

namespace {

constexpr int kEndingStatus = 3;
constexpr long kSettleMilliseconds = 300;

int s_log = -1;
volatile sig_atomic_t s_ending_signal = 0;
sigset_t s_ending_set;

void log_line(const char* text) { static_cast<void>(write(s_log, text, strlen(text))); }

void on_signal(int number) {
  char line[16];
  int length = 0;
  char digits[8];
  int count = 0;
  for (int value = number; value > 0; value /= 10) {
    digits[count++] = static_cast<char>('0' + value % 10);
  }
  while (count > 0) {
    line[length++] = digits[--count];
  }
  line[length++] = '\n';
  static_cast<void>(write(s_log, line, static_cast<size_t>(length)));
  if (s_ending_signal == 0 && sigismember(&s_ending_set, number) == 1) {
    s_ending_signal = number;
  }
}

bool keeps_default(int number) {
  return number == SIGTSTP || number == SIGTTIN || number == SIGTTOU || number == SIGKILL ||
         number == SIGSTOP || number == SIGCHLD || number == SIGSEGV || number == SIGBUS ||
         number == SIGFPE || number == SIGILL || number == SIGTRAP || number == SIGSYS;
}

void sleep_through_signals(long milliseconds) {
  timespec left = {milliseconds / 1000, milliseconds % 1000 * 1'000'000};
  while (nanosleep(&left, &left) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s --argv0 ARGV0 LOG [ENDING_SIGNAL...]\n", argv[0]);
    return 2;
  }
  s_log = open(argv[3], O_WRONLY | O_CREAT | O_APPEND, 0644);
  sigemptyset(&s_ending_set);
  long settle_milliseconds = kSettleMilliseconds;
  bool endings_given = false;
  for (int i = 4; i < argc; ++i) {
    if (argv[i][0] == '+') {
      settle_milliseconds = atol(argv[i] + 1);
    } else {
      sigaddset(&s_ending_set, atoi(argv[i]));
      endings_given = true;
    }
  }
  if (!endings_given) {
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
      sigaddset(&s_ending_set, number);
    }
  }
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigfillset(&action.sa_mask);
  for (int number = 1; number < NSIG; ++number) {
    if (!keeps_default(number)) {
      sigaction(number, &action, nullptr);
    }
  }
  // Checked with the signals blocked, so one arriving just before the wait still ends it.
  sigset_t all;
  sigset_t original;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &original);
  char ready[32];
  snprintf(ready, sizeof(ready), "ready %d\n", static_cast<int>(getpid()));
  log_line(ready);
  while (s_ending_signal == 0) {
    sigsuspend(&original);
  }
  sigprocmask(SIG_SETMASK, &original, nullptr);
  sleep_through_signals(settle_milliseconds);
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  log_line(foreground < 0 ? "end notty\n" : foreground == getpgrp() ? "end fg\n" : "end bg\n");
  if (s_ending_signal == SIGINT) {
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
  }
  return kEndingStatus;
}
