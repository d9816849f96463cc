/*
 * Turns the text of list and id options into paths, names or numbers. ReadBracketedList first
 * tells bracketed text from plain text, and what follows depends on the option. File lists are
 * lenient: when the brackets hold no JSON array of texts, the inside is split at commas and each
 * piece cleaned. Tag, field, group and user lists go through ReadList, which refuses such a text
 * with the caller's error message. Nothing is kept between calls.
 */
#include "cli/args/list_readers.h"

#include <boost/json.hpp>
#include <filesystem>

#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/text/unicode_text.h"

namespace vscm {

using ArgText::IsBlank;
using ArgText::Trim;

namespace ArgLists {

namespace {

// Appends to out without clearing it, as ParseFilesArg may already have put the single file there.
// The split comes before quotes are looked at, so a comma inside quotes still ends a piece.
void AppendCleanedPieces(std::string_view s, std::vector<std::string>* out) {
  size_t start = 0;
  while (start <= s.size()) {
    // The last piece has no comma after it: its end becomes the size, and start then moves to size
    // + 1, which ends the loop.
    const size_t comma = std::min(s.find(',', start), s.size());
    const std::string_view piece = s.substr(start, comma - start);
    if (!IsBlank(piece)) {
      std::string item = ParsedArgs::CleanFileListItem(piece);
      if (!IsBlank(item)) out->push_back(std::move(item));
    }
    start = comma + 1;
  }
}

// The comma-separated pieces of `s`, trimmed, without blank ones.
std::vector<std::string> SplitTrimmed(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    const size_t comma = std::min(s.find(',', start), s.size());
    const std::string_view piece = Trim(s.substr(start, comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

// The shared shape of the list readers. `from_json` tells whether the names came from JSON.
bool ReadList(std::string_view text, const char* error_text, std::vector<std::string>* out,
              bool* from_json, std::string* error) {
  out->clear();
  error->clear();
  *from_json = false;
  if (IsBlank(text)) return true;
  const std::string_view t = Trim(text);
  BracketedList list = ReadBracketedList(t);
  if (list.bracketed) {
    // [a,b] is refused here, since bare words are not JSON texts, while a,b and ["a","b"] both
    // give a and b.
    if (!list.elements.has_value()) {
      *error = error_text;
      return false;
    }
    *from_json = true;
    for (std::string& e : *list.elements) {
      if (!IsBlank(e)) out->push_back(std::move(e));
    }
    return true;
  }
  *out = SplitTrimmed(t);
  return true;
}

// Trimmed, without empty entries and later duplicates (ignoring case); `lower` lower-cases.
std::vector<std::string> Distinct(std::vector<std::string> entries, bool lower) {
  std::vector<std::string> out;
  for (std::string& e : entries) {
    std::string v(Trim(e));
    if (lower) v = Utils::ToLowerInvariant(v);
    if (v.empty()) continue;
    // The first spelling is the one kept: with lower off, Dev,dev,QA gives Dev and QA.
    const std::string key = Utils::ToLowerInvariant(v);
    bool seen = false;
    for (const std::string& o : out) seen = seen || Utils::ToLowerInvariant(o) == key;
    if (!seen) out.push_back(std::move(v));
  }
  return out;
}

bool ReadDistinct(std::string_view text, const char* error_text, bool lower,
                  std::vector<std::string>* out, std::string* error) {
  bool from_json = false;
  std::vector<std::string> entries;
  const bool ok = ReadList(text, error_text, &entries, &from_json, error);
  out->clear();
  if (ok) *out = Distinct(std::move(entries), lower);
  return ok;
}

}  // namespace

BracketedList ReadBracketedList(std::string_view t) {
  BracketedList result;
  if (t.size() < 2) return result;
  const bool brackets = t.front() == '[' && t.back() == ']';
  const bool braces = t.front() == '{' && t.back() == '}';
  if (!brackets && !braces) return result;
  result.bracketed = true;
  // Swapping the outer pair for brackets lets {"a","b"} parse as an array. A real object such as
  // {"a":1} becomes ["a":1], which does not parse, so it comes back bracketed but without
  // elements.
  const std::string json = "[" + std::string(t.substr(1, t.size() - 2)) + "]";
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(json, ec);
  if (ec || !value.is_array()) return result;
  std::vector<std::string> elements;
  for (const boost::json::value& e : value.as_array()) {
    // One element that is not a text drops the whole list, so no caller sees part of it.
    if (!e.is_string()) return result;
    elements.emplace_back(e.as_string());
  }
  result.elements = std::move(elements);
  return result;
}

// The path need not exist: ".." is resolved by text alone and symbolic links are not followed. If
// making it absolute fails, the path is still normalized as given.
std::string ToFullPath(std::string_view path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) p = std::filesystem::path(path);
  return p.lexically_normal().string();
}

std::vector<std::string> GatherAllFilesFromArgs(const ParsedArgs& parsed) {
  std::string file;
  std::string files;
  parsed.TryGetOption("file", &file);
  parsed.TryGetOption("files", &files);
  std::vector<std::string> entries = ParsedArgs::ParseFilesArg(files, file);
  for (std::string& e : entries) e = ToFullPath(e);
  return entries;
}

std::vector<std::string> GatherAllDirectoriesFromArgs(const ParsedArgs& parsed) {
  std::vector<std::string> out;
  std::string value;
  if (!parsed.TryGetOption("directory", &value) || IsBlank(value)) return out;
  const std::string_view t = Trim(value);
  BracketedList list = ReadBracketedList(t);
  if (list.bracketed) {
    if (list.elements.has_value()) {
      for (const std::string& e : *list.elements) {
        if (!IsBlank(e)) out.push_back(ToFullPath(e));
      }
    }
    return out;
  }
  // Commas do not split here, so a directory with a comma in its name needs no brackets.
  out.push_back(ToFullPath(t));
  return out;
}

bool ParseTagsOption(std::string_view text, std::vector<std::string>* tags, std::string* error) {
  return ReadDistinct(text,
                      R"(Invalid value for: tags (expected CSV like a,b or JSON list ["a","b"]))",
                      true, tags, error);
}

bool ParseOidcClearFieldsOption(std::string_view text, std::vector<std::string>* fields,
                                std::string* error) {
  return ReadDistinct(
      text,
      R"(Invalid value for: clear (expected CSV like authority,clientid or JSON list ["authority","clientid"]))",
      true, fields, error);
}

bool ParseGroupListOption(std::string_view text, std::vector<std::string>* groups,
                          std::string* error) {
  return ReadDistinct(
      text,
      R"(Invalid value for: groups (expected CSV like dev,artists or JSON list ["dev","artists"]))",
      false, groups, error);
}

// Names are neither lower-cased nor made distinct: the hash depends on case, and alice,alice gives
// the same id twice.
bool ParseUserListOption(std::string_view text, std::vector<int32_t>* user_ids,
                         std::string* error) {
  bool from_json = false;
  std::vector<std::string> names;
  user_ids->clear();
  if (!ReadList(
          text,
          R"(Invalid value for: users (expected CSV like alice,bob or JSON list ["alice","bob"]))",
          &names, &from_json, error)) {
    return false;
  }
  for (const std::string& name : names) {
    user_ids->push_back(VorlenStringExtension::VorlenHashCode(std::string_view(name)));
  }
  return true;
}

bool TryParseNumericArtifactId(std::string_view text, uint64_t* id) {
  *id = 0;
  std::string_view t = Trim(text);
  if (t.empty()) return false;
  bool negative = false;
  if (t.front() == '+' || t.front() == '-') {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return false;
  uint64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap unnoticed. With value
    // 1844674407370955161 a digit 5 reaches exactly UINT64_MAX and passes; for a digit 6 the limit
    // falls to 1844674407370955160 and the number is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (negative && value != 0) return false;  // below the unsigned range
  if (value == 0) return false;
  *id = value;
  return true;
}

}  // namespace ArgLists

// Unquote runs before and after the brackets come off, so quotes may stand outside or inside them.
// A piece such as ["a.txt" loses its bracket first and its quotes after.
std::string ParsedArgs::CleanFileListItem(std::string_view text) {
  std::string s = Unquote(text);
  if (IsBlank(s)) return s;
  std::string_view t = Trim(s);
  while (!t.empty() && (t.front() == '[' || t.front() == '{')) t = Trim(t.substr(1));
  while (!t.empty() && (t.back() == ']' || t.back() == '}')) t = Trim(t.substr(0, t.size() - 1));
  return Unquote(t);
}

std::vector<std::string> ParsedArgs::ParseFilesArg(std::string_view list, std::string_view single) {
  std::vector<std::string> out;
  // The single file comes first and is taken as it stands, so its name may hold commas.
  if (!IsBlank(single)) out.emplace_back(single);
  if (IsBlank(list)) return out;
  const std::string_view s = Trim(list);
  ArgLists::BracketedList bracketed = ArgLists::ReadBracketedList(s);
  if (bracketed.bracketed) {
    if (bracketed.elements.has_value()) {
      for (std::string& e : *bracketed.elements) {
        if (!IsBlank(e)) out.push_back(std::move(e));
      }
    } else {
      // When the quotes of a JSON list are missing, [a.txt,b.txt] still gives both files.
      ArgLists::AppendCleanedPieces(s.substr(1, s.size() - 2), &out);
    }
    return out;
  }
  if (s.find(',') != std::string_view::npos) {
    ArgLists::AppendCleanedPieces(s, &out);
    return out;
  }
  std::string item = CleanFileListItem(s);
  if (!IsBlank(item)) out.push_back(std::move(item));
  return out;
}

}  // namespace vscm
