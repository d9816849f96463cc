/*
 * Decodes and writes UTF-8 and answers questions about single code points. The string functions
 * walk the text through DecodeUtf8, which moves the shared position by at least one byte on each
 * call, so their loops end even on ill-formed input. Lower-casing and the letter and word classes
 * handle ASCII directly and search sorted tables for the rest.
 */
#include "foundation/text/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace vscm::Utils {
namespace {

// Covers every step-th code point from first to last. With first 0x100, step 2 and delta 1, 0x102
// maps to 0x103, while 0x101 lies between steps and stays.
struct LowerRun {
  char32_t first;
  char32_t last;
  int32_t delta;
  int32_t step;
};
struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "foundation/text/internal/unicode_tables.inc"

// Needs ranges sorted and disjoint: the last one starting at or below cp is then the only one that
// can hold it.
template <size_t N>
bool InRanges(const CodeRange (&ranges)[N], char32_t cp) {
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                             [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(ranges) && cp <= std::prev(it)->last;
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

char32_t DecodeUtf8(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos++]);
  if (b0 < 0x80) return b0;
  int need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the next byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // A stray continuation byte or a byte that starts no sequence uses up just itself.
    return kReplacement;
  }
  for (int k = 0; k < need; ++k) {
    if (pos >= s.size()) return kReplacement;
    const auto b = static_cast<unsigned char>(s[pos]);
    // The offending byte is not consumed, so the next call decodes it afresh: E2 82 41 gives
    // U+FFFD and then 'A'.
    if (b < lo || b > hi) return kReplacement;
    // The narrowed bounds apply to the second byte only.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++pos;
  }
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, WriteUtf8(bytes, cp));
}

// The buffer needs room for up to four bytes, and no terminator is added. U+20AC becomes E2 82 AC.
char* WriteUtf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

char32_t ToLowerInvariant(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                             [](char32_t c, const LowerRun& r) { return c < r.first; });
  if (it == std::begin(kLowerRuns)) return cp;
  const LowerRun& r = *std::prev(it);
  if (cp > r.last || (cp - r.first) % r.step != 0) return cp;
  return static_cast<char32_t>(static_cast<int32_t>(cp) + r.delta);
}

// The reserve is only a first guess: one ill-formed byte decodes to U+FFFD, which takes three
// bytes.
std::string ToLowerInvariant(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++pos;
      continue;
    }
    AppendUtf8(out, ToLowerInvariant(DecodeUtf8(text, pos)));
  }
  return out;
}

bool IsWordChar(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
           cp == '_';
  }
  return cp <= 0xFFFF && InRanges(kWordRanges, cp);
}

bool IsLetter(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return cp <= 0xFFFF && InRanges(kLetterRanges, cp);
}

bool IsWhiteSpace(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// A code point above U+FFFF counts as a surrogate pair, so 'a' followed by U+1F600 has length 3.
size_t Utf16Length(std::string_view text) {
  size_t n = 0;
  size_t pos = 0;
  while (pos < text.size()) n += DecodeUtf8(text, pos) > 0xFFFF ? 2 : 1;
  return n;
}

}  // namespace vscm::Utils
