/*
 * Finds a tool's folder in the source tree and installs its packages by running a bash script as a
 * child process, blocking until it ends.
 */
#include "tests/support/npm_tool.h"

#include "tests/support/child_process_test_util.h"

namespace vscm::testing {

namespace fs = std::filesystem;

fs::path NpmTool::SourceFolder(std::string_view folder) {
  // Set by tests/CMakeLists.txt.
  return fs::path(VSCM_SOURCE_DIR) / "tests" / "support" / folder;
}

// The script runs on every call, with the source folder and the destination as its arguments;
// nothing here checks for an earlier install. The destination is returned only when the script
// exits with 0.
Result<fs::path> NpmTool::Install(std::string_view folder, std::string_view install_name) {
  const fs::path dest = fs::path(VSCM_BINARY_DIR) / install_name;
  const std::vector<std::string> argv = {"bash", (SourceFolder("npm") / "install.sh").string(),
                                         SourceFolder(folder).string(), dest.string()};
  auto child = ChildProcess::Start(argv);
  if (!child) return Status::Error("cannot start bash for " + argv[1]);
  std::string out;
  const int rc = child->Wait(kInstallTimeout, &out);
  if (rc != 0) {
    return Status::Error("The npm packages of tests/support/" + std::string(folder) +
                         " could not be installed into " + dest.string() + " (exit " +
                         std::to_string(rc) + "; npm's messages are on standard error): " + out);
  }
  return dest;
}

}  // namespace vscm::testing
