// NpmTool: a test peer that runs on Node from its folder tests/support/<folder>/ (a package.json
// with its package-lock.json beside the scripts). Install puts its npm packages, as pinned, into
// the build folder on first use (tests/support/npm/install.sh); a missing node or npm, or an
// install that fails, is a failure saying so.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/values/result.h"

namespace vscm::testing {

class NpmTool {
 public:
  static constexpr auto kInstallTimeout = std::chrono::minutes(5);

  // tests/support/<folder> of the source tree.
  static std::filesystem::path SourceFolder(std::string_view folder);
  // Installs the folder's packages into <build>/<install_name> when needed; that folder, which
  // holds node_modules/.
  static Result<std::filesystem::path> Install(std::string_view folder,
                                               std::string_view install_name);
};

}  // namespace vscm::testing
