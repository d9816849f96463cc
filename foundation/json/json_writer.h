// JsonWriter: the exact compact JSON writer behind every record contract. It escapes strings by
// the system's one rule, writes numbers in their canonical forms, places commas, and refuses
// nesting deeper than 64 levels.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vscm {

using UInt128 = unsigned __int128;

// Raised by the writer, the reader and the contracts; the text operations turn it into a
// failure result. It never leaves the JSON layer.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kJsonMaxDepth = 64;
// The longest string or member name that can be written, in UTF-16 code units.
inline constexpr size_t kJsonMaxStringLength = 166'666'666;

class JsonWriter {
 public:
  // With `indented`, the text comes out as IndentJson would lay out the compact one (two blanks
  // per level, "\n" line ends, ": " after names, empty containers as {} and []), in one pass.
  explicit JsonWriter(std::string* out, bool indented = false) : out_(out), indented_(indented) {
    Sync();
  }

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // A member name, escaped here; the value follows.
  void Name(std::string_view name);
  // A member name already escaped, quoted and followed by ':' (pre-encoded by a contract).
  void EncodedName(std::string_view encoded);
  void String(std::string_view utf8);
  // A string whose characters never need escaping (GUIDs, decimal digits): copied as it is.
  void UnescapedString(std::string_view ascii);
  void Int(int64_t v);
  void UInt(uint64_t v);
  void UInt128Number(UInt128 v);
  // The decimal digits of v as a JSON string.
  void UInt128String(UInt128 v);
  void Bool(bool v);
  void Null();
  void Float(float v);  // the shortest form that reads back to the same value
  void Base64(std::span<const uint8_t> bytes);
  // A value whose JSON text is already complete (a number or literal).
  void RawValue(std::string_view json);

  int depth() const { return depth_; }

  // Appends the escaped, quoted form of a UTF-8 text; invalid UTF-8 becomes U+FFFD.
  static void AppendEscaped(std::string& out, std::string_view utf8);
  // The pre-encoded form of a member name: "\"Name\":".
  static std::string EncodeName(std::string_view name);

 private:
  // The text grows in place: out_ is resized ahead of the writing (p_ to limit_ is room not yet
  // written) and cut to what was written whenever a top-level value is complete, so callers
  // always find exactly the text between values. A new top-level value takes out_ as it is.
  void Sync() {
    p_ = out_->data() + out_->size();
    limit_ = p_;
  }
  void Trim() { out_->resize(static_cast<size_t>(p_ - out_->data())); }
  void Reserve(size_t n) {
    if (static_cast<size_t>(limit_ - p_) < n) [[unlikely]]
      Grow(n);
  }
  void Grow(size_t n);
  void Put(char c) {
    Reserve(1);
    *p_++ = c;
  }
  void Put(const char* s, size_t n) {
    Reserve(n);
    std::memcpy(p_, s, n);
    p_ += n;
  }
  void Put(std::string_view s) { Put(s.data(), s.size()); }
  void EndValue() {
    if (depth_ == 0) Trim();
  }

  void BeforeValue() {
    if (after_name_) {
      after_name_ = false;
    } else if (depth_ > 0) {
      if (!first_) Put(',');
      if (indented_) NewLine(depth_);
    } else {
      Sync();
    }
    first_ = false;
  }
  // Before a member name: the comma after the previous member, and its line when indented.
  void BeforeName() {
    if (!first_) Put(',');
    first_ = false;
    if (indented_) NewLine(depth_);
  }
  void NewLine(int level);
  // The escaped, quoted form of a text, written in place.
  void AppendEscapedHere(std::string_view utf8);
  void Push();
  // Closes a container with `close`, on a line of its own when indented and not empty.
  void Pop(char close);

  std::string* out_;
  char* p_ = nullptr;      // where the next character goes, inside out_
  char* limit_ = nullptr;  // the end of out_'s characters
  int depth_ = 0;
  bool first_ = true;
  bool after_name_ = false;
  bool indented_ = false;
};

std::string UInt128ToString(UInt128 v);

}  // namespace vscm
