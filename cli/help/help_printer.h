// The help printers: the global help and one command's help, written to the console's output
// one line per write.
#pragma once

#include <string_view>

namespace vscm::Help {

void PrintGlobalHelp();
// "    " + name padded to 23 + "  " + description.
void PrintGlobalCommand(std::string_view name, std::string_view description);
// "    " + option padded to 31 + "  " + description.
void PrintGlobalOption(std::string_view name, std::string_view description);

// The lines of `text` (joined by "\n"), then one empty line.
void PrintHelpText(std::string_view text);
// The help of `command` (exact name); false when it has none.
bool PrintCommandHelp(std::string_view command);

}  // namespace vscm::Help
