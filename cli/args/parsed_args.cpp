/*
 * Sorts raw arguments in one pass into a command word, options, help flags and positionals, which
 * the getters then look up without changing them. Values are unquoted once, while parsing, so the
 * getters see them without their outer quotes. Parsing reports no errors: a malformed option ends
 * up among the positionals, and an unreadable boolean shows only when TryGetBool is asked for it.
 */
#include "cli/args/parsed_args.h"

namespace vscm {

namespace {

using ArgText::EqualsIgnoreCase;
using ArgText::IsBlank;
using ArgText::Trim;

bool IsHelpName(std::string_view name) {
  return EqualsIgnoreCase(name, "help") || EqualsIgnoreCase(name, "h");
}

// Whether `--help:<raw>` asks for help: empty, true (any case) or 1.
bool HelpValueIsSet(std::string_view raw) {
  const std::string_view t = Trim(raw);
  return t.empty() || EqualsIgnoreCase(t, "true") || t == "1";
}

}  // namespace

ParsedArgs ParsedArgs::Parse(const std::vector<std::string>& arguments) {
  ParsedArgs parsed;
  bool options_ended = false;
  auto add_word = [&parsed](std::string_view word) {
    if (!parsed.Command.has_value() || parsed.Command->empty()) {
      parsed.Command = std::string(word);
    } else {
      parsed.Positionals.emplace_back(word);
    }
  };
  for (const std::string& argument : arguments) {
    if (IsBlank(argument)) continue;
    const std::string_view t = Trim(argument);
    // After a bare `--`, even `--x:1` is a plain word and can become the command if none has been
    // found yet.
    if (options_ended || !t.starts_with("--")) {
      add_word(t);
      continue;
    }
    if (t == "--") {
      options_ended = true;
      continue;
    }
    // The first colon splits key from value, so `--server:host:80` gives `server` and `host:80`.
    // Without a colon, or with an empty key as in `--:x`, the argument is no option.
    const size_t colon = t.find(':', 2);
    if (colon == std::string_view::npos || colon == 2) {
      const std::string_view name = Trim(t.substr(2));
      if (IsHelpName(name)) {
        parsed.Flags.insert(ArgText::LowerAscii(name));
      } else {
        parsed.Positionals.emplace_back(t);  // never the command word
      }
      continue;
    }
    const std::string key(t.substr(2, colon - 2));
    const std::string_view raw = t.substr(colon + 1);
    std::string value = Unquote(raw);
    // Repeats of these two keys add up: `--files:a --files:b` stores `a,b`. For other keys the
    // last value wins.
    if (EqualsIgnoreCase(key, "files") || EqualsIgnoreCase(key, "delete-path")) {
      auto it = parsed.Options.find(key);
      if (it != parsed.Options.end() && !IsBlank(it->second)) value = it->second + "," + value;
    }
    parsed.Options[key] = value;
    if (IsHelpName(key) && HelpValueIsSet(raw)) parsed.Flags.insert(ArgText::LowerAscii(key));
  }
  return parsed;
}

bool ParsedArgs::TryGetOption(std::string_view key, std::string* value) const {
  auto it = Options.find(key);
  if (it == Options.end()) return false;
  if (value != nullptr) *value = it->second;
  return true;
}

std::optional<std::string> ParsedArgs::GetNonBlank(std::string_view key) const {
  auto it = Options.find(key);
  if (it == Options.end() || IsBlank(it->second)) return std::nullopt;
  return it->second;
}

bool ParsedArgs::TryGetBool(std::string_view key, bool fallback, bool* value) const {
  *value = fallback;
  auto it = Options.find(key);
  if (it == Options.end() || IsBlank(it->second)) {
    // A bare `--help` leaves a flag but no option entry, so it must be looked up here.
    if (Flags.contains(key)) *value = true;
    return true;
  }
  const std::string_view t = Trim(it->second);
  if (EqualsIgnoreCase(t, "true") || t == "1") {
    *value = true;
    return true;
  }
  if (EqualsIgnoreCase(t, "false") || t == "0") {
    *value = false;
    return true;
  }
  return false;
}

std::string ParsedArgs::Unquote(std::string_view text) {
  if (text.empty()) return std::string();
  const std::string_view t = Trim(text);
  // A lone quote character stays as it is; below, it would match itself and `size() - 2` would
  // wrap around.
  if (t.size() <= 1) return std::string(t);
  // Blanks inside the quotes survive, and only the outer pair goes: `"'a'"` becomes `'a'`.
  if ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\'')) {
    return std::string(t.substr(1, t.size() - 2));
  }
  return std::string(t);
}

}  // namespace vscm
