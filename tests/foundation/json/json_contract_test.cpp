// The JSON engine end to end: golden texts of every value kind, the reading rules and their
// failures, depth limits, indentation, the contract registry and envelope type names.
#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "foundation/json/aot_type_registry.h"
#include "foundation/json/json_text.h"
#include "tests/support/json_test_records.h"

namespace vscm::testing {
namespace {

// Registers the record contracts before each test, since reading and writing fail for types that
// no registered set covers.
class JsonContractTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterJsonTestRecords(); }
};

// Serializes and records any failure. The empty string returned then matches no valid JSON text,
// so the caller's comparison fails as well.
template <class T>
std::string Write(const T& value) {
  auto text = Utils::SerializeJson(value);
  EXPECT_TRUE(text.ok()) << text.status().message();
  return text.ok() ? *text : "";
}

// Tells three outcomes apart: an error, a successful null, and a value. The first two are recorded
// as failures and give a default-constructed T, so tests that expect null or an error must call
// DeserializeJson directly.
template <class T>
T Read(std::string_view text) {
  auto value = Utils::DeserializeJson<T>(text);
  EXPECT_TRUE(value.ok()) << text << ": " << value.status().message();
  EXPECT_TRUE(value.ok() && value->has_value()) << text;
  return value.ok() && value->has_value() ? std::move(**value) : T{};
}

struct WriteCase {
  const char* what;
  std::function<TestAllKinds()> make;
  const char* expected;
};

