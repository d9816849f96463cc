#include "foundation/text/tags.h"

#include "foundation/text/unicode_text.h"

namespace vscm::Utils {
namespace {

constexpr size_t kMaxTagValueLength = 64;

// A cursor over UTF-8 text that skips runs of one character class. The classes used here never
// overlap, so the greedy runs match exactly what a backtracking pattern would.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  template <class Pred>
  size_t SkipWhile(size_t pos, Pred pred) const {
    while (pos < text_.size()) {
      size_t next = pos;
      if (!pred(DecodeUtf8(text_, next))) break;
      pos = next;
    }
    return pos;
  }
  char32_t At(size_t pos) const { return DecodeUtf8(text_, pos); }
  size_t size() const { return text_.size(); }
  std::string_view Slice(size_t from, size_t to) const { return text_.substr(from, to - from); }

 private:
  std::string_view text_;
};

bool IsValueChar(char32_t cp) {
  return IsWordChar(cp) || cp == ',' || cp == '.' || cp == '-' || cp == '@';
}

// Calls match(name_begin, name_end, rest) at every '#' followed by a word; `match` returns the
// end of its match, or npos when the candidate does not match there.
template <class Match>
void ForEachCandidate(const Scanner& s, std::string_view text, Match match) {
  size_t pos = text.find('#');
  while (pos != std::string_view::npos) {
    const size_t name_begin = pos + 1;
    const size_t name_end = s.SkipWhile(name_begin, IsWordChar);
    size_t end = std::string_view::npos;
    if (name_end > name_begin) end = match(name_begin, name_end);
    pos = text.find('#', end == std::string_view::npos ? pos + 1 : end);
  }
}

}  // namespace

std::optional<TagMap> EvaluateTags(std::string_view text) {
  std::optional<TagMap> tags;
  const Scanner s(text);
  constexpr size_t npos = std::string_view::npos;

  // "#name value"
  ForEachCandidate(s, text, [&](size_t name_begin, size_t name_end) {
    const size_t value_begin = s.SkipWhile(name_end, IsWhiteSpace);
    if (value_begin == name_end) return npos;
    const size_t value_end = s.SkipWhile(value_begin, IsValueChar);
    if (value_end == value_begin) return npos;
    if (!tags) tags.emplace();
    const std::string_view value = s.Slice(value_begin, value_end);
    if (Utf16Length(value) <= kMaxTagValueLength) {
      tags->emplace(ToLowerInvariant(s.Slice(name_begin, name_end)), std::string(value));
    }
    return value_end;
  });

  // "#name" alone
  ForEachCandidate(s, text, [&](size_t name_begin, size_t name_end) {
    const size_t end = s.SkipWhile(name_end, IsWhiteSpace);
    if (end == name_end && name_end != s.size()) return npos;
    if (!tags) tags.emplace();
    if (IsLetter(s.At(name_begin))) {
      tags->emplace(ToLowerInvariant(s.Slice(name_begin, name_end)), std::string());
    }
    return end;
  });
  return tags;
}

std::string ReplaceEOLWithSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back(' ');
      ++i;
    } else if (text[i] == '\n') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace vscm::Utils
