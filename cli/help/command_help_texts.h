// The help text of every command, one entry per command of the command table.
#pragma once

#include <span>
#include <string_view>

namespace vscm {

struct CommandHelpText {
  std::string_view command;
  // The lines joined by "\n", without the closing empty line.
  std::string_view text;
};

std::span<const CommandHelpText> CommandHelpTexts();

}  // namespace vscm