TEST_F(JsonContractTest, WritesGoldenTexts) {
  const WriteCase cases[] = {
      {"defaults are left out; non-null string and list stay", [] { return TestAllKinds{}; },
       R"({"Plain":"preset","Leaves":[]})"},
      {"escaping of the eight printable characters",
       [] {
         TestAllKinds r;
         r.Str = "<&'+>`\"\\";
         return r;
       },
       R"({"Str":"\u003C\u0026\u0027\u002B\u003E\u0060\u0022\\","Plain":"preset","Leaves":[]})"},
      {"control characters, non-ASCII and surrogate pairs",
       [] {
         TestAllKinds r;
         // The bytes C3 A9 are U+00E9 and become one escape. F0 9F 98 80 is U+1F600, above the
         // 16-bit range, so it is written as the surrogates D83D and DE00.
         r.Str = std::string("\n\t\b\f\r\x01\x7F") + "\xC3\xA9" + "\xF0\x9F\x98\x80";
         // An empty string is not null, so the member is still written.
         r.Plain = "";
         return r;
       },
       R"({"Str":"\n\t\b\f\r\u0001\u007F\u00E9\uD83D\uDE00","Plain":"","Leaves":[]})"},
      {"integer extremes and a 39-digit 128-bit value",
       [] {
         TestAllKinds r;
         r.I32 = INT32_MIN;
         r.U32 = UINT32_MAX;
         r.I64 = INT64_MIN;
         r.U64 = UINT64_MAX;
         // All bits set gives 2^128 - 1, the largest value, with 39 digits.
         r.Big = ~UInt128{0};
         return r;
       },
       R"({"Plain":"preset","I32":-2147483648,"U32":4294967295,"I64":-9223372036854775808,)"
       R"("U64":18446744073709551615,"Big":340282366920938463463374607431768211455,)"
       R"("Leaves":[]})"},
      {"booleans, floats, enumerations by number",
       [] {
         TestAllKinds r;
         r.Flag = true;
         r.F32 = 1.5f;
         r.Color = static_cast<TestColor>(99);
         return r;
       },
       R"({"Plain":"preset","Flag":true,"F32":1.5,"Color":99,"Leaves":[]})"},
      {"dates by kind; a present zero date-or-null is written",
       [] {
         TestAllKinds r;
         // The fraction counts ticks of 100 ns: 2,500,000 of them are 0.25 s, written as .25
         // without trailing zeros. The Utc kind adds the Z.
         r.When = *DateTime::FromParts(2026, 3, 1, 14, 5, 9, 2'500'000, DateTimeKind::Utc);
         // The same zero date in the plain When member would be left out. Here being present is
         // what counts, not the value.
         r.MaybeWhen = DateTime{};
         // The offset is in minutes, so 60 gives +01:00, and its plus sign is escaped as in other
         // strings.
         r.WhenOffset = {DateTime::FromParts(2026, 3, 1, 14, 5, 9, 0, {})->ticks, 60};
         return r;
       },
       R"({"Plain":"preset","When":"2026-03-01T14:05:09.25Z","MaybeWhen":"0001-01-01T00:00:00",)"
       R"("WhenOffset":"2026-03-01T14:05:09\u002B01:00","Leaves":[]})"},
      {"GUIDs in lower case; Base64 written without escaping",
       [] {
         TestAllKinds r;
         r.Id = *Guid::Parse("0123ABCD-4567-89ab-cdef-0123456789AB");
         // FB FF splits into the six-bit groups 62, 63 and 60, giving "+/8" and one padding sign.
         // These bytes were chosen because they produce a plus, which ordinary strings escape and
         // Base64 does not.
         r.Data = Bytes{0xFB, 0xFF};
         return r;
       },
       R"({"Plain":"preset","Id":"0123abcd-4567-89ab-cdef-0123456789ab","Data":"+/8=",)"
       R"("Leaves":[]})"},
      {"empty collections are written, null entries as null",
       [] {
         TestAllKinds r;
         r.Names = std::vector<std::string>{};
         r.Leaves = {std::nullopt, TestLeaf{"a", 2}};
         r.ByName = std::map<std::string, int32_t>{};
         r.Data = Bytes{};
         return r;
       },
       R"({"Plain":"preset","Data":"","Names":[],"Leaves":[null,{"Name":"a","Count":2}],)"
       R"("ByName":{}})"},
      {"integer-keyed maps use decimal keys; sets; nested records",
       [] {
         TestAllKinds r;
         // JSON member names must be strings, so integer keys appear in quotes while the elements
         // of Uids stay bare numbers.
         r.ByUid = std::map<uint64_t, UInt128>{{1001, 5}};
         r.ById = std::map<int32_t, std::string>{{-3, "x"}};
         // Inserted as 7, 3 but written as 3, 7, because std::set iterates in sorted order.
         r.Uids = std::set<uint64_t>{7, 3};
         // Every member of the leaf has its default and is left out, yet the leaf itself is
         // present and so appears as an empty object.
         r.Leaf = TestLeaf{};
         return r;
       },
       R"({"Plain":"preset","Leaves":[],"Uids":[3,7],"ByUid":{"1001":5},"ById":{"-3":"x"},)"
       R"("Leaf":{}})"},
      {"a member declared as the base writes only the base's members",
       [] {
         TestAllKinds r;
         TestDerivedResult d;
         // Set only to show that it vanishes: Id belongs to the derived type, and the expected
         // text has Code alone.
         d.Id = 5;
         d.Code = TestCode::Failed;
         r.Nested = d;
         return r;
       },
       R"({"Plain":"preset","Leaves":[],"Nested":{"Code":4294967295}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TestAllKinds value = c.make();
    const std::string text = Write(value);
    EXPECT_EQ(text, c.expected);
    // Every golden text reads back to a record that writes the same text again.
    EXPECT_EQ(Write(Read<TestAllKinds>(text)), text);
    // The indented writer lays out exactly what re-indenting the compact text gives.
    EXPECT_EQ(Utils::SerializeJson(value, /*indented=*/true).value(), Utils::IndentJson(text));
  }
}

TEST_F(JsonContractTest, LocalTimesCarryTheirOffsetEscaped) {
  TestAllKinds r;
  // The offset depends on the time zone of the machine running the test, so the expected text is
  // composed from ToIsoString and not spelled out.
  r.When = DateTime{DateTime::FromParts(2026, 7, 1, 12, 0, 0, 0, {})->ticks, DateTimeKind::Local};
  std::string expected = R"({"Plain":"preset","When":)";
  // Adds the surrounding quotes as well as the escapes.
  JsonWriter::AppendEscaped(expected, r.When.ToIsoString());
  expected += R"(,"Leaves":[]})";
  const std::string text = Write(r);
  EXPECT_EQ(text, expected);
  // Zones east of Greenwich have a plus in the offset, which must appear only in its escaped form.
  EXPECT_EQ(text.find('+'), std::string::npos);
}

// Plain bytes are copied a word at a time: every byte escapes the same wherever it stands in a
// word, and before another escape.
TEST_F(JsonContractTest, EveryByteEscapesAsItDoesAlone) {
  // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
  // Bytes from 0x80 up are not valid UTF-8 alone, so the expected escape is taken from the escaper
  // itself.
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    std::string alone;
    JsonWriter::AppendEscaped(alone, byte);
    // Strips the opening and closing quotes, leaving only the form of the byte.
    const std::string escaped = alone.substr(1, alone.size() - 2);
    // Leads of 0 to 9 letters put the byte at every position of an 8-byte word and past its end.
    // The nine-letter tail ensures that at least one full word of plain bytes follows the escapes.
    for (size_t at = 0; at < 10; ++at) {
      const std::string lead(at, 'a'), tail(9, 'c');
      std::string text;
      JsonWriter::AppendEscaped(text, lead + byte + "\"b" + tail);
      EXPECT_EQ(text, "\"" + lead + escaped + "\\u0022b" + tail + "\"") << b << " at " << at;
    }
  }
}

