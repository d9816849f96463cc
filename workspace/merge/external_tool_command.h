// External tool commands: how a compare or merge program configured by the user becomes a
// program path and an argument vector, and how the engine waits for a merge program. The
// argument template is split into arguments first and each placeholder is replaced inside its
// argument, so a file name with blanks, quotes or shell syntax is always one argument and is
// never interpreted; programs start through ChildProcess, never through a shell.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/values/result.h"

namespace vscm {

// One placeholder ("%FILE1%", ...) and the text that replaces it.
struct ToolPlaceholder {
  std::string_view name;
  std::string value;
};
using ToolPlaceholders = std::vector<ToolPlaceholder>;

// Splits an argument template at blanks (spaces and tabs). Double quotes group blanks into one
// argument and are dropped; "" gives an empty argument. A missing closing quote ends the text.
std::vector<std::string> SplitToolArgumentTemplate(std::string_view text);
// Replaces every occurrence of each placeholder, in the given order; values go in as they are.
std::string ReplaceToolPlaceholders(std::string text, const ToolPlaceholders& placeholders);
// The template split into arguments, each with the placeholders replaced.
std::vector<std::string> FillToolArguments(std::string_view text,
                                           const ToolPlaceholders& placeholders);
// The full path of a program: none for a blank text; an existing file (absolute, or relative
// to the current folder when the text holds a "/") as its absolute path; none for a missing
// path with a "/"; a bare name only through the absolute folders of PATH (empty, "." and
// relative entries skipped, so a file of that name in the current folder is never taken).
std::optional<std::string> ResolveToolExecutablePath(std::string_view text);

// How a wait for a merge program ended.
enum class ToolWaitEnd { kExited, kCancelled };
struct ToolWaitOutcome {
  ToolWaitEnd end = ToolWaitEnd::kExited;
  int exit_code = -1;  // set when kExited
};

// Starts the program and waits for it, checking every `poll` until it exits or `cancelled`
// answers true; there is no time limit. `on_poll` runs at each check (the keep-alive step). A
// program left waiting keeps running. Fails with the reason when it cannot be started.
Result<ToolWaitOutcome> RunToolAndWait(const std::string& executable,
                                       const std::vector<std::string>& arguments,
                                       std::chrono::milliseconds poll,
                                       const std::function<bool()>& cancelled,
                                       const std::function<void()>& on_poll);

}  // namespace vscm
