// The shared option readers: file and directory lists as absolute paths, tag, group, field and
// user lists (comma-separated or a JSON list of texts) and numeric ids. Readers print nothing:
// a refusal comes back as false with the error text for the caller to print.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/parsed_args.h"

namespace vscm::ArgLists {

// The elements of a text in brackets or braces read as a JSON array of texts (braces count as
// brackets). None when the text is not bracketed or braced; an empty optional inside when it
// is but does not read as such an array.
struct BracketedList {
  bool bracketed = false;
  std::optional<std::vector<std::string>> elements;
};
BracketedList ReadBracketedList(std::string_view trimmed);

// --file then --files, each made absolute against the current directory.
std::vector<std::string> GatherAllFilesFromArgs(const ParsedArgs& parsed);
// --directory: one path, or a JSON list of paths; a list that does not read gives none.
std::vector<std::string> GatherAllDirectoriesFromArgs(const ParsedArgs& parsed);

bool ParseTagsOption(std::string_view text, std::vector<std::string>* tags, std::string* error);
bool ParseGroupListOption(std::string_view text, std::vector<std::string>* groups,
                          std::string* error);
bool ParseOidcClearFieldsOption(std::string_view text, std::vector<std::string>* fields,
                                std::string* error);
// Each name becomes its 32-bit principal id (the case-sensitive VorlenHashCode).
bool ParseUserListOption(std::string_view text, std::vector<int32_t>* user_ids, std::string* error);

// A positive unsigned 64-bit decimal number (blanks and a leading sign allowed).
bool TryParseNumericArtifactId(std::string_view text, uint64_t* id);

// The full-path rule: relative paths against the current directory, "." and ".." resolved.
std::string ToFullPath(std::string_view path);

}  // namespace vscm::ArgLists
