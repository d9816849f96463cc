/*
 * Converts 128-bit values between memory and JSON, written as a string and read from a string or a
 * bare number. Read takes the text by token kind and passes both forms to Parse, so quoted and
 * unquoted values obey the same rules.
 */
#include "protocol/model/uint128_json_converter.h"

#include <string>

#include "foundation/json/json_traits.h"

namespace vscm {
namespace {

// The range runs from tab to carriage return and so includes line feed, vertical tab and form
// feed.
bool IsWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The token kind's name as the error texts give it.
const char* TokenKindName(JsonToken t) {
  switch (t) {
    case JsonToken::kBeginObject:
      return "StartObject";
    case JsonToken::kEndObject:
      return "EndObject";
    case JsonToken::kBeginArray:
      return "StartArray";
    case JsonToken::kEndArray:
      return "EndArray";
    case JsonToken::kKey:
      return "PropertyName";
    case JsonToken::kString:
      return "String";
    case JsonToken::kNumber:
      return "Number";
    case JsonToken::kTrue:
      return "True";
    case JsonToken::kFalse:
      return "False";
    case JsonToken::kNull:
      return "Null";
    case JsonToken::kEnd:
      break;
  }
  return "None";
}

}  // namespace

void UInt128JsonConverter::Write(JsonWriter& w, UInt128 v) {
  w.UInt128String(v);
}

void UInt128JsonConverter::Read(JsonReader& r, UInt128& v) {
  const JsonToken t = r.Peek();
  std::string_view text;
  if (t == JsonToken::kString) {
    text = r.ReadString();
  } else if (t == JsonToken::kNumber) {
    text = r.ReadNumber();
  } else {
    r.Fail(std::string("Expected a UInt128 string or number, got ") + TokenKindName(t) + ".");
  }
  auto parsed = Parse(text);
  if (!parsed) r.Fail("Invalid UInt128 value '" + std::string(text) + "'.");
  v = *parsed;
}

std::optional<UInt128> UInt128JsonConverter::Parse(std::string_view text) {
  while (!text.empty() && IsWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhite(text.back())) text.remove_suffix(1);
  // White space is trimmed before the sign and not after it, and a single sign is removed.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  UInt128 v = 0;
  if (!json_internal::ParseUInt128Literal(text, &v)) return std::nullopt;
  // The sign is already gone, so "-5" arrives here as 5 and is refused, while "-0" arrives as 0
  // and passes.
  if (negative && v != 0) return std::nullopt;
  return v;
}

}  // namespace vscm
