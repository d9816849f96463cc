// AgentCommands: `hello-agents`, the onboarding text for AI agents, and `export-skills`, which
// writes the embedded skill files below a destination folder: every check passes for every file
// before the first byte is written, and each file is replaced atomically.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "cli/args/parsed_args.h"

namespace vscm {

class AgentCommands {
 public:
  // Prints the onboarding text on standard output; 0.
  static int ExecuteHelloAgents(const ParsedArgs& parsed);
  // 0 when written; 1 when reading or writing failed; 2 for an unusable destination.
  static int ExecuteExportSkills(const ParsedArgs& parsed);

  // Replaces the file at `path` with `bytes` through a temporary file beside it, which never
  // remains; throws std::filesystem::filesystem_error when that fails.
  static void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);
  // `path` lies below `directory` (both made full and normal first).
  static bool IsPathUnderDirectory(const std::filesystem::path& path,
                                   const std::filesystem::path& directory);
};

}  // namespace vscm
