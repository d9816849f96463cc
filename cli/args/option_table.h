// OptionTable: the one list of the options each command knows: its own keys with the type it
// reads them as and whether it needs them, plus the sets commands of a kind share (the sign-in
// set, `--workspace`). The front end refuses any other key before a command runs, the MCP tool
// schemas are built from it, and each option's description is its line of the command's help.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/parsed_args.h"

namespace vscm {

// How a command reads an option's value.
enum class OptionType {
  kBoolean,  // true/false or 1/0
  kInteger,  // a decimal number
  kText,     // the text as given
  kList,     // comma-separated items or a JSON list of texts
};

struct OptionSpec {
  std::string_view key;  // as in `--key:value`
  OptionType type = OptionType::kText;
  bool required = false;
  // Another spelling of `same_as`, which is the key the command reads; empty for a key of its own.
  std::string_view same_as = {};
};

class OptionTable {
 public:
  // The options of `command` (a command word, compared ignoring case) in the order its tool
  // schema lists them: the sign-in set, `workspace`, then its own; null for an unknown word.
  static const std::vector<OptionSpec>* Find(std::string_view command);
  // The keys every command takes beside its own: `appdata`, `help` and `h`.
  static bool IsProcessOption(std::string_view key);
  // The row of `key` (ignoring case) in `options`; null when the command does not know it.
  static const OptionSpec* FindOption(const std::vector<OptionSpec>& options, std::string_view key);

  // Checks the command line of a known command before it runs: one "Unknown option: --<key>"
  // line per key the command does not know (keys in the parser's order); otherwise a key given
  // in another spelling is moved to the key the command reads, refused when both are given
  // with different values. Empty when the command may run.
  static std::vector<std::string> Check(std::string_view command, ParsedArgs* parsed);

  // The option's line of the command's help text without its "--key:..." form; the form itself
  // when the line says no more; the sign-in and path options fall back to the line another
  // command's help gives them. Empty when no help text names the key.
  static std::string Description(std::string_view command, std::string_view key);
};

}  // namespace vscm
