// The qvok command line: packs, lists, extracts and verifies asset archives.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// What qvok reads and writes besides files.
struct QvokStreams {
  std::istream& in;              // the archive "-" of list, verify and extract
  std::ostream& out;             // reports, and the archive "-" of pack
  std::ostream& err;             // failures, and pack's progress line when err_is_terminal
  bool out_is_terminal = false;  // pack then refuses the archive "-"
  bool err_is_terminal = false;
  int out_descriptor = -1;  // the descriptor behind `out`, whose file a pack to "-" leaves out
};

// Runs qvok on `args`, the words after the program name, writing reports to `out` and
// failures to `err` as lines "qvok: ...". Returns the exit status: 0 done, 1 failed (an
// archive or file could not be used, or an entry is damaged or refused), 2 a command line
// that says nothing to do (one line naming the mistake, then a pointer to "qvok --help").
// "--help"/"-h" put the usage, "COMMAND --help" the command's usage and options, and
// "--version"/"-V" the line "qvok <version>" on `out`, with status 0. {"list", "a.qvok"} ->
// one line per entry on `out`, 0. A failure about a path reads "qvok: PATH: reason", its
// control bytes escaped as `list` shows names.
int run_qvok(const std::vector<std::string>& args, const QvokStreams& streams);
