// JsonReader: a pull cursor over one JSON text for the record contracts. The text is checked in
// full by Boost.JSON's strict SAX parser (depth 64, no comments, no trailing commas, valid UTF-8)
// and kept as a token list that exposes each number's literal text, so contracts can refuse
// fractions for integers and read 39-digit values exactly.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/json_writer.h"

namespace vscm {

enum class JsonToken : uint8_t {
  kBeginObject,
  kEndObject,
  kBeginArray,
  kEndArray,
  kKey,
  kString,
  kNumber,
  kTrue,
  kFalse,
  kNull,
  kEnd,  // past the single top-level value
};

class JsonReader {
 public:
  // Parses the whole text; throws JsonError when it is not exactly one well-formed JSON value.
  // With case_sensitive_names, member names must match a contract's names exactly.
  explicit JsonReader(std::string_view text, bool case_sensitive_names = false);
  ~JsonReader();
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  bool case_sensitive_names() const { return case_sensitive_; }
  JsonToken Peek() const { return tokens_[pos_].kind; }

  // Consumes a null token if one is next.
  bool TryReadNull();
  void ReadBeginObject();
  // At a member: gives its name and returns true. At the end of the object: consumes it, false.
  bool ReadNextMember(std::string_view* name);
  void ReadBeginArray();
  // True while an element follows; consumes the end of the array and returns false.
  bool ArrayHasMore();
  std::string_view ReadString();
  // The literal text of a JSON number, as written.
  std::string_view ReadNumber();
  bool ReadBool();
  // Skips one whole value, however deep.
  void SkipValue();

  [[noreturn]] void Fail(const std::string& what) const;
  [[noreturn]] void FailUnexpected(const char* expected) const;

  struct Token {
    JsonToken kind;
    uint32_t size;     // text length; for a begin token, the index of its end token
    const char* data;  // key, string or number text
  };

 private:
  friend class JsonSaxHandler;

  const Token& Take(JsonToken kind, const char* expected) {
    const Token& t = tokens_[pos_];
    if (t.kind != kind) FailUnexpected(expected);
    ++pos_;
    return t;
  }

  std::vector<Token> tokens_;
  std::deque<std::string> arena_;  // texts the parser unescaped or delivered in parts
  size_t pos_ = 0;
  bool case_sensitive_;
};

}  // namespace vscm
