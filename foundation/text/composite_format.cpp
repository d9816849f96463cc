/*
 * Expands composite format strings in the .NET style, such as "{0,-8:X4}", into text.
 * FormatComposite copies literal characters, parses the index, alignment and format of an item,
 * lets the chosen FormatArg append its text to a scratch string and pads that to the alignment
 * width. AppendTo picks the rendering by the stored type and, for numbers, by the letter and
 * precision ParseSpec has read. Separators come from the NumberCulture handed down by the caller,
 * never from a process-wide locale. An error ends the work at once, and the text built so far is
 * dropped.
 */
#include "foundation/text/composite_format.h"

#include <charconv>
#include <cmath>

namespace vscm {
namespace {

constexpr std::string_view kBadFormat = "Input string was not in a correct format.";
constexpr std::string_view kBadIndex =
    "Index (zero based) must be greater than or equal to zero and less than the size of the "
    "argument list.";
constexpr std::string_view kBadSpecifier = "Format specifier was invalid.";
// Larger paddings and precisions are refused rather than allocated.
constexpr int kMaxWidth = 100000;
constexpr int kMaxPrecision = 999;

Status Fail(std::string_view why) { return Status(ResultCode::Failed, std::string(why)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A standard format: one letter and an optional precision of digits.
struct Spec {
  char letter = 0;  // 0 for the empty format
  // -1 means that none was given, which differs from an explicit 0: "F" prints two decimals, "F0"
  // prints none.
  int precision = -1;
};

// Splits "X4" into letter X and precision 4, keeping the letter's case because hex output depends
// on it. An empty format succeeds and leaves the defaults. The limit is tested after each digit,
// so p is at most 999 before the next multiplication and cannot overflow.
bool ParseSpec(std::string_view f, Spec* spec) {
  if (f.empty()) return true;
  const char c = f[0];
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  spec->letter = c;
  if (f.size() == 1) return true;
  int p = 0;
  for (char d : f.substr(1)) {
    if (!IsDigit(d)) return false;
    p = p * 10 + (d - '0');
    if (p > kMaxPrecision) return false;
  }
  spec->precision = p;
  return true;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Inserts the group separator between each three digits of `digits` (no sign).
std::string Group(std::string_view digits, std::string_view sep) {
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // The distance to the end decides, so the leading group may be short: in "1234567" separators
    // go in before indexes 1 and 4, giving 1,234,567.
    if (i > 0 && (n - i) % 3 == 0) out += sep;
    out.push_back(digits[i]);
  }
  return out;
}

// Fixed-point text of a finite value with `decimals` digits, optionally grouped.
std::string Fixed(double v, int decimals, bool grouped, const NumberCulture& nc) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string_view text(buf, r.ec == std::errc() ? r.ptr - buf : 0);
  if (r.ec != std::errc()) {
    // Beyond the buffer only for huge values: fall back to the shortest scientific form.
    r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
  }
  std::string out;
  // The sign must come off before grouping, which counts characters: "-123" would otherwise become
  // "-,123".
  if (!text.empty() && text[0] == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  // Without decimals there is no point; find then returns npos, and the whole text counts as the
  // integer part.
  const size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  out += grouped ? Group(whole, nc.group_separator) : std::string(whole);
  if (dot != std::string_view::npos) {
    out += nc.decimal_separator;
    out += text.substr(dot + 1);
  }
  return out;
}

// The shortest text that reads back as the same value, with .NET's exponent form (1E+20).
std::string Shortest(double v, const NumberCulture& nc) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-\xE2\x88\x9E" : "\xE2\x88\x9E";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string text(buf, r.ptr);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      out += nc.decimal_separator;
    } else if (c == 'e') {
      // From here on the rest is the exponent: it is copied in one go and the loop ends, so 1e+20
      // comes out as 1E+20.
      out.push_back('E');
      // At least two exponent digits, with a sign.
      std::string_view rest = std::string_view(text).substr(i + 1);
      char sign = '+';
      if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        sign = rest[0];
        rest.remove_prefix(1);
      }
      out.push_back(sign);
      if (rest.size() < 2) out.push_back('0');
      out += rest;
      break;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Counts UTF-16 code units, the unit of alignment widths.
size_t TextWidth(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // Continuation bytes (10xxxxxx) add nothing. A lead byte from 0xF0 up starts a character
    // outside the basic plane, which takes a surrogate pair in UTF-16 and so counts as two.
    if ((c & 0xC0) != 0x80) n += (c >= 0xF0) ? 2 : 1;
  }
  return n;
}

// Times know the invariant general form (no format) and the round-trip form "O".
template <class Time>
Status AppendTime(std::string& out, const Time& t, std::string_view format) {
  if (format.empty()) {
    out += t.ToInvariantString();
  } else if (format == "O" || format == "o") {
    out += t.ToRoundTripString();
  } else {
    return Fail(kBadSpecifier);
  }
  return Status::Ok();
}

}  // namespace

const NumberCulture& NumberCulture::Invariant() {
  // Built on first use, so that it is ready even when another static initializer asks for it.
  static const NumberCulture kInvariant{".", ","};
  return kInvariant;
}

// Tries the full name first and then the part before the dash, ignoring ASCII case. "es-MX" thus
// finds its own row, while "es-AR" falls back to "es"; an unlisted language gets the invariant
// culture. The result refers to a static object, so callers may keep the reference.
const NumberCulture& NumberCulture::ForName(std::string_view name) {
  // The cultures whose separators differ from the invariant ones, by language or full name.
  static const NumberCulture kCommaDot{",", "."};
  static const NumberCulture kCommaSpace{",", "\xE2\x80\xAF"};  // narrow no-break space
  struct Row {
    std::string_view name;
    const NumberCulture* nc;
  };
  static const Row kRows[] = {
      {"es-MX", &Invariant()}, {"es-US", &Invariant()}, {"es", &kCommaDot},
      {"de", &kCommaDot},      {"it", &kCommaDot},      {"nl", &kCommaDot},
      {"pt", &kCommaDot},      {"fr", &kCommaSpace},    {"ru", &kCommaSpace},
  };
  auto equal = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
  };
  const std::string_view language = name.substr(0, name.find('-'));
  // A separate pass for full names keeps the result independent of the order of the rows.
  for (const Row& row : kRows) {
    if (equal(row.name, name)) return *row.nc;
  }
  for (const Row& row : kRows) {
    if (equal(row.name, language)) return *row.nc;
  }
  return Invariant();
}

