/*
 * Checks two text helpers, one collecting '#' tags from free text into a map, the other turning
 * line ends into blanks.
 */
#include "foundation/text/tags.h"

#include <gtest/gtest.h>

namespace vscm {
namespace {

TEST(EvaluateTags, ReadsNamedAndBareTags) {
  struct Case {
    std::string text;
    // nullopt means nothing had the form of a tag; an empty map means a form matched but was not
    // kept, as "#1x" without a value.
    std::optional<Utils::TagMap> tags;
  };
  // One character too long for a value: with 65 the tag stays bare, with 64 the value is kept.
  const std::string long_value(65, 'v');
  const Case cases[] = {
      {"fix #issue 1234 and #urgent", Utils::TagMap{{"issue", "1234"}, {"urgent", ""}}},
      {"#Issue 1 #issue 2", Utils::TagMap{{"issue", "1"}}},
      {"#1x", Utils::TagMap{}},
      {"no tag here", std::nullopt},
      {"#t " + long_value, Utils::TagMap{{"t", ""}}},
      {"#t " + long_value.substr(1), Utils::TagMap{{"t", long_value.substr(1)}}},
      {"#Owner jane.doe@example.com, #done",
       Utils::TagMap{{"owner", "jane.doe@example.com,"}, {"done", ""}}},
      {"#a,b", std::nullopt},             // neither form: the name runs into punctuation
      {"##x", Utils::TagMap{{"x", ""}}},  // the second '#' starts the tag
      {"#1x 5", Utils::TagMap{{"1x", "5"}}},
      {"#\xC3\x9C"
       "ber wert",
       Utils::TagMap{{"\xC3\xBC"
                      "ber",
                      "wert"}}},                            // #Über
      {"#a\r\n#b\t", Utils::TagMap{{"a", ""}, {"b", ""}}},  // '#' is no value character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Utils::EvaluateTags(c.text), c.tags);
  }
}

TEST(ReplaceEOLWithSpaces, KeepsALoneCarriageReturn) {
  EXPECT_EQ(Utils::ReplaceEOLWithSpaces("a\r\nb\nc\rd"), "a b c\rd");
  // A CR LF pair gives one blank, so these two line ends give two.
  EXPECT_EQ(Utils::ReplaceEOLWithSpaces("\r\n\n"), "  ");
}

}  // namespace
}  // namespace vscm
