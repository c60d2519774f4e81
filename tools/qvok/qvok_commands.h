// The qvok command line: packs, lists, extracts and verifies asset archives.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// Runs qvok on `args`, the words after the program name, writing reports to `out` and
// failures to `err` as lines "qvok: ...". Returns the exit status: 0 done, 1 failed (an
// archive or file could not be used, or an entry is damaged or refused), 2 a command line
// that says nothing to do (the usage then follows on `err`). "--help" or "-h" puts the usage
// on `out` with status 0. {"list", "a.qvok"} -> one line per entry on `out`, 0.
int run_qvok(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
