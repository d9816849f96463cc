// JsonReader: a pull cursor over one JSON text for the record contracts. The text is checked in
// full by Boost.JSON's strict SAX parser (depth 64, no comments, no trailing commas, valid UTF-8)
// and kept as a token list that exposes each number's literal text, so contracts can refuse
// fractions for integers and read 39-digit values exactly, beside the value the parser already
// converted for integers of up to 64 bits.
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

// A JSON number as the parser converted it, with its literal text.
struct JsonNumber {
  enum Kind : uint8_t {
    kOther,     // a fraction, an exponent, or an integer beyond 64 bits: only the text
    kSigned,    // an integer that fits int64 (value in `i`); the text may be "-0"
    kUnsigned,  // an integer above INT64_MAX that fits uint64 (value in `u`)
  };
  Kind kind = kOther;
  union {
    int64_t i;
    uint64_t u = 0;
  };
  std::string_view text;
};

class JsonReader {
 public:
  // Parses the whole text; throws JsonError when it is not exactly one well-formed JSON value.
  // With case_sensitive_names, member names must match a contract's names exactly.
  explicit JsonReader(std::string_view text, bool case_sensitive_names = false);
  ~JsonReader();
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // Bounds the token list each thread keeps between readers for reuse, in tokens of 16 bytes
  // (4,194,304 unless set): a list grown past it is freed with its reader. A process whose many
  // threads each read one large text now and then sets a small bound at its start. Any thread.
  static void SetKeptTokensPerThread(size_t tokens);

  bool case_sensitive_names() const { return case_sensitive_; }
  JsonToken Peek() const { return tokens_[pos_].kind; }

  // Consumes a null token if one is next.
  bool TryReadNull() {
    if (tokens_[pos_].kind != JsonToken::kNull) return false;
    ++pos_;
    return true;
  }
  void ReadBeginObject() { Take(JsonToken::kBeginObject, "an object"); }
  // At a member: gives its name and returns true. At the end of the object: consumes it, false.
  bool ReadNextMember(std::string_view* name) {
    const Token& t = tokens_[pos_++];
    if (t.kind == JsonToken::kKey) {
      *name = std::string_view(t.data, t.size);
      return true;
    }
    return false;  // the parser guarantees the end of the object here
  }
  void ReadBeginArray() { Take(JsonToken::kBeginArray, "an array"); }
  // At the beginning of an array: the number of its elements (0 elsewhere), to reserve room.
  size_t ArraySizeHint() const {
    const Token& t = tokens_[pos_];
    return t.kind == JsonToken::kBeginArray ? t.count : 0;
  }
  // True while an element follows; consumes the end of the array and returns false.
  bool ArrayHasMore() {
    if (tokens_[pos_].kind != JsonToken::kEndArray) return true;
    ++pos_;
    return false;
  }
  std::string_view ReadString() {
    const Token& t = Take(JsonToken::kString, "a string");
    return std::string_view(t.data, t.size);
  }
  // The literal text of a JSON number, as written.
  std::string_view ReadNumber() { return ReadNumberValue().text; }
  // The number with the value the parser converted, so integers need no second parse.
  JsonNumber ReadNumberValue() {
    const Token& t = Take(JsonToken::kNumber, "a number");
    JsonNumber n;
    n.kind = static_cast<JsonNumber::Kind>(t.number);
    n.text = std::string_view(t.data, t.size);
    if (n.kind != JsonNumber::kOther) n.u = tokens_[pos_++].count;
    return n;
  }
  bool ReadBool();
  // Skips one whole value, however deep.
  void SkipValue();

  [[noreturn]] void Fail(const std::string& what) const;
  [[noreturn]] void FailUnexpected(const char* expected) const;

  struct Token {
    // Left uninitialised, so growing the list does not write it twice.
    Token() {}  // NOLINT
    Token(JsonToken k, uint8_t n, uint32_t s, const char* d)
        : kind(k), number(n), size(s), data(d) {}

    JsonToken kind;
    uint8_t number;  // for a number, its JsonNumber::Kind; an integer's value follows it
    uint32_t size;   // text length; for a begin token, the index of its end token
    union {
      const char* data;  // key, string or number text
      uint64_t count;    // an array's element count; the value slot of an integer
    };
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
