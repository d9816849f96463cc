/*
 * Checks the composite formatter, which fills numbered placeholders with typed arguments and takes
 * an optional width, format code and number culture. Tables of format texts run through one call
 * whose result holds either the text or an error, so a malformed format is reported and never half
 * filled. The last test changes the culture alone to show which separators follow it.
 */
#include "foundation/text/composite_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace vscm {
namespace {

TEST(CompositeFormatTest, Placeholders) {
  const DateTimeOffset t = *DateTimeOffset::ParseIso("2026-03-01T14:05:09.12+01:00");
  const DateTime utc = *DateTime::ParseIso("2026-03-01T14:05:09Z");
  // An empty want marks a format that must be refused. Hexadecimal follows the argument's own
  // width in two's complement: -1 as a 32-bit integer gives FFFFFFFF, a 16-bit -2 gives FFFE.
  struct Case {
    const char* format;
    std::vector<FormatArg> args;
    const char* want;
  } cases[] = {
      {"{0,5}|{0,-6}|", {"INFO"}, " INFO|INFO  |"},
      {"{0,5}", {"ERROR!"}, "ERROR!"},  // a longer text is not cut
      {"{1:O}", {0, t}, "2026-03-01T14:05:09.1200000+01:00"},
      {"{0:O}", {utc}, "2026-03-01T14:05:09.0000000Z"},
      {"{0}", {t}, "03/01/2026 14:05:09 +01:00"},
      {"{0:X8} {0:x} {1:X}", {0xFFFFFFFAu, -1}, "FFFFFFFA fffffffa FFFFFFFF"},
      {"{0:X}", {int16_t{-2}}, "FFFE"},
      {"{0:D5} {1:D3}", {42, -7}, "00042 -007"},
      {"{0:N0} {1:N} {2:F1}", {1234567, -1234.5, 2.26}, "1,234,567 -1,234.50 2.3"},
      {"{0} {1} {2}", {1.5, 1e20, true}, "1.5 1E+20 True"},
      {"{0}", {std::numeric_limits<int64_t>::min()}, "-9223372036854775808"},
      {"{{{0}}} }}{{", {"x"}, "{x} }{"},
      {"{0}|{1}", {FormatArg(), "ü"}, "|ü"},
      {"{0} {0:X8} {0:D} {1}",
       {ResultCode::Timeout, static_cast<ResultCode>(7)},
       "Timeout FFFFFFFA 4294967290 7"},
      {"{0,3}", {"ü"}, "  ü"},  // width counts characters, not bytes
      {"{ 0 }", {"x"}, ""},     // an index must follow the brace: refused below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    auto text = Utils::FormatComposite(c.format, c.args);
    if (std::string_view(c.want).empty()) {
      EXPECT_FALSE(text.ok());
    } else {
      ASSERT_TRUE(text.ok()) << text.status().message();
      EXPECT_EQ(*text, c.want);
    }
  }
}

TEST(CompositeFormatTest, Failures) {
  // With the single argument 7 just index 0 exists, so "{1}" fails although it is well formed; the
  // others break the syntax or name an unknown format code.
  const char* bad[] = {"{1}", "{0", "{0,}", "}", "a } b", "{x}", "{0:Q}", "{0,-}", "{0:X{1}}"};
  for (const char* f : bad) {
    SCOPED_TRACE(f);
    EXPECT_FALSE(Utils::FormatComposite(f, {7}).ok());
  }
  auto missing = Utils::FormatComposite("{0} {1}", {"only"});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.status().message().find("less than the size of the argument list"),
            std::string::npos);
  EXPECT_FALSE(Utils::FormatComposite("{0:X}", {1.5}).ok());  // no hexadecimal for fractions
}

TEST(CompositeFormatTest, CultureSeparators) {
  const NumberCulture& es = NumberCulture::ForName("es-ES");
  // Culture names ignore case, and the region matters: Spain and Mexico swap the two separators.
  const NumberCulture& mx = NumberCulture::ForName("es-mx");
  EXPECT_EQ(*Utils::FormatComposite("{0:N2}", {1234.5}, es), "1.234,50");
  EXPECT_EQ(*Utils::FormatComposite("{0:N2}", {1234.5}, mx), "1,234.50");
  EXPECT_EQ(*Utils::FormatComposite("{0}", {0.5}, NumberCulture::ForName("fr-FR")), "0,5");
  EXPECT_EQ(*Utils::FormatComposite("{0:N0}", {1234}, NumberCulture::ForName("ja-JP")), "1,234");
}

}  // namespace
}  // namespace vscm
