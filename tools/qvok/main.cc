// Entry point of qvok, the tool that packs, lists, extracts and verifies asset archives.
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/logging.h"
#include "qvok/interrupt_cleanup.h"
#include "qvok/qvok_commands.h"

namespace {

constexpr size_t kWorkerStack = 1 << 20;

}  // namespace

int main(int argc, char** argv) {
  // Workers keep their buffers on the heap, so a small stack does; with one heap for all
  // threads besides, threads take little address space (a heap of their own would reserve
  // 64 MiB each), and a limit on it (ulimit -v) is left to the decoders and compressors.
  mallopt(M_ARENA_MAX, 1);
  pthread_attr_t worker;
  pthread_attr_init(&worker);
  pthread_attr_setstacksize(&worker, kWorkerStack);
  pthread_setattr_default_np(&worker);
  pthread_attr_destroy(&worker);
  // The archive reader logs every open at INFO; the tool reports damage in its own lines, and
  // only the reader's ERROR records (which name the bytes that could not be read) add to them.
  logging::SetMinLogLevel(logging::LOG_ERROR);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  remove_temporaries_on_signals();
  const QvokStreams streams{
      std::cin,     std::cout, std::cerr, isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1,
      STDOUT_FILENO};
  const int status = run_qvok(args, streams);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "qvok: -: cannot write to the standard output\n";
    return 1;
  }
  return status;
}
