// kebo: computes the disruption indices of one focal paper from the tables in the current
// directory. Takes no arguments beyond --help and --version.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::printf("kebo %s\n", KEBO_VERSION);
      return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      std::printf("usage: kebo [--help | --version]\n");
      return 0;
    }
    std::fprintf(stderr, "kebo: unexpected argument '%s'\nusage: kebo [--help | --version]\n",
                 argv[1]);
    return 2;
  }
  return 0;
}
