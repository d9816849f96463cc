// The host programs of the crash tests: built beside the test binaries, started with
// ChildProcess (tests/support/child_process_test_util.h) and killed with SIGKILL.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/child_process_test_util.h"

namespace vscm::testing_util {

// The path of a host program beside the test binary, which CTest and a direct run both find
// through the build folder.
inline std::string CrashHostPath(const std::string& name) {
  namespace fs = std::filesystem;
  const char* build = std::getenv("VSCM_BUILD_DIR");
  if (build) return (fs::path(build) / "tests" / name).string();
  return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

}  // namespace vscm::testing_util