// Integers are taken as the parser converted them; the literal text gives the same answers.
template <class I>
void ExpectIntegerValuesAsTheirTexts(const char* literal) {
  // Runs one literal through both conversions: IntegerValue uses what the parser already worked
  // out, ParseIntegerLiteral reads the characters again. Only their agreement is checked, so a
  // literal refused by both passes.
  JsonReader r(literal);
  const JsonNumber n = r.ReadNumberValue();
  I fast{}, slow{};
  const bool fast_ok = json_internal::IntegerValue(n, &fast);
  const bool slow_ok = json_internal::ParseIntegerLiteral(std::string_view(literal), &slow);
  EXPECT_EQ(fast_ok, slow_ok) << literal << " as " << typeid(I).name();
  // The outputs mean something only on success, so they are not compared after a refusal.
  if (fast_ok && slow_ok) EXPECT_EQ(fast, slow) << literal;
}

// The literals sit on either side of the limits of the integer types: 128, for example, is too big
// for int8_t but fits uint8_t, and 18446744073709551616 is one more than uint64_t holds. Forms
// such as 1.0 and 1e2 are whole in value but not written as integers.
TEST_F(JsonContractTest, IntegersReadAsTheirTextsAtEveryRangeEdge) {
  for (const char* literal : {"0",
                              "-0",
                              "1",
                              "-1",
                              "127",
                              "128",
                              "-128",
                              "-129",
                              "255",
                              "256",
                              "32767",
                              "-32769",
                              "65535",
                              "65536",
                              "2147483647",
                              "2147483648",
                              "-2147483648",
                              "-2147483649",
                              "4294967295",
                              "4294967296",
                              "9223372036854775807",
                              "9223372036854775808",
                              "-9223372036854775808",
                              "-9223372036854775809",
                              "18446744073709551615",
                              "18446744073709551616",
                              "1.0",
                              "1e2",
                              "-0.0",
                              "1E+2",
                              "123456789012345678901234567890"}) {
    ExpectIntegerValuesAsTheirTexts<int8_t>(literal);
    ExpectIntegerValuesAsTheirTexts<uint8_t>(literal);
    ExpectIntegerValuesAsTheirTexts<int16_t>(literal);
    ExpectIntegerValuesAsTheirTexts<uint16_t>(literal);
    ExpectIntegerValuesAsTheirTexts<int32_t>(literal);
    ExpectIntegerValuesAsTheirTexts<uint32_t>(literal);
    ExpectIntegerValuesAsTheirTexts<int64_t>(literal);
    ExpectIntegerValuesAsTheirTexts<uint64_t>(literal);
  }
  // An array tells its size before its elements are read; skipping passes numbers whole.
  JsonReader r(R"([1,-2,18446744073709551615,1.5,{"a":[3,4]},5])");
  // Asked before the opening bracket is consumed. The nested object counts as one element, so the
  // comma inside [3,4] must not raise the result to 7.
  EXPECT_EQ(r.ArraySizeHint(), 6u);
  r.ReadBeginArray();
  // Passes the four leading numbers; the separate call after the loop passes the whole object,
  // leaving the reader at the final 5.
  for (int i = 0; i < 4; ++i) r.SkipValue();
  r.SkipValue();
  EXPECT_EQ(r.ReadNumberValue().i, 5);
  // Finding no further element also consumes the closing bracket, which is why the next token is
  // the end of the text.
  EXPECT_FALSE(r.ArrayHasMore());
  EXPECT_EQ(r.Peek(), JsonToken::kEnd);
}

