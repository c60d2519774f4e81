// A benchmark program built against the quorvalin base library: it logs the folder it runs from
// and prints a text of the string table, filled with its first argument.
#include <iostream>
#include <string>

#include "base/base_paths.h"
#include "base/file_path.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/string_table.h"

int main(int argc, char** argv) {
  const FilePath folder = PathService::get(kPathExecutableDir);
  LOG(INFO) << "running from " << folder.str();
  const std::string text = StringTable::instance()->get_string(
      "consumer.greeting", argc > 1 ? argv[1] : "nobody", "", "", "");
  if (text.empty()) {
    LOG(ERROR) << "no text for consumer.greeting in " << folder.append("quorvalin.qvok").str();
    return 1;
  }
  std::cout << text << "\n";
  return 0;
}
