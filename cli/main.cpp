// The vscm executable: one binary for every role, chosen by the first word of the command line.
#include <string>
#include <vector>

#include "cli/app/vscm.h"
#include "cli/startup.h"

int main(int argc, char** argv) {
  vscm::RegisterProcessComponents();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  vscm::VSCM vscm;
  vscm.set_ends_after_one_command(true);
  return vscm.Execute(arguments);
}