// Stored as an unsigned 32-bit number together with its name, so one argument can print as either,
// depending on the format.
FormatArg::FormatArg(ResultCode code)
    : v_(Integer{static_cast<uint32_t>(code), false, 32, ResultCodeName(code).value_or("")}) {}

// Appends to `out` without clearing it. Each refusal comes before the first append, so a bad
// format leaves `out` as it was.
Status FormatArg::AppendTo(std::string& out, std::string_view format,
                           const NumberCulture& nc) const {
  Spec spec;
  if (const auto* s = std::get_if<std::string>(&v_)) {
    out += *s;  // texts ignore the format
    return Status::Ok();
  }
  // An argument without a value adds no text, but its item is still padded to the requested width.
  if (std::holds_alternative<std::monostate>(v_)) return Status::Ok();
  if (const auto* b = std::get_if<bool>(&v_)) {
    out += *b ? "True" : "False";
    return Status::Ok();
  }
  if (const auto* t = std::get_if<DateTime>(&v_)) return AppendTime(out, *t, format);
  if (const auto* t = std::get_if<DateTimeOffset>(&v_)) return AppendTime(out, *t, format);
  // Texts, booleans and times have returned by now, so only numbers have their format parsed here.
  if (!ParseSpec(format, &spec)) return Fail(kBadSpecifier);
  const char letter = Upper(spec.letter);

  if (const auto* d = std::get_if<double>(&v_)) {
    const double v = *d;
    switch (letter) {
      case 0:
      case 'G':
      case 'R':
        out += Shortest(v, nc);
        return Status::Ok();
      case 'F':
      case 'N':
        // Infinities and NaN have no digits to round or group, so they take the same words as in
        // the general form.
        if (!std::isfinite(v)) {
          out += Shortest(v, nc);
        } else {
          out += Fixed(v, spec.precision < 0 ? 2 : spec.precision, letter == 'N', nc);
        }
        return Status::Ok();
      default:
        return Fail(kBadSpecifier);
    }
  }

  const Integer& n = std::get<Integer>(v_);
  // D, X, N and F skip the name and print the number, as does a value that has no name.
  if (!n.name.empty() && (letter == 0 || letter == 'G')) {
    out += n.name;
    return Status::Ok();
  }
  // The test looks at bit 63, so a narrower signed value has to be held sign-extended to 64 bits.
  const bool negative = n.is_signed && static_cast<int64_t>(n.bits) < 0;
  // Magnitude as unsigned, exact also for the most negative value.
  const uint64_t magnitude = negative ? ~n.bits + 1 : n.bits;
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, magnitude);
  const std::string digits(buf, r.ptr);
  switch (letter) {
    case 0:
    case 'G':
      if (negative) out.push_back('-');
      out += digits;
      return Status::Ok();
    case 'D':
      if (negative) out.push_back('-');
      // The comparison is made in int so that a missing precision, -1, stays below the length; as
      // unsigned it would be huge. The sign is not counted: -5 with D3 gives -005.
      if (spec.precision > static_cast<int>(digits.size())) {
        out.append(spec.precision - digits.size(), '0');
      }
      out += digits;
      return Status::Ok();
    case 'X': {
      uint64_t bits = n.bits;
      // Cuts the sign extension back to the type's own width: a 32-bit -1 prints as FFFFFFFF, not
      // as sixteen digits. Width 64 is left out because shifting a 64-bit value by 64 is
      // undefined.
      if (n.width < 64) bits &= (uint64_t{1} << n.width) - 1;
      r = std::to_chars(buf, buf + sizeof buf, bits, 16);
      std::string hex(buf, r.ptr);
      // The digits follow the case of the letter as written: 255 gives 00FF with "X4" and 00ff
      // with "x4".
      if (spec.letter == 'X') {
        for (char& c : hex) c = Upper(c);
      }
      if (spec.precision > static_cast<int>(hex.size())) {
        out.append(spec.precision - hex.size(), '0');
      }
      out += hex;
      return Status::Ok();
    }
    // The decimals of an integer are zeros, so they are appended as text. Going through double
    // would lose digits above 2^53.
    case 'N':
    case 'F': {
      if (negative) out.push_back('-');
      out += letter == 'N' ? Group(digits, nc.group_separator) : digits;
      const int decimals = spec.precision < 0 ? 2 : spec.precision;
      if (decimals > 0) {
        out += nc.decimal_separator;
        out.append(decimals, '0');
      }
      return Status::Ok();
    }
    default:
      return Fail(kBadSpecifier);
  }
}