TEST_F(JsonContractTest, UInt128DigitsAtEveryGroupEdge) {
  // A slow reference conversion, one digit at a time, independent of the code under test. The
  // do-while form makes zero give "0" and not an empty string.
  auto by_tens = [](UInt128 v) {
    std::string digits;
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
      v /= 10;
    } while (v != 0);
    return digits;
  };
  std::vector<UInt128> values = {0,          9, 10, 99, 100, UINT64_MAX, UInt128{UINT64_MAX} + 1,
                                 ~UInt128{0}};
  UInt128 power = 1;
  // Runs up to 10^38, the largest power of ten below 2^128. The multiplication after the last pass
  // wraps, which is defined for unsigned values, and its result is never used.
  for (int i = 0; i <= 38; ++i, power *= 10) {
    // Each power and its neighbours change the digit count: 999, 1000 and 1001, for example.
    values.insert(values.end(), {power - 1, power, power + 1});
  }
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 200; ++i) {
    // A fixed seed and wrapping 64-bit arithmetic give the same sequence on every run, so a
    // failure can be repeated.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Joins two 64-bit halves, then shifts right by 0 to 69 bits so that the values vary in length
    // from the full width down to 59 bits or fewer.
    values.push_back((UInt128{seed} << 64 | (seed ^ 0xA5A5A5A5A5A5A5A5ull)) >> (i % 70));
  }
  for (UInt128 v : values) {
    const std::string expected = by_tens(v);
    SCOPED_TRACE(expected);
    EXPECT_EQ(UInt128ToString(v), expected);
    std::string text;
    JsonWriter w(&text);
    w.UInt128String(v);
    EXPECT_EQ(text, '"' + expected + '"');
    // And back, leading zeros or not; any other character anywhere fails.
    UInt128 back = 1;
    EXPECT_TRUE(json_internal::ParseUInt128Literal(expected, &back));
    // Since back started at 1, a parser that reported success without storing anything would be
    // caught for zero too.
    EXPECT_EQ(back, v);
    // Leading zeros do not count towards the limit: with a 39-digit value this text has 42
    // characters and must still be read.
    EXPECT_TRUE(json_internal::ParseUInt128Literal("000" + expected, &back) && back == v);
    for (size_t i = 0; i < expected.size(); i += 7) {
      std::string bad = expected;
      // In ASCII '/' comes just before '0' and ':' just after '9', so a range check that is off by
      // one on either side would let one of them through.
      bad[i] = i % 2 ? ':' : '/';
      EXPECT_FALSE(json_internal::ParseUInt128Literal(bad, &back)) << bad;
    }
  }
  UInt128 ignored = 0;
  // One more than the largest value, with the same 39 digits, so counting digits is not enough to
  // refuse it.
  EXPECT_FALSE(
      json_internal::ParseUInt128Literal("340282366920938463463374607431768211456", &ignored));
  // This is 10^39, whose 40 digits are too many whatever they are.
  EXPECT_FALSE(json_internal::ParseUInt128Literal("1" + std::string(39, '0'), &ignored));
}

TEST_F(JsonContractTest, WritesRecordShapes) {
  // This record writes its zeros, unlike the ones that leave defaults out, so omission depends on
  // the member's contract and not on the writer alone.
  EXPECT_EQ(Write(TestVersion{}), R"({"Major":0,"Minor":0,"Patch":0})");
  TestResult failed;
  failed.Code = TestCode::Failed;
  EXPECT_EQ(Write(failed), R"({"Code":4294967295})");
  // Nothing is set, so no member is written, yet the braces remain.
  EXPECT_EQ(Write(TestResult{}), "{}");
  TestDerivedResult derived;
  derived.Id = 3;
  derived.Msg = "m";
  EXPECT_EQ(Write(derived), R"({"Id":3,"Msg":"m"})");
  // A record written through its base reference still writes all of its own members.
  const Record& as_base = derived;
  EXPECT_EQ(Write(as_base), R"({"Id":3,"Msg":"m"})");
}

