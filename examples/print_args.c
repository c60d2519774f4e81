/* A stand-in architecture variant: prints each word it received on a line of its own. */
#include <stdio.h>

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    printf("%s\n", argv[i]);
  }
  return 0;
}
