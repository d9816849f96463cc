#include "foundation/json/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/crypto/base64.h"
#include "foundation/text/byte_words.h"

namespace vscm {
namespace {

// Printable ASCII characters written as \u escapes.
constexpr char kUnitEscaped[] = {'"', '<', '>', '&', '\'', '+', '`'};

// What each byte takes: 0: written as is; 1: a short escape (its letter in `letter`); 2: a \u
// escape of its own; 3: the first byte of a UTF-8 sequence, whose code point is \u-escaped.
struct EscapeTable {
  uint8_t kind[256];
  char letter[128];
  constexpr EscapeTable() : kind(), letter() {
    for (int c = 0; c < 256; ++c) kind[c] = c >= 0x80 ? 3 : (c < 0x20 || c == 0x7F) ? 2 : 0;
    for (char c : kUnitEscaped) kind[static_cast<int>(c)] = 2;
    const char shorts[][2] = {{'\b', 'b'}, {'\t', 't'}, {'\n', 'n'},
                              {'\f', 'f'}, {'\r', 'r'}, {'\\', '\\'}};
    for (const auto& [c, e] : shorts) {
      kind[static_cast<int>(c)] = 1;
      letter[static_cast<int>(c)] = e;
    }
  }
};
constexpr EscapeTable kEscape;

// The bytes of a word that the table does not write as they are.
uint64_t EscapedBytes(uint64_t w) {
  using namespace byte_words;
  uint64_t marked = Below(w, 0x20) | NotAscii(w) | Equal(w, 0x7F) | Equal(w, '\\');
  for (char c : kUnitEscaped) marked |= Equal(w, c);
  return marked;
}

// Writes the \u escape of one UTF-16 unit at p; returns its end.
char* WriteUnit(char* p, uint32_t unit) {
  static const char kHex[] = "0123456789ABCDEF";
  p[0] = '\\';
  p[1] = 'u';
  p[2] = kHex[(unit >> 12) & 15];
  p[3] = kHex[(unit >> 8) & 15];
  p[4] = kHex[(unit >> 4) & 15];
  p[5] = kHex[unit & 15];
  return p + 6;
}

// Decodes one UTF-8 sequence at s[i]; returns the code point (U+FFFD for an invalid sequence)
// and advances i past it.
uint32_t DecodeUtf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (b0 > 0xF4 || len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

size_t Utf16Length(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    units += DecodeUtf8(s, i) >= 0x10000 ? 2 : 1;
  }
  return units;
}

}  // namespace

void JsonWriter::AppendEscaped(std::string& out, std::string_view utf8) {
  JsonWriter w(&out);
  w.AppendEscapedHere(utf8);
  w.Trim();
}

std::string JsonWriter::EncodeName(std::string_view name) {
  std::string out;
  AppendEscaped(out, name);
  out.push_back(':');
  return out;
}

namespace {

// A line end and the indents of up to 32 levels; deeper ones are rare.
constexpr char kLineBlanks[] = "\n                                                                ";
constexpr size_t kMaxRunIndent = sizeof kLineBlanks - 2;

}  // namespace

void JsonWriter::Grow(size_t n) {
  const size_t used = static_cast<size_t>(p_ - out_->data());
  // Doubling keeps the copies of a growing text linear; room already reserved is used first.
  out_->resize(std::max({used + n, out_->capacity(), used * 2, size_t{256}}));
  p_ = out_->data() + used;
  limit_ = out_->data() + out_->size();
}

void JsonWriter::Push() {
  if (depth_ >= kJsonMaxDepth) {
    Trim();
    throw JsonError("The JSON nesting depth exceeds the maximum of 64.");
  }
  ++depth_;
  first_ = true;
}

void JsonWriter::NewLine(int level) {
  const size_t width = static_cast<size_t>(level) * 2;
  if (width <= kMaxRunIndent) {
    Put(kLineBlanks, width + 1);
  } else {
    Put('\n');
    Reserve(width);
    std::memset(p_, ' ', width);
    p_ += width;
  }
}

void JsonWriter::Pop(char close) {
  const bool empty = first_;
  --depth_;
  // The parent held at least this child, so its next element needs a comma.
  first_ = false;
  if (indented_ && !empty) NewLine(depth_);
  Put(close);
  EndValue();
}

void JsonWriter::BeginObject() {
  BeforeValue();
  Push();
  Put('{');
}

void JsonWriter::EndObject() { Pop('}'); }

void JsonWriter::BeginArray() {
  BeforeValue();
  Push();
  Put('[');
}

void JsonWriter::EndArray() { Pop(']'); }

void JsonWriter::Name(std::string_view name) {
  BeforeName();
  AppendEscapedHere(name);
  Put(':');
  if (indented_) Put(' ');
  after_name_ = true;
}

void JsonWriter::EncodedName(std::string_view encoded) {
  const size_t width = static_cast<size_t>(depth_) * 2;
  if (!indented_ || width > kMaxRunIndent) {
    BeforeName();
    Put(encoded);
    if (indented_) Put(' ');
    after_name_ = true;
    return;
  }
  // The separator, the line, the name and its blank in one reserved run.
  Reserve(encoded.size() + width + 3);
  if (!first_) *p_++ = ',';
  first_ = false;
  std::memcpy(p_, kLineBlanks, width + 1);
  p_ += width + 1;
  std::memcpy(p_, encoded.data(), encoded.size());
  p_ += encoded.size();
  *p_++ = ' ';
  after_name_ = true;
}

void JsonWriter::AppendEscapedHere(std::string_view s) {
  if (s.size() > kJsonMaxStringLength && Utf16Length(s) > kJsonMaxStringLength) {
    Trim();
    throw JsonError("The string is too long to be written as JSON.");
  }
  // There is always room for the rest of the text as it stands, the closing quote and the
  // word that Transcribe stores ahead.
  const size_t n = s.size();
  Reserve(n + 2 + byte_words::kWord);
  char* p = p_;
  *p++ = '"';
  auto escape = [&](size_t i, char*& out) -> size_t {
    constexpr size_t kWidestEscape = 12;  // a surrogate pair, for at least one byte
    if (static_cast<size_t>(limit_ - out) < kWidestEscape + n - i + byte_words::kWord) {
      p_ = out;
      Grow(kWidestEscape + n - i + byte_words::kWord);
      out = p_;
    }
    const auto c = static_cast<uint8_t>(s[i]);
    switch (kEscape.kind[c]) {
      case 1:
        out[0] = '\\';
        out[1] = kEscape.letter[c];
        out += 2;
        return 1;
      case 2:
        out = WriteUnit(out, c);
        return 1;
      default: {
        const size_t start = i;
        if (const uint32_t cp = DecodeUtf8(s, i); cp >= 0x10000) {
          const uint32_t v = cp - 0x10000;
          out = WriteUnit(out, 0xD800 + (v >> 10));
          out = WriteUnit(out, 0xDC00 + (v & 0x3FF));
        } else {
          out = WriteUnit(out, cp);
        }
        return i - start;
      }
    }
  };
  byte_words::Transcribe(
      s, p, EscapedBytes, [](unsigned char c) { return kEscape.kind[c] == 0; }, escape);
  p_ = p;
  Put('"');
}

void JsonWriter::String(std::string_view utf8) {
  BeforeValue();
  AppendEscapedHere(utf8);
  EndValue();
}

void JsonWriter::UnescapedString(std::string_view ascii) {
  BeforeValue();
  Reserve(ascii.size() + 2);
  *p_++ = '"';
  Put(ascii);
  *p_++ = '"';
  EndValue();
}

void JsonWriter::Int(int64_t v) {
  BeforeValue();
  Reserve(24);
  p_ = std::to_chars(p_, limit_, v).ptr;
  EndValue();
}

void JsonWriter::UInt(uint64_t v) {
  BeforeValue();
  Reserve(24);
  p_ = std::to_chars(p_, limit_, v).ptr;
  EndValue();
}

namespace {

// "00" to "99", for writing two digits at a time.
constexpr struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
} kDigitPairs;

// Writes the digits of v so that they end at `end`, padded with zeros to `min_digits`.
char* FormatUInt64(char* end, uint64_t v, int min_digits) {
  char* p = end;
  while (v >= 100) {
    const unsigned pair = static_cast<unsigned>(v % 100);
    v /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs.text + 2 * pair, 2);
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs.text + 2 * v, 2);
  } else {
    *--p = static_cast<char>('0' + v);
  }
  while (end - p < min_digits) *--p = '0';
  return p;
}

