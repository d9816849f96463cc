// UInt128JsonConverter: the member converter of the 128-bit MD5 members. It writes the value as
// a JSON string of its decimal digits and reads either such a string or a bare JSON number, so
// values that older writers left unquoted still read.
#pragma once

#include <optional>
#include <string_view>

#include "foundation/json/json_reader.h"
#include "foundation/json/json_writer.h"

namespace vscm {

struct UInt128JsonConverter {
  static void Write(JsonWriter& w, UInt128 v);
  // Fails with "Expected a UInt128 string or number, got <token kind>." for any other token and
  // with "Invalid UInt128 value '<text>'." for a text that is no 128-bit unsigned integer.
  static void Read(JsonReader& r, UInt128& v);
  static bool IsDefault(UInt128 v) { return v == 0; }

  // Parses decimal digits with white space around them and one leading sign ("-0" is zero);
  // none when the text is no unsigned 128-bit integer.
  static std::optional<UInt128> Parse(std::string_view text);
};

}  // namespace vscm