TEST_F(JsonContractTest, FloatsUseTheShortestRoundTripForm) {
  // The cases cover both notations: 0.0001 stays plain while 1e-5 turns to an exponent, which has
  // a sign and at least two digits.
  const std::pair<float, const char*> cases[] = {
      {0.1f, "0.1"},
      {-2.5f, "-2.5"},
      {1e20f, "1E+20"},
      {1e-5f, "1E-05"},
      {0.0001f, "0.0001"},
      {123456.0f, "123456"},
      {3.4028235e38f, "3.4028235E+38"},
  };
  for (auto [v, expected] : cases) {
    TestAllKinds r;
    r.F32 = v;
    // The plus in 1E+20 is not escaped here because the number is not inside a string.
    EXPECT_EQ(Write(r), std::string(R"({"Plain":"preset","F32":)") + expected + R"(,"Leaves":[]})");
  }
  TestAllKinds nan;
  nan.F32 = std::numeric_limits<float>::infinity();
  // JSON has no way to write infinity, so the whole serialization fails and no text is produced.
  EXPECT_FALSE(Utils::SerializeJson(nan).ok());
}

TEST_F(JsonContractTest, ReadsByTheRules) {
  // Names match without regard to case; the later duplicate wins; unknown members are skipped.
  auto r = Read<TestAllKinds>(
      R"({"i32":1,"I32":2,"Unknown":{"a":[1,2,{"b":null}],"c":"d"},"u64":18446744073709551615})");
  // Both "i32" and "I32" name the same member, so the second value, 2, replaces the first.
  EXPECT_EQ(r.I32, 2);
  EXPECT_EQ(r.U64, UINT64_MAX);
  // Floats accept fractions and exponents; enumerations keep unnamed values.
  EXPECT_EQ(Read<TestAllKinds>(R"({"F32":1.0})").F32, 1.0f);
  // The same spelling is refused for an integer member, even though its value is whole.
  EXPECT_EQ(Read<TestAllKinds>(R"({"F32":1e2})").F32, 100.0f);
  EXPECT_EQ(Read<TestAllKinds>(R"({"Color":99})").Color, static_cast<TestColor>(99));
  // 39 digits are exact.
  EXPECT_EQ(Read<TestAllKinds>(R"({"Big":340282366920938463463374607431768211455})").Big,
            ~UInt128{0});
  // Map keys keep their case.
  EXPECT_EQ(Read<TestAllKinds>(R"({"ByName":{"a":1,"A":2}})").ByName->size(), 2u);
  // Null clears nullable members, even preset ones; absent members keep their initial values.
  auto n = Read<TestAllKinds>(R"({"Names":null,"Plain":null})");
  EXPECT_FALSE(n.Names.has_value());
  EXPECT_EQ(Read<TestAllKinds>("{}").Plain, "preset");
  // Any valid escape is accepted; texts read back as written.
  EXPECT_EQ(*Read<TestAllKinds>(R"({"Str":"\u003c<\/\u00e9\ud83d\ude00"})").Str,
            "<</\xC3\xA9\xF0\x9F\x98\x80");
  // Dates with an offset become local times of the same instant.
  auto d = Read<TestAllKinds>(R"({"When":"2026-03-01T14:05:09+01:00"})").When;
  EXPECT_EQ(d.kind, DateTimeKind::Local);
  // 14:05:09 at +01:00 is 13:05:09 UTC. Comparing in UTC keeps the check independent of the local
  // time zone.
  EXPECT_EQ(d.ToUtc().ticks, DateTime::FromParts(2026, 3, 1, 13, 5, 9, 0, {})->ticks);
  // A list of records keeps its null entries.
  auto l = Read<TestAllKinds>(R"({"Leaves":[null,{"count":4}]})").Leaves;
  ASSERT_EQ(l.size(), 2u);
  EXPECT_FALSE(l[0].has_value());
  // The name "count" is in lower case, so matching without regard to case applies inside nested
  // records too.
  EXPECT_EQ(l[1]->Count, 4);
}