// The quotient and remainder of (high:low) by d, where high < d so the quotient fits 64 bits.
uint64_t DivideNarrow(uint64_t high, uint64_t low, uint64_t d, uint64_t* remainder) {
#if defined(__x86_64__)
  uint64_t q = 0;
  asm("divq %4" : "=a"(q), "=d"(*remainder) : "a"(low), "d"(high), "r"(d));
  return q;
#else
  const UInt128 v = (UInt128{high} << 64) | low;
  *remainder = static_cast<uint64_t>(v % d);
  return static_cast<uint64_t>(v / d);
#endif
}

// Writes the decimal digits of v so that they end at `end`; returns where they begin. The value
// splits into 19-digit groups by narrow divisions; the groups are 64-bit.
char* FormatUInt128(char* end, UInt128 v) {
  constexpr uint64_t kGroup = 10'000'000'000'000'000'000ull;
  uint64_t high = static_cast<uint64_t>(v >> 64);
  const uint64_t low = static_cast<uint64_t>(v);
  if (high == 0) return FormatUInt64(end, low, 1);
  // v = q * kGroup + r, q itself split the same way: q = q1 * 2^64 / ... done as two divisions.
  const uint64_t q_high = high / kGroup;
  high %= kGroup;
  uint64_t r = 0;
  const uint64_t q_low = DivideNarrow(high, low, kGroup, &r);
  char* p = FormatUInt64(end, r, 19);
  if (q_high == 0) return FormatUInt64(p, q_low, 1);
  // The quotient (q_high:q_low) is below 2^65: one more split.
  uint64_t r2 = 0;
  const uint64_t q2 = DivideNarrow(q_high, q_low, kGroup, &r2);
  p = FormatUInt64(p, r2, 19);
  return FormatUInt64(p, q2, 1);
}

}  // namespace

