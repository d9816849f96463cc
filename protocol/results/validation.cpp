/*
 * Judges whether texts are fit to be stored or used as names, and brings certificate thumbprints
 * to one form. The checks for strings, names and descriptions let Inspect decode the UTF-8 once
 * into TextFacts, then judge those facts by length, blankness and control characters. Names may
 * add a regular expression and the file-name rule on top. The hex-digit and device-name checks
 * compare bytes directly, since what they look for is pure ASCII. Nothing is kept between calls
 * except the two compiled patterns.
 */
#include "protocol/results/validation.h"

#include <boost/regex.hpp>

namespace vscm {
namespace {

// The facts about a text that the checks need, from one pass over its UTF-8.
struct TextFacts {
  bool valid_utf8 = true;
  size_t utf16_length = 0;
  bool has_control = false;
  // Starts true and is cleared by the first code point that is not white space, so an empty text
  // counts as blank.
  bool blank = true;  // only white space (or empty)
};

bool IsWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool IsControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Decodes one code point at s[i], advancing i; false for a malformed sequence.
bool Decode(std::string_view s, size_t& i, char32_t& out) {
  // Needs i < s.size(), which the loops of the callers ensure. On failure i and out keep their
  // values.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  }
  size_t n;
  char32_t c;
  // The top bits of the lead byte tell how many continuation bytes follow (n); the mask keeps its
  // payload bits. A stray continuation byte such as 0x80 matches no case and is refused.
  if ((b0 & 0xE0) == 0xC0) {
    n = 1;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3;
    c = b0 & 0x07;
  } else {
    return false;
  }
  // The last continuation byte sits at i + n, so that index must exist before the loop reads it.
  if (i + n >= s.size()) return false;
  for (size_t k = 1; k <= n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are malformed.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // kMin[n] is the smallest value that needs n continuation bytes. C0 80 decodes to 0, below 0x80,
  // and is refused as overlong.
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  out = c;
  i += n + 1;
  return true;
}

TextFacts Inspect(std::string_view s) {
  TextFacts f;
  size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    if (!Decode(s, i, c)) {
      // The other facts now cover only the part before the bad sequence, so they count only while
      // valid_utf8 is true.
      f.valid_utf8 = false;
      return f;
    }
    // Code points from U+10000 on take a surrogate pair in UTF-16: U+1F600 is four bytes here but
    // counts 2.
    f.utf16_length += c >= 0x10000 ? 2 : 1;
    if (IsControl(c)) f.has_control = true;
    if (!IsWhiteSpace(c)) f.blank = false;
  }
  return f;
}

bool LengthWithin(const TextFacts& f, size_t min, size_t max) {
  return f.utf16_length >= min && f.utf16_length <= max;
}

bool Matches(std::string_view text, Validation::Pattern pattern) {
  // Compiled once and shared; matching is reentrant.
  static const boost::regex kUserName("^[A-Za-z0-9._@\\-]+$");
  static const boost::regex kName("^[A-Za-z0-9._\\- ]+$");
  switch (pattern) {
    case Validation::Pattern::None:
      return true;
    case Validation::Pattern::UserName:
      return boost::regex_match(text.begin(), text.end(), kUserName);
    case Validation::Pattern::Name:
      return boost::regex_match(text.begin(), text.end(), kName);
  }
  // Reached only by a value outside the enumeration, which matches nothing.
  return false;
}

// White space trimmed at both ends; the input is valid UTF-8.
std::string_view TrimWhiteSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    char32_t c;
    if (!Decode(s, next, c) || !IsWhiteSpace(c)) break;
    start = next;
  }
  s.remove_prefix(start);
  // Scan forward, remembering where the last non-blank code point ended.
  size_t end = 0;
  size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    if (!Decode(s, i, c)) return s;
    // Blanks inside the text survive, because a later non-blank moves end past them: "AB CD  "
    // gives end = 5 and so "AB CD".
    if (!IsWhiteSpace(c)) end = i;
  }
  return s.substr(0, end);
}

// Changes ASCII letters only and does not depend on the locale.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool Validation::IsValidString(Text text, size_t min, size_t max) {
  if (!text) return false;
  const TextFacts f = Inspect(*text);
  // An empty text is refused even when min is 0, because it counts as blank.
  return f.valid_utf8 && !f.blank && LengthWithin(f, min, max) && !f.has_control;
}

bool Validation::IsValidName(Text text, size_t min, size_t max, Pattern pattern) {
  if (!text) return false;
  const TextFacts f = Inspect(*text);
  return f.valid_utf8 && f.utf16_length >= 1 && LengthWithin(f, min, max) && !f.blank &&
         !f.has_control && Matches(*text, pattern);
}

