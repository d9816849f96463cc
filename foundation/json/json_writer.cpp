#include "foundation/json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/crypto/base64.h"

namespace vscm {
namespace {

// 0: written as is; 1: short escape; 2: \u escape. For bytes below 0x80.
struct EscapeTable {
  uint8_t kind[128];
  constexpr EscapeTable() : kind() {
    for (int c = 0; c < 128; ++c) kind[c] = (c < 0x20 || c == 0x7F) ? 2 : 0;
    for (char c : {'"', '<', '>', '&', '\'', '+', '`'}) kind[static_cast<int>(c)] = 2;
    for (char c : {'\b', '\t', '\n', '\f', '\r', '\\'}) kind[static_cast<int>(c)] = 1;
  }
};
constexpr EscapeTable kEscape;

void AppendUnit(std::string& out, uint32_t unit) {
  static const char kHex[] = "0123456789ABCDEF";
  char buf[6] = {
      '\\',           'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
      kHex[unit & 15]};
  out.append(buf, 6);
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

void JsonWriter::AppendEscaped(std::string& out, std::string_view s) {
  if (s.size() > kJsonMaxStringLength && Utf16Length(s) > kJsonMaxStringLength) {
    throw JsonError("The string is too long to be written as JSON.");
  }
  out.push_back('"');
  size_t run = 0;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x80 && kEscape.kind[c] == 0) {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    if (c < 0x80) {
      if (kEscape.kind[c] == 1) {
        char e = c == '\b'   ? 'b'
                 : c == '\t' ? 't'
                 : c == '\n' ? 'n'
                 : c == '\f' ? 'f'
                 : c == '\r' ? 'r'
                             : '\\';
        out.push_back('\\');
        out.push_back(e);
      } else {
        AppendUnit(out, c);
      }
      ++i;
    } else {
      const uint32_t cp = DecodeUtf8(s, i);
      if (cp >= 0x10000) {
        const uint32_t v = cp - 0x10000;
        AppendUnit(out, 0xD800 + (v >> 10));
        AppendUnit(out, 0xDC00 + (v & 0x3FF));
      } else {
        AppendUnit(out, cp);
      }
    }
    run = i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

std::string JsonWriter::EncodeName(std::string_view name) {
  std::string out;
  AppendEscaped(out, name);
  out.push_back(':');
  return out;
}

void JsonWriter::Push() {
  if (depth_ >= kJsonMaxDepth) {
    throw JsonError("The JSON nesting depth exceeds the maximum of 64.");
  }
  ++depth_;
  first_ = true;
}

void JsonWriter::NewLine(int level) {
  // Indents of up to 32 levels come from one run of blanks; deeper ones are rare.
  static constexpr char kBlanks[] =
      "\n                                                                ";
  const size_t width = static_cast<size_t>(level) * 2;
  if (width < sizeof kBlanks - 1) {
    out_->append(kBlanks, width + 1);
  } else {
    out_->push_back('\n');
    out_->append(width, ' ');
  }
}

void JsonWriter::Pop(char close) {
  const bool empty = first_;
  --depth_;
  // The parent held at least this child, so its next element needs a comma.
  first_ = false;
  if (indented_ && !empty) NewLine(depth_);
  out_->push_back(close);
}

void JsonWriter::BeginObject() {
  BeforeValue();
  Push();
  out_->push_back('{');
}

void JsonWriter::EndObject() { Pop('}'); }

void JsonWriter::BeginArray() {
  BeforeValue();
  Push();
  out_->push_back('[');
}

void JsonWriter::EndArray() { Pop(']'); }

void JsonWriter::Name(std::string_view name) {
  BeforeName();
  AppendEscaped(*out_, name);
  out_->push_back(':');
  if (indented_) out_->push_back(' ');
  after_name_ = true;
}

void JsonWriter::EncodedName(std::string_view encoded) {
  BeforeName();
  out_->append(encoded);
  if (indented_) out_->push_back(' ');
  after_name_ = true;
}

void JsonWriter::String(std::string_view utf8) {
  BeforeValue();
  AppendEscaped(*out_, utf8);
}

void JsonWriter::UnescapedString(std::string_view ascii) {
  BeforeValue();
  out_->push_back('"');
  out_->append(ascii);
  out_->push_back('"');
}

void JsonWriter::Int(int64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, r.ptr);
}

void JsonWriter::UInt(uint64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, r.ptr);
}

namespace {

// Writes the decimal digits of v so that they end at `end`; returns where they begin. The value
// splits into 19-digit groups with at most two 128-bit divisions; the groups are 64-bit.
char* FormatUInt128(char* end, UInt128 v) {
  constexpr uint64_t kGroup = 10'000'000'000'000'000'000ull;
  char* p = end;
  while (v > UINT64_MAX) {
    const UInt128 high = v / kGroup;
    uint64_t group = static_cast<uint64_t>(v - high * kGroup);
    v = high;
    for (int i = 0; i < 19; ++i, group /= 10) *--p = static_cast<char>('0' + group % 10);
  }
  uint64_t rest = static_cast<uint64_t>(v);
  do {
    *--p = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  return p;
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
  out_->append(FormatUInt128(buf + sizeof buf, v), buf + sizeof buf);
}

void JsonWriter::UInt128String(UInt128 v) {
  BeforeValue();
  char buf[42];
  buf[sizeof buf - 1] = '"';
  char* begin = FormatUInt128(buf + sizeof buf - 1, v);
  *--begin = '"';
  out_->append(begin, buf + sizeof buf);
}

void JsonWriter::Bool(bool v) {
  BeforeValue();
  out_->append(v ? "true" : "false");
}

void JsonWriter::Null() {
  BeforeValue();
  out_->append("null");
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
  out_->append(out);
}

void JsonWriter::Base64(std::span<const uint8_t> bytes) {
  BeforeValue();
  out_->push_back('"');
  Utils::AppendBase64(bytes, out_);
  out_->push_back('"');
}

void JsonWriter::RawValue(std::string_view json) {
  BeforeValue();
  out_->append(json);
}

}  // namespace vscm
