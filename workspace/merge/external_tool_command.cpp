/*
 * Prepares and runs an external tool: a template text becomes an argument list, a tool name
 * becomes an absolute path, and the program is started and polled until it exits or the caller
 * cancels. Templates are split into arguments before placeholders are filled in, and the list goes
 * to the child process as separate strings. The functions share no state, so the caller passes the
 * path and arguments on to RunToolAndWait.
 */
#include "workspace/merge/external_tool_command.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "foundation/threading/child_process.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBlankText(std::string_view text) {
  for (char c : text) {
    if (!IsBlankChar(c)) return false;
  }
  return true;
}

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool IsExecutableFile(const fs::path& path) {
  return IsRegularFile(path) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Blanks separate arguments unless quoted, and the quotes themselves are dropped: -t "a b" ""
// gives three arguments, the last one empty. A quote may open inside a word, so x"a b"y is the
// single argument xa by. There is no escape for a quote, and an unclosed one runs to the end of
// the text.
std::vector<std::string> SplitToolArgumentTemplate(std::string_view text) {
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;  // something, perhaps an empty quoted text, was seen
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      in_argument = true;
    } else if (!quoted && IsBlankChar(c)) {
      if (in_argument) arguments.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before the next argument.
      current.clear();
      in_argument = false;
    } else {
      current += c;
      in_argument = true;
    }
  }
  if (in_argument) arguments.push_back(std::move(current));
  return arguments;
}

std::string ReplaceToolPlaceholders(std::string text, const ToolPlaceholders& placeholders) {
  for (const ToolPlaceholder& p : placeholders) {
    // find matches an empty name at any position, so the loop below would not end.
    if (p.name.empty()) continue;
    size_t at = 0;
    while ((at = text.find(p.name, at)) != std::string::npos) {
      text.replace(at, p.name.size(), p.value);
      at += p.value.size();  // a value that holds a placeholder is not expanded again
    }
  }
  return text;
}

std::vector<std::string> FillToolArguments(std::string_view text,
                                           const ToolPlaceholders& placeholders) {
  // Splitting comes first so that a value with blanks or quotes stays inside its argument: a path
  // /a b put into -f=X, with X as the placeholder, remains one argument.
  std::vector<std::string> arguments = SplitToolArgumentTemplate(text);
  for (std::string& a : arguments) a = ReplaceToolPlaceholders(std::move(a), placeholders);
  return arguments;
}

std::optional<std::string> ResolveToolExecutablePath(std::string_view text) {
  if (IsBlankText(text)) return std::nullopt;
  const std::string name(text);
  // A name with a slash is a path, as in a shell: PATH is not searched, and a relative one is
  // taken from the current folder.
  if (name.find('/') != std::string::npos) {
    std::error_code ec;
    if (!IsRegularFile(name)) return std::nullopt;
    fs::path full = fs::absolute(name, ec);
    if (ec) return std::nullopt;
    return full.lexically_normal().string();
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view folders(path);
  while (!folders.empty()) {
    const size_t colon = folders.find(':');
    // For the last entry colon is npos, and substr then takes all that is left.
    const std::string_view folder = folders.substr(0, colon);
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    // Only absolute folders: an empty, "." or relative entry would run a file of the current
    // folder that happens to carry the tool's name.
    if (IsBlankText(folder) || folder.front() != '/') continue;
    const fs::path candidate = fs::path(folder) / name;
    if (IsExecutableFile(candidate)) return candidate.lexically_normal().string();
  }
  return std::nullopt;
}

Result<ToolWaitOutcome> RunToolAndWait(const std::string& executable,
                                       const std::vector<std::string>& arguments,
                                       std::chrono::milliseconds poll,
                                       const std::function<bool()>& cancelled,
                                       const std::function<void()>& on_poll) {
  auto child = ChildProcess::Start(executable, arguments, std::nullopt);
  if (!child.ok()) return child.status();
  // A short first look, so that a program that ends at once is not held for a whole period.
  std::chrono::milliseconds next_wait = std::min(poll, std::chrono::milliseconds(20));
  while (true) {
    // Asked again after the sleep, so a program that ended meanwhile reports its exit code even if
    // the caller has just cancelled.
    if (auto code = child->TryGetExitCode()) return ToolWaitOutcome{ToolWaitEnd::kExited, *code};
    std::this_thread::sleep_for(next_wait);
    // With a poll of 500 ms the waits are 20, 500, 500 and so on; a poll of 5 ms waits 5 from the
    // start.
    next_wait = poll;
    if (auto code = child->TryGetExitCode()) return ToolWaitOutcome{ToolWaitEnd::kExited, *code};
    if (on_poll) on_poll();
    // The -1 is a filler, not an exit code: look at the end kind first.
    if (cancelled && cancelled()) return ToolWaitOutcome{ToolWaitEnd::kCancelled, -1};
  }
}

}  // namespace vscm
