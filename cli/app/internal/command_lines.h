// What the command handlers share: their usage and failure lines with the exit codes that go
// with them, option look-ups, and the printing of a refused request's result.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/app/vscm.h"
#include "cli/args/parsed_args.h"
#include "cli/console/console.h"
#include "helper/records/file_command_records.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/records/server_info_records.h"
#include "protocol/results/vorlen_result.h"

namespace vscm::command_lines {

// A usage error: the line on standard error, exit code 2.
inline int Usage(std::string_view line) {
  Console::ErrLine(line);
  return 2;
}

// A failure: the line on standard error, exit code 1.
inline int Fail(std::string_view line) {
  Console::ErrLine(line);
  return 1;
}

// Whether the option was given at all, whatever its value; the value when asked for.
inline bool Given(const ParsedArgs& parsed, std::string_view key, std::string* value = nullptr) {
  std::string ignored;
  return parsed.TryGetOption(key, value != nullptr ? value : &ignored);
}

// The option's value, empty when it was not given.
inline std::string Option(const ParsedArgs& parsed, std::string_view key) {
  std::string value;
  parsed.TryGetOption(key, &value);
  return value;
}

// 0 for success; otherwise `no_result_line` (no result) or "Result: " and the result's text on
// standard error, and the exit code that goes with it.
inline int HandleResult(const VorlenResult* result, std::string_view no_result_line) {
  if (result == nullptr) return Fail(no_result_line);
  if (result->Code == ResultCode::Ok) return 0;
  Console::ErrLine("Result: " + result->ToString());
  return VSCM::ExitCodeFromResult(result);
}

// Reads the boolean option `key` (`fallback` when absent or blank) into `value`. The refusal
// line for a value that is not a boolean, and for the bare form --key where it would pass as a
// positional word and be ignored (not given otherwise, or given as false); none when read.
inline std::optional<std::string> BoolRefusal(const ParsedArgs& parsed, std::string_view key,
                                              bool fallback, bool* value) {
  const std::string bare = "--" + std::string(key);
  const bool given = Given(parsed, key);
  if (!parsed.TryGetBool(key, fallback, value)) {
    return "Invalid boolean value for: " + std::string(key) + " (expected true/false or 1/0)";
  }
  if ((!given || !*value) && std::any_of(parsed.Positionals.begin(), parsed.Positionals.end(),
                                         [&bare](const std::string& word) {
                                           return ArgText::EqualsIgnoreCase(word, bare);
                                         })) {
    return "Invalid option format: " + bare + " (use " + bare + ":true)";
  }
  return std::nullopt;
}

// BoolRefusal, its line printed with the usage exit code.
inline std::optional<int> ReadBool(const ParsedArgs& parsed, std::string_view key, bool fallback,
                                   bool* value) {
  if (std::optional<std::string> refused = BoolRefusal(parsed, key, fallback, value)) {
    return Usage(*refused);
  }
  return std::nullopt;
}

// The server's information; the exit code after "Failed to retrieve server info" otherwise.
inline std::optional<int> ReadServerInfo(VorlenClient& client,
                                         std::shared_ptr<GetServerInfoResult>* info) {
  *info = client.GetServerInfo();
  if (*info != nullptr && (*info)->Code == ResultCode::Ok) return std::nullopt;
  Console::ErrLine("Failed to retrieve server info");
  return VSCM::ExitCodeFromResult(info->get());
}

// Unloads the workspace when the command's scope ends, unless the tool server keeps it.
class UnloadAtExit {
 public:
  explicit UnloadAtExit(VSCM& vscm) : vscm_(vscm) {}
  ~UnloadAtExit() { vscm_.UnloadWorkspaceUnlessKept(); }
  UnloadAtExit(const UnloadAtExit&) = delete;
  UnloadAtExit& operator=(const UnloadAtExit&) = delete;

 private:
  VSCM& vscm_;
};

// Whether a reconcile entry is one the walks left alone (a link or a case-only twin) rather
// than a file that differs.
inline bool IsSkippedEntry(const ReconcileStatusResult::FileStatus& file) {
  return file.Link || file.TwinOf.has_value();
}

// The entries the walks left alone, under "Skipped:", one line each; nothing when none.
inline void PrintSkippedEntries(const ReconcileStatusResult& result) {
  if (result.SkippedLinkCount <= 0 && result.CaseOnlyTwinCount <= 0) return;
  Console::OutLine("Skipped:");
  for (const auto& file : result.Files.value_or(std::vector<ReconcileStatusResult::FileStatus>())) {
    if (file.Link) {
      Console::OutLine("  " + file.File.value_or("") + "  [symbolic link, not followed]");
    } else if (file.TwinOf) {
      Console::OutLine("  " + file.File.value_or("") + "  [case-only twin of " + *file.TwinOf +
                       "]");
    }
  }
}

}  // namespace vscm::command_lines
