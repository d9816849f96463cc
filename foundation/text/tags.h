// Tags written in free text (a changelist description, for example): "#name value" or "#name"
// alone. Names are case-insensitive (kept lower-cased); the first occurrence of a name wins.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vscm::Utils {

using TagMap = std::map<std::string, std::string>;

// Two passes over the text. The first takes every "#name value" (a value of word characters and
// ",.-@", at most 64 characters); the second every "#name" followed by white space or the end,
// whose name starts with a letter, with an empty value. Nothing when no candidate matched at all;
// an empty map when candidates matched but none was kept.
std::optional<TagMap> EvaluateTags(std::string_view text);

// Every "\r\n", then every remaining "\n", becomes one blank; a lone "\r" stays.
std::string ReplaceEOLWithSpaces(std::string_view text);

}  // namespace vscm::Utils
