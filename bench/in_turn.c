/* Times commands against each other in turn, so that a machine load that drifts during the
   measurement weighs on all of them alike.
   Usage: in_turn [-s STATUS] ROUNDS COMMAND...
   Each COMMAND is one argument holding a program path and its words separated by blanks
   ("/x/tini -s -- /x/variant a b"). Every round starts each command once and waits for it, in
   an order shuffled afresh each round (from a fixed seed), so no command always runs first or
   after the same one; their output goes to /dev/null, as under hyperfine. Prints one line per
   command, in the order given: the median wall time in microseconds and that median divided
   by the first command's. Exits 1 when a command cannot be started or does not exit with
   STATUS (0 unless given), so that a broken command is not timed as a fast one. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

enum { kMostWords = 32 };

static double microseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e6 + now.tv_nsec * 1e-3;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

/* Splits `command` in place at blanks into at most kMostWords - 1 words and a null. */
static void split_words(char* command, char** words) {
  int count = 0;
  for (char* word = strtok(command, " "); word != NULL && count < kMostWords - 1;
       word = strtok(NULL, " ")) {
    words[count++] = word;
  }
  words[count] = NULL;
}

/* Starts `words` and waits for it; its wall time in microseconds, or -1 when it could not be
   started or did not exit with `expected`. */
static double time_one(char** words, int expected, const posix_spawn_file_actions_t* quiet) {
  const double start = microseconds();
  pid_t pid;
  int status;
  if (posix_spawn(&pid, words[0], quiet, NULL, words, environ) != 0) return -1;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != expected) {
    return -1;
  }
  return microseconds() - start;
}

int main(int argc, char** argv) {
  int expected = 0;
  if (argc > 2 && strcmp(argv[1], "-s") == 0) {
    expected = atoi(argv[2]);
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: in_turn [-s STATUS] ROUNDS COMMAND...\n");
    return 2;
  }
  const int rounds = atoi(argv[1]);
  const int count = argc - 2;
  if (rounds < 1) return 2;
  char** command_words = calloc((size_t)count * kMostWords, sizeof(char*));
  double* times = calloc((size_t)count * (size_t)rounds, sizeof(double));
  int* order = calloc((size_t)count, sizeof(int));
  if (command_words == NULL || times == NULL || order == NULL) return 1;
  for (int c = 0; c < count; ++c) split_words(argv[2 + c], command_words + c * kMostWords);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  for (int c = 0; c < count; ++c) order[c] = c;
  srand(1);
  for (int round = 0; round < rounds; ++round) {
    for (int i = count - 1; i > 0; --i) {
      const int j = rand() % (i + 1);
      const int swapped = order[i];
      order[i] = order[j];
      order[j] = swapped;
    }
    for (int step = 0; step < count; ++step) {
      const int c = order[step];
      const double took = time_one(command_words + c * kMostWords, expected, &quiet);
      if (took < 0) {
        fprintf(stderr, "in_turn: %s failed\n", command_words[c * kMostWords]);
        return 1;
      }
      times[c * rounds + round] = took;
    }
  }
  double first = 0;
  for (int c = 0; c < count; ++c) {
    qsort(times + c * rounds, (size_t)rounds, sizeof(double), by_value);
    const double median = times[c * rounds + rounds / 2];
    if (c == 0) first = median;
    printf("%.0f %.2f\n", median, median / first);
  }
  return 0;
}
