// What the command handlers share: their usage and failure lines with the exit codes that go
// with them, option look-ups, and the printing of a refused request's result.
#pragma once

#include <string>
#include <string_view>

#include "cli/app/vscm.h"
#include "cli/args/parsed_args.h"
#include "cli/console/console.h"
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

}  // namespace vscm::command_lines