TEST_F(JsonContractTest, RefusesWhatDoesNotFit) {
  // Each text breaks one rule. Among the less obvious: "abc" is not a whole number of Base64
  // groups of four; the last part of the Id has 11 digits where 12 are needed; the lone byte C3
  // begins a two-byte UTF-8 character that never finishes; and 1e39 is above the float maximum of
  // about 3.4e38. Brackets and quoted texts at the top are valid JSON of the wrong kind.
  const char* cases[] = {
      "",
      "{} {}",
      "[]",
      "\"text\"",
      R"({"I32":1.0})",
      R"({"I32":1e2})",
      R"({"I32":"1"})",
      R"({"I32":2147483648})",
      R"({"U64":-1})",
      R"({"U64":18446744073709551616})",
      R"({"Flag":null})",
      R"({"Flag":1})",
      R"({"Big":"5"})",
      R"({"Big":340282366920938463463374607431768211456})",
      R"({"Color":"Red"})",
      R"({"Data":"abc"})",
      R"({"When":"2026-13-01T00:00:00"})",
      R"({"When":5})",
      R"({"Id":"0123abcd-4567-89ab-cdef-0123456789a"})",
      R"({"ByUid":{"-1":1}})",
      R"({"ByUid":{"x":1}})",
      R"({"ByUid":{"":1}})",
      R"({"Leaf":[]})",
      R"({"Names":[1]})",
      R"({/* comment */})",
      R"({"I32":1,})",
      "{\"Str\":\"\xC3\"}",
      R"({"F32":1e39})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Both entry points must refuse: this one reports a status, the next simply gives nothing.
    EXPECT_FALSE(Utils::DeserializeJson<TestAllKinds>(text).ok());
    EXPECT_FALSE(Utils::DeserializeFromJsonString<TestAllKinds>(text).has_value());
  }
  // Failed has the 32-bit pattern that -1 would have, but the code is unsigned, so only 4294967295
  // is accepted.
  EXPECT_FALSE(Utils::DeserializeJson<TestResult>(R"({"Code":-1})").ok());
  EXPECT_EQ(Read<TestResult>(R"({"Code":4294967295})").Code, TestCode::Failed);
}

TEST_F(JsonContractTest, NullAbstractAndConstructorRecords) {
  // The JSON literal null reads as nothing, successfully.
  auto null_value = Utils::DeserializeJson<TestAllKinds>("null");
  ASSERT_TRUE(null_value.ok());
  // Success with no value inside, which is why callers must test both levels before using the
  // record.
  EXPECT_FALSE(null_value->has_value());
  // An abstract group base cannot be read from an object, but null reads as null.
  const TypeInfo& base = TestGroupBase::JsonContract();
  auto abstract = Utils::DeserializeJson("{}", base);
  // Must stop here on failure, since the message below exists only on an error.
  ASSERT_FALSE(abstract.ok());
  EXPECT_EQ(abstract.status().message(),
            "Deserialization of interface or abstract types is not supported. Type "
            "'VorlenSCM.TestGroupBase'.");
  auto abstract_null = Utils::DeserializeJson("null", base);
  ASSERT_TRUE(abstract_null.ok());
  EXPECT_EQ(*abstract_null, nullptr);
  // A constructor parameter absent from the input gets its kind's default, not the preset.
  auto ctor = Read<TestCtorRecord>("{}");
  EXPECT_FALSE(ctor.Name.has_value());
  // Extra is just as absent from the input but comes out as 7, not as zero.
  EXPECT_EQ(ctor.Extra, 7);
  // Constructor parameters are matched by name without regard to case, like ordinary members.
  auto bound = Read<TestCtorRecord>(R"({"extra":3,"NAME":"x"})");
  EXPECT_EQ(bound.Name, "x");
  EXPECT_EQ(bound.Extra, 3);
}

TEST_F(JsonContractTest, DepthLimitHoldsBothWays) {
  // Builds nested nodes, counting the root: the loop starts at 1, so chain(1) is a single node and
  // chain(64) has 63 children below it.
  auto chain = [](int depth) {
    auto root = std::make_unique<TestNode>();
    TestNode* n = root.get();
    for (int i = 1; i < depth; ++i) {
      n->Child = std::make_unique<TestNode>();
      n = n->Child.get();
    }
    return root;
  };
  // Text for the same depth: text_of_depth(3) opens two Child objects, adds {} as the innermost
  // and closes two, giving {"Child":{"Child":{}}}.
  auto text_of_depth = [](int depth) {
    std::string s;
    for (int i = 1; i < depth; ++i) s += R"({"Child":)";
    s += "{}";
    s.append(static_cast<size_t>(depth - 1), '}');
    return s;
  };
  // 64 levels are the most allowed. Writing and reading both accept this depth and refuse 65, so
  // whatever can be written can also be read.
  auto ok = Utils::SerializeJson(*chain(64));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, text_of_depth(64));
  // Indents deeper than the writer's run of blanks.
  EXPECT_EQ(Utils::SerializeJson(*chain(64), /*indented=*/true).value(), Utils::IndentJson(*ok));
  EXPECT_TRUE(Utils::DeserializeJson<TestNode>(*ok).ok());
  EXPECT_FALSE(Utils::SerializeJson(*chain(65)).ok());
  EXPECT_FALSE(Utils::DeserializeJson<TestNode>(text_of_depth(65)).ok());
  // Skipping an unknown member counts its depth too.
  std::string deep_unknown = R"({"Unknown":)" + std::string(64, '[') + std::string(64, ']') + "}";
  // The outer object is level 1 and the 64 arrays bring the depth to 65, one too many, although
  // the member would be discarded anyway.
  EXPECT_FALSE(Utils::DeserializeJson<TestAllKinds>(deep_unknown).ok());
}

