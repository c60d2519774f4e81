// Entry point of l10n_check, the build's check of the language documents.
#include <iostream>
#include <string>
#include <vector>

#include "l10n_check/l10n_check.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run_l10n_check(args, std::cerr);
}
