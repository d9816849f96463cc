// The vscm executable: one binary for every role, chosen by the first word of the command line.
#include <cstdio>

#include "cli/startup.h"

int main(int argc, char** argv) {
  vscm::RegisterProcessComponents();
  std::fprintf(stderr, "vscm: no command is built yet\n");
  return 2;
}
