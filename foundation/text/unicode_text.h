// Culture-independent text rules over UTF-8 strings: code-point decoding, the invariant simple
// lower-case mapping, and the character classes that name and tag handling use. Invalid UTF-8
// reads as U+FFFD, one replacement per maximal ill-formed subsequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vscm::Utils {

// Decodes the code point at `pos` and advances `pos` past it; `pos` must be below s.size().
char32_t DecodeUtf8(std::string_view s, size_t& pos);
void AppendUtf8(std::string& out, char32_t cp);
// Writes the 1 to 4 bytes of `cp` at `out`; returns their end.
char* WriteUtf8(char* out, char32_t cp);

// The simple lower-case mapping, the same on every machine (U+0130 stays as it is, as the
// invariant rules have it).
char32_t ToLowerInvariant(char32_t cp);
std::string ToLowerInvariant(std::string_view text);

// Classes of single UTF-16 code units: code points beyond the basic plane (surrogate pairs) are
// neither word characters nor letters, as in the regular-expression rules the tags follow.
bool IsWordChar(char32_t cp);    // letter, mark, decimal digit or connector punctuation
bool IsLetter(char32_t cp);      // letter of any kind
bool IsWhiteSpace(char32_t cp);  // tab to carriage return, U+0085 and the separators

// Length in UTF-16 code units, the unit in which lengths of names are measured.
size_t Utf16Length(std::string_view text);

}  // namespace vscm::Utils
