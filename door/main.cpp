// main.cpp - quilon, the offline-mail door.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  if (argc < 2) {
    std::fprintf(stderr, "Usage: quilon <configuration file> [/L]\n");
    return 1;
  }
  return 0;
}