namespace Utils {

// Arguments may be used repeatedly, in any order or not at all. Unused ones are no error.
Result<std::string> FormatComposite(std::string_view f, std::span<const FormatArg> args,
                                    const NumberCulture& nc) {
  std::string out;
  out.reserve(f.size() + 16 * args.size());
  const size_t n = f.size();
  size_t i = 0;
  while (i < n) {
    const char c = f[i];
    if (c == '}') {
      if (i + 1 < n && f[i + 1] == '}') {
        out.push_back('}');
        i += 2;
        continue;
      }
      // A single closing brace outside an item is an error; a literal one must be doubled.
      return Fail(kBadFormat);
    }
    if (c != '{') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < n && f[i + 1] == '{') {
      out.push_back('{');
      i += 2;
      continue;
    }
    ++i;
    // Index.
    if (i >= n || !IsDigit(f[i])) return Fail(kBadFormat);
    size_t index = 0;
    while (i < n && IsDigit(f[i])) {
      index = index * 10 + static_cast<size_t>(f[i] - '0');
      // Stops the index before it can overflow. "{1000000}" is therefore a format error, while a
      // smaller index past the end gets the index error below.
      if (index >= 1000000) return Fail(kBadFormat);
      ++i;
    }
    while (i < n && f[i] == ' ') ++i;
    // Alignment.
    int width = 0;
    bool left = false;
    if (i < n && f[i] == ',') {
      ++i;
      while (i < n && f[i] == ' ') ++i;
      // The minus only selects left alignment, and `width` itself stays non-negative.
      if (i < n && f[i] == '-') {
        left = true;
        ++i;
      }
      if (i >= n || !IsDigit(f[i])) return Fail(kBadFormat);
      while (i < n && IsDigit(f[i])) {
        width = width * 10 + (f[i] - '0');
        if (width > kMaxWidth) return Fail(kBadFormat);
        ++i;
      }
      while (i < n && f[i] == ' ') ++i;
    }
    // Format string.
    std::string_view item_format;
    if (i < n && f[i] == ':') {
      const size_t start = ++i;
      // The first closing brace ends the item, so braces cannot be escaped inside a format:
      // "{0:X}}}" is an item followed by a literal brace.
      while (i < n && f[i] != '}') {
        if (f[i] == '{') return Fail(kBadFormat);
        ++i;
      }
      item_format = f.substr(start, i - start);
    }
    if (i >= n || f[i] != '}') return Fail(kBadFormat);
    ++i;
    // Checked only once the item has parsed, so a malformed item reports the format error even
    // when its index is out of range too.
    if (index >= args.size()) return Fail(kBadIndex);

    std::string text;
    VSCM_RETURN_IF_ERROR(args[index].AppendTo(text, item_format, nc));
    const size_t w = TextWidth(text);
    // Text wider than the alignment is kept whole. The comparison comes first because the unsigned
    // subtraction would wrap: width 6 pads "abc" by 3, width 2 by 0.
    const size_t pad = static_cast<size_t>(width) > w ? width - w : 0;
    if (!left) out.append(pad, ' ');
    out += text;
    if (left) out.append(pad, ' ');
  }
  return out;
}

}  // namespace Utils
}  // namespace vscm
