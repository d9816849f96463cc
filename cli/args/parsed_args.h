// ParsedArgs: one command line as every command reads it: the command word, the `--key:value`
// options (keys compared without regard to case), the help flags and the other words in order.
// The parser never fails; each word ends up somewhere.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/arg_text.h"

namespace vscm {

struct ParsedArgs {
  using OptionMap = std::map<std::string, std::string, ArgText::IgnoreCaseLess>;

  // The first plain word; none when there is none.
  std::optional<std::string> Command;
  OptionMap Options;
  // Only "help" and "h", lower-cased.
  std::set<std::string, ArgText::IgnoreCaseLess> Flags;
  std::vector<std::string> Positionals;

  static ParsedArgs Parse(const std::vector<std::string>& arguments);

  // The stored value (possibly empty) when the key was given.
  bool TryGetOption(std::string_view key, std::string* value) const;
  // The stored value when the key was given with a value that is not blank.
  std::optional<std::string> GetNonBlank(std::string_view key) const;
  // true/false (any case, blanks allowed) or 1/0; an absent or blank value gives `fallback`
  // (or true for a set flag). Fails, leaving `*value` = fallback, only for an unreadable value.
  bool TryGetBool(std::string_view key, bool fallback, bool* value) const;
  bool HasFlag(std::string_view flag) const { return Flags.contains(flag); }

  // Surrounding blanks removed and one layer of matching double or single quotes taken off.
  static std::string Unquote(std::string_view text);
  // Unquoted, then brackets and braces at either end stripped, then unquoted again.
  static std::string CleanFileListItem(std::string_view text);
  // `single` (as it stands) followed by the entries of `list`: a JSON array of texts in
  // brackets or braces, else comma-separated items, each cleaned.
  static std::vector<std::string> ParseFilesArg(std::string_view list, std::string_view single);
};

}  // namespace vscm
