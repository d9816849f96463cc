/*
 * Checks names and texts in one pass over their UTF-8 bytes. Scan decodes each character, counts
 * its length and applies the caller's test; the three public functions differ in that test and in
 * how they judge the length and blankness it reports.
 */
#include "protocol/internal/name_checks.h"

#include <cstdint>

namespace vscm::model_internal {
namespace {

// Decodes one UTF-8 sequence; a malformed byte counts as one replacement character.
char32_t Decode(std::string_view s, size_t& i) {
  const auto b = static_cast<uint8_t>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // The lead byte's high bits give the number of continuation bytes; 0 marks a stray or invalid
  // byte.
  const int n = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 0;
  if (n == 0 || s.size() - i <= static_cast<size_t>(n)) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the lead byte's payload bits. For C3 A9, n is 1, cp starts as 3, and adding 0x29 gives
  // 0xE9.
  char32_t cp = b & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    const auto c = static_cast<uint8_t>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += n + 1;
  return cp;
}

bool IsWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
bool IsControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool MatchesPattern(char32_t c, NamePattern p) {
  const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  switch (p) {
    case NamePattern::kNone:
      return true;
    case NamePattern::kUserName:
      return alnum || c == '.' || c == '_' || c == '@' || c == '-';
    case NamePattern::kName:
      return alnum || c == '.' || c == '_' || c == '-' || c == ' ';
  }
  return false;
}

// Length in UTF-16 code units, and whether every character passes `ok`.
template <class Pred>
bool Scan(std::string_view text, size_t* units, bool* blank, Pred ok) {
  *units = 0;
  *blank = true;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = Decode(text, i);
    *units += c >= 0x10000 ? 2 : 1;
    if (!IsWhiteSpace(c)) *blank = false;
    // Stops early with units and blank only partly computed, so callers must test the result
    // before using them.
    if (!ok(c)) return false;
  }
  return true;
}

}  // namespace

bool IsBlank(const std::string_view* text) {
  if (text == nullptr) return true;
  size_t units;
  bool blank;
  Scan(*text, &units, &blank, [](char32_t) { return true; });
  return blank;
}

bool IsValidString(std::string_view text, size_t min, size_t max) {
  size_t units;
  bool blank;
  if (!Scan(text, &units, &blank, [](char32_t c) { return !IsControl(c); })) return false;
  // Blank text is refused even when min is 0. A character above U+FFFF counts as two units towards
  // max.
  return !blank && units >= min && units <= max;
}

bool IsValidName(std::string_view text, size_t min, size_t max, NamePattern pattern) {
  size_t units;
  bool blank;
  const bool chars_ok = Scan(text, &units, &blank, [pattern](char32_t c) {
    return !IsControl(c) && MatchesPattern(c, pattern);
  });
  // The kName pattern admits spaces, so the blank test is what refuses a name made of spaces
  // alone.
  return chars_ok && !blank && units >= 1 && units >= min && units <= max;
}

}  // namespace vscm::model_internal