bool Validation::IsValidUsername(Text text) { return IsValidName(text, 4, 64, Pattern::UserName); }
bool Validation::IsValidLoginName(Text text) { return IsValidName(text, 4, 256); }
bool Validation::IsValidGroupName(Text text) { return IsValidName(text, 4, 64, Pattern::Name); }
bool Validation::IsValidPassword(Text text) { return IsValidName(text, 4, 64, Pattern::Name); }

bool Validation::IsValidWorkspaceName(Text text) {
  // The order matters: IsValidName refuses an absent text, so *text is read only when there is
  // one.
  return IsValidName(text, 4, 64, Pattern::Name) && IsSafeAsFileName(*text);
}
bool Validation::IsValidMachineName(Text text) {
  return IsValidName(text, 2, 64, Pattern::Name) && IsSafeAsFileName(*text);
}
bool Validation::IsValidRepositoryName(Text text) {
  return IsValidName(text, 4, 64, Pattern::Name) && IsSafeAsFileName(*text);
}
bool Validation::IsValidBranchName(Text text) {
  return IsValidName(text, 1, 64, Pattern::Name) && IsSafeAsFileName(*text);
}
bool Validation::IsValidFileServerName(Text text) {
  return IsValidUsername(text) && IsSafeAsFileName(*text);
}

bool Validation::IsValidDescription(Text text) {
  if (!text) return false;
  const TextFacts f = Inspect(*text);
  return f.valid_utf8 && !f.blank && LengthWithin(f, 1, 4096);
}

bool Validation::IsValidFilename(Text text) { return IsValidString(text, 2, 4096); }

bool Validation::IsHexCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool Validation::IsValidSha256Thumbprint(Text text) {
  // Counts bytes, which equals digits here because a non-ASCII byte fails the loop below.
  if (!text || text->size() != 64) return false;
  for (char c : *text) {
    if (!IsHexCharacter(c)) return false;
  }
  return true;
}

bool Validation::TryNormalizeSha256Thumbprint(Text text, std::optional<std::string>* normalized) {
  // Reset first and assigned only at the end, so a refused text leaves no partial digits behind.
  normalized->reset();
  if (!text) return false;
  const TextFacts f = Inspect(*text);
  if (!f.valid_utf8 || f.blank) return false;
  const std::string_view t = TrimWhiteSpace(*text);
  std::string digits;
  digits.reserve(64);
  if (IsValidSha256Thumbprint(t)) {
    for (char c : t) digits.push_back(Upper(c));
  } else {
    // The colon form has 32 pairs and 31 colons: 64 + 31 = 95 characters.
    if (t.size() != 95) return false;
    for (size_t i = 0; i < 32; ++i) {
      // Pair i starts at 3 * i with its colon at 3 * i + 2. The last pair (i = 31) fills positions
      // 93 and 94 and has no colon, hence the i < 31 test below.
      const char a = t[3 * i], b = t[3 * i + 1];
      if (!IsHexCharacter(a) || !IsHexCharacter(b)) return false;
      digits.push_back(Upper(a));
      digits.push_back(Upper(b));
      if (i < 31 && t[3 * i + 2] != ':') return false;
    }
  }
  *normalized = std::move(digits);
  return true;
}

bool Validation::IsWindowsReservedDeviceName(Text text) {
  if (!text) return false;
  // Without a dot, find gives npos and the whole text is the stem. "com1 .log" gives "com1 ", is
  // trimmed to "com1" and is found reserved.
  std::string_view stem = text->substr(0, text->find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  if (stem.size() != 3 && stem.size() != 4) return false;
  std::string upper(stem);
  for (char& c : upper) c = Upper(c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // The size test keeps upper[3] in range for a bare "COM"; "COM0" fails the digit range.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

bool Validation::IsValidChangeListAttachmentKey(Text key) {
  if (!IsValidName(key, 1, 128)) return false;
  const std::string_view k = *key;
  if (k == "." || k == "..") return false;
  // IsValidName has refused an empty key, so back() has a character to read.
  if (k.back() == '.' || k.back() == ' ') return false;
  if (IsWindowsReservedDeviceName(k)) return false;
  // No pattern was applied above, so path separators and the other characters Windows forbids in
  // file names are refused here.
  return k.find_first_of("/\\:*\"<>?|") == std::string_view::npos;
}

// Looks at the whole name and its last character only; the name checks above rule out slashes
// through their pattern first.
bool Validation::IsSafeAsFileName(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  return text.back() != '.' && text.back() != ' ';
}

}  // namespace vscm