TEST_F(JsonContractTest, IndentsWithoutReEscaping) {
  TestAllKinds r;
  // Holds every character that steers the layout, plus a quote, so an indenter that lost track of
  // being inside a string would break the line here.
  r.Str = "a,b:{c}\"";
  r.Names = std::vector<std::string>{"x", "y"};
  r.Leaf = TestLeaf{};
  auto text = Utils::SerializeJson(r, /*indented=*/true);
  ASSERT_TRUE(text.ok());
  // Two blanks for each level and one after each colon. An empty list or object stays on one line.
  EXPECT_EQ(*text,
            "{\n"
            "  \"Str\": \"a,b:{c}\\u0022\",\n"
            "  \"Plain\": \"preset\",\n"
            "  \"Names\": [\n"
            "    \"x\",\n"
            "    \"y\"\n"
            "  ],\n"
            "  \"Leaves\": [],\n"
            "  \"Leaf\": {}\n"
            "}");
  // Reading ignores the added whitespace, so writing the result again gives the compact text.
  EXPECT_EQ(Write(Read<TestAllKinds>(*text)), *Utils::SerializeJson(r));
}

TEST_F(JsonContractTest, RegistryAnswersFromTheNewestSetAndOnlyForCoveredTypes) {
  // A type no set covers cannot be written or read.
  EXPECT_FALSE(Utils::SerializeObjectToJsonString(TestUnregistered{}).has_value());
  EXPECT_FALSE(Utils::DeserializeFromJsonString<TestUnregistered>("{}").has_value());
  // Registering a set twice, or null, changes nothing.
  const auto before = AotJsonMetadata::RegisteredSets();
  // Uses a set that SetUp has already registered, making this a true repeat.
  AotJsonMetadata::RegisterContext(before.front());
  AotJsonMetadata::RegisterContext(nullptr);
  EXPECT_EQ(AotJsonMetadata::RegisteredSets(), before);
  // Value types covered by a set are written and read at the top level too.
  EXPECT_EQ(Write(std::vector<std::string>{"a"}), R"(["a"])");
  // A bare number is a complete document here, with no record around it.
  EXPECT_EQ(Read<uint64_t>("18446744073709551615"), UINT64_MAX);
  // Member names match exactly in a case-sensitive set.
  EXPECT_EQ(Read<TestExactNames>(R"({"lwt":5})").LWT, 0);
  EXPECT_EQ(Read<TestExactNames>(R"({"LWT":5})").LWT, 5);
}

TEST_F(JsonContractTest, EnvelopeTypeNamesResolveExactly) {
  // Contracts are compared by address below, so Resolve must return this very object and not an
  // equal one.
  const TypeInfo* version = &TestVersion::JsonContract();
  // Only the part before the comma decides, with blanks around it trimmed. Case matters here,
  // unlike in member names, and a name that is blank or empty before the comma resolves to
  // nothing.
  const std::pair<const char*, const TypeInfo*> cases[] = {
      {"VorlenSCM.TestVersion", version},
      {"VorlenSCM.TestVersion, VorlenSCM", version},
      {"  VorlenSCM.TestVersion  , anything at all", version},
      {"vorlenscm.testversion", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {", VorlenSCM", nullptr},
      {"VorlenSCM.Unknown", nullptr},
  };
  for (auto [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(AotTypeRegistry::Resolve(name), expected);
  }
  EXPECT_EQ(version->ObjectTypeName(), "VorlenSCM.TestVersion, VorlenSCM");
  // A resolved type reads its record at run time.
  auto rec = Utils::DeserializeFromJsonString(*version, R"({"major":3})");
  ASSERT_NE(rec, nullptr);
  // The record arrives as its base type. Casting to a reference throws if the type is wrong, so a
  // mistaken record cannot pass unnoticed.
  EXPECT_EQ(dynamic_cast<TestVersion&>(*rec).Major, 3);
}

}  // namespace
}  // namespace vscm::testing