std::string UInt128ToString(UInt128 v) {
  char buf[40];
  return std::string(FormatUInt128(buf + sizeof buf, v), buf + sizeof buf);
}

void JsonWriter::UInt128Number(UInt128 v) {
  if (v <= UINT64_MAX) {
    UInt(static_cast<uint64_t>(v));
    return;
  }
  BeforeValue();
  char buf[40];
  const char* begin = FormatUInt128(buf + sizeof buf, v);
  Put(begin, static_cast<size_t>(buf + sizeof buf - begin));
  EndValue();
}

void JsonWriter::UInt128String(UInt128 v) {
  BeforeValue();
  char buf[42];
  buf[sizeof buf - 1] = '"';
  char* begin = FormatUInt128(buf + sizeof buf - 1, v);
  *--begin = '"';
  Put(begin, static_cast<size_t>(buf + sizeof buf - begin));
  EndValue();
}

void JsonWriter::Bool(bool v) {
  BeforeValue();
  Put(v ? std::string_view("true") : std::string_view("false"));
  EndValue();
}

void JsonWriter::Null() {
  BeforeValue();
  Put(std::string_view("null"));
  EndValue();
}

void JsonWriter::Float(float v) {
  if (!std::isfinite(v)) {
    throw JsonError("Floating-point values that are not finite cannot be written as JSON.");
  }
  BeforeValue();
  // Shortest round-trip digits, laid out as the platform's general format does: plain decimals
  // for exponents from -4 to 14, otherwise d.dddE+XX.
  char sci[32];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view text(sci, r.ptr - sci);
  const bool negative = text[0] == '-';
  if (negative) text.remove_prefix(1);
  const size_t epos = text.find('e');
  std::string digits;
  for (char c : text.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::from_chars(text.data() + epos + 1 + (text[epos + 1] == '+'), text.data() + text.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  if (negative) out.push_back('-');
  if (digits == "0") {
    out.push_back('0');
  } else if (exp >= -4 && exp < 15) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
      out += digits;
      out.append(static_cast<size_t>(exp) + 1 - digits.size(), '0');
    } else {
      out += digits.substr(0, exp + 1);
      out += '.';
      out += digits.substr(exp + 1);
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    char eb[16];
    std::snprintf(eb, sizeof eb, "E%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
  }
  Put(out);
  EndValue();
}

void JsonWriter::Base64(std::span<const uint8_t> bytes) {
  BeforeValue();
  Put('"');
  Trim();
  Utils::AppendBase64(bytes, out_);
  Sync();
  Put('"');
  EndValue();
}

void JsonWriter::RawValue(std::string_view json) {
  BeforeValue();
  Put(json);
  EndValue();
}

}  // namespace vscm
