#include "foundation/crypto/vorlen_string_extension.h"

#include <gtest/gtest.h>

#include "foundation/crypto/uid.h"
#include "foundation/text/unicode_text.h"

namespace vscm {
namespace {

using VorlenStringExtension::VorlenHashCode;

TEST(VorlenHashCode, MatchesTheFixedValues) {
  struct Case {
    std::string_view text;
    int32_t hash;
  };
  const Case cases[] = {
      {"", 757602046},     {"a", -842352707},         {"ab", 938310215},
      {"abc", -320589142}, {"readme.txt", 955870610},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(VorlenHashCode(c.text), c.hash);
    EXPECT_EQ(VorlenHashCode(std::u16string(c.text.begin(), c.text.end())), c.hash);
  }
  EXPECT_NE(VorlenHashCode("A"), VorlenHashCode("a"));  // folding case is the caller's job
}

TEST(VorlenHashCode, CountsEveryUtf16CodeUnit) {
  // U+0000 is a code unit like any other.
  EXPECT_NE(VorlenHashCode(std::string_view("a\0", 2)), VorlenHashCode("a"));
  // UTF-8 text hashes as its UTF-16 form: é is one unit, U+1F600 a surrogate pair.
  EXPECT_EQ(VorlenHashCode("\xC3\xA9"), VorlenHashCode(u"\u00E9"));
  EXPECT_EQ(VorlenHashCode("x\xF0\x9F\x98\x80y"), VorlenHashCode(u"x\xD83D\xDE00y"));
  // Invalid UTF-8 reads as U+FFFD.
  EXPECT_EQ(VorlenHashCode("a\xFF"), VorlenHashCode(u"a\uFFFD"));
}

TEST(GenerateUID, MatchesTheFixedValuesAndIgnoresCase) {
  EXPECT_EQ(Utils::GenerateUID("src/readme.txt"), 0x45BD310938F96D92ull);
  EXPECT_EQ(Utils::GenerateUID("src/readme.txt"), 5025226674895678866ull);
  EXPECT_EQ(Utils::GenerateUID("Src/ReadMe.TXT"), Utils::GenerateUID("src/readme.txt"));
  const uint64_t flat = Utils::GenerateUID("readme.txt");
  EXPECT_EQ(flat >> 32, flat & 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<int32_t>(flat & 0xFFFFFFFFu), 955870610);
  EXPECT_EQ(Utils::GenerateUID(""), 0u);
  // Lower-casing is culture-independent and covers more than ASCII.
  EXPECT_EQ(Utils::GenerateUID("\xC3\x84/\xC3\x89.TXT"),
            Utils::GenerateUID("\xC3\xA4/\xC3\xA9.txt"));
  EXPECT_EQ(Utils::GenerateUID("\xD0\x94\xD0\x90"), Utils::GenerateUID("\xD0\xB4\xD0\xB0"));
  // The low half is the hash of the part after the last separator only.
  EXPECT_EQ(Utils::GenerateUID("a/b/c.txt") & 0xFFFFFFFFu, Utils::GenerateUID("c.txt") >> 32);
}

TEST(ToLowerInvariant, FollowsTheSimpleMapping) {
  struct Case {
    char32_t in, out;
  };
  const Case cases[] = {
      {U'A', U'a'},
      {U'z', U'z'},
      {U'\u00C0', U'\u00E0'},
      {U'\u0178', U'\u00FF'},
      {U'\u0130', U'\u0130'},  // the dotted capital I stays, as in the
                               // invariant rules
      {U'I', U'i'},
      {U'\u03A3', U'\u03C3'},
      {U'\u0410', U'\u0430'},
      {U'\u0100', U'\u0101'},
      {U'\u0101', U'\u0101'},
      {U'\U00010400', U'\U00010428'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::ToLowerInvariant(c.in), c.out) << std::hex << static_cast<uint32_t>(c.in);
  }
  EXPECT_EQ(Utils::ToLowerInvariant("\xC8\xBA-ABC"), "\xE2\xB1\xA5-abc");  // 2 bytes become 3
}

}  // namespace
}  // namespace vscm
