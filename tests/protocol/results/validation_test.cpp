/*
 * Pins the accept and reject boundaries of the input validation rules for names, passwords,
 * descriptions, attachment keys and certificate-style SHA-256 thumbprints. The name rules share
 * one signature, so a single table can pair each rule with an input and the expected verdict, and
 * one loop runs them all. Thumbprints are tested in two forms, a strict check and a normalizer
 * that tolerates more input and writes a canonical result. Reserved Windows device names are
 * checked directly and also through the attachment key rule.
 */
#include "protocol/results/validation.h"

#include <gtest/gtest.h>

#include <functional>

namespace vscm {
namespace {

using V = Validation;
using Check = std::function<bool(Validation::Text)>;

// Builds inputs exactly at a length limit and one past it, such as 64 and 65 characters.
std::string Repeat(char c, size_t n) { return std::string(n, c); }

// The two seven-character passwords differ in verdict, so length is not what rejects "secret!". A
// newline is allowed inside a description, yet a description of nothing but whitespace fails.
TEST(ValidationTest, NameRules) {
  // Login length counts UTF-16 units. Two emoji are 8 bytes and 2 code points but 4 units, which
  // meets the minimum; one emoji plus "x" is 5 bytes but 3 units, which does not.
  struct Case {
    const char* rule;
    Check check;
    // Some literals in the table are split after a hex escape because the "c" and "d" that follow
    // are hex digits and would otherwise be read as part of the escape.
    std::string text;
    bool want;
  } cases[] = {
      {"user", V::IsValidUsername, "john.doe@example.com", true},
      {"user", V::IsValidUsername, "john doe", false},
      {"user", V::IsValidUsername, "abc", false},
      {"user", V::IsValidUsername, Repeat('a', 4), true},
      {"user", V::IsValidUsername, Repeat('a', 64), true},
      {"user", V::IsValidUsername, Repeat('a', 65), false},
      {"user", V::IsValidUsername, "jöhn", false},
      {"group", V::IsValidGroupName, "Build Team", true},
      {"group", V::IsValidGroupName, "      ", false},
      {"group", V::IsValidGroupName, "Build\tTeam", false},
      {"group", V::IsValidGroupName, "team@x", false},
      {"branch", V::IsValidBranchName, "a", true},
      {"branch", V::IsValidBranchName, "", false},
      {"branch", V::IsValidBranchName, Repeat('b', 64), true},
      {"branch", V::IsValidBranchName, Repeat('b', 65), false},
      {"branch", V::IsValidBranchName, ".", false},
      {"branch", V::IsValidBranchName, "..", false},
      {"branch", V::IsValidBranchName, "...", false},
      {"branch", V::IsValidBranchName, "main.", false},
      {"branch", V::IsValidBranchName, "main ", false},
      {"branch", V::IsValidBranchName, ".hidden", true},
      {"machine", V::IsValidMachineName, "pc", true},
      {"machine", V::IsValidMachineName, "p", false},
      {"repository", V::IsValidRepositoryName, "Game-Core_2", true},
      {"repository", V::IsValidRepositoryName, "core", true},
      {"repository", V::IsValidRepositoryName, "cor", false},
      {"repository", V::IsValidRepositoryName, "core.", false},
      {"repository", V::IsValidRepositoryName, "a/b/", false},
      {"workspace", V::IsValidWorkspaceName, "my ws", true},
      {"workspace", V::IsValidWorkspaceName, "my ws ", false},
      {"workspace", V::IsValidWorkspaceName, "....", false},
      {"file server", V::IsValidFileServerName, "fs-01", true},
      {"file server", V::IsValidFileServerName, "fs01.", false},
      {"password", V::IsValidPassword, "secret!", false},
      {"password", V::IsValidPassword, "se cret", true},
      {"password", V::IsValidPassword, Repeat('p', 65), false},
      {"login", V::IsValidLoginName, "Jöhn Dœ", true},
      {"login", V::IsValidLoginName, "abc", false},
      {"login", V::IsValidLoginName, Repeat('l', 256), true},
      {"login", V::IsValidLoginName, Repeat('l', 257), false},
      {"login", V::IsValidLoginName,
       "ab\x7f"
       "cd",
       false},
      {"login", V::IsValidLoginName,
       "ab\xc2\x85"
       "cd",
       false},  // U+0085 is a control
      {"login", V::IsValidLoginName,
       "ab\xff"
       "cd",
       false},                                                                   // not UTF-8
      {"login", V::IsValidLoginName, "\xf0\x9f\x98\x80\xf0\x9f\x98\x80", true},  // 4 units
      {"login", V::IsValidLoginName, "\xf0\x9f\x98\x80x", false},                // 3 units
      {"description", V::IsValidDescription, "line one\nline two", true},
      {"description", V::IsValidDescription, Repeat('d', 4096), true},
      {"description", V::IsValidDescription, Repeat('d', 4097), false},
      {"description", V::IsValidDescription, " \n ", false},
      {"filename", V::IsValidFilename, "a", false},
      {"filename", V::IsValidFilename, "ab", true},
      {"filename", V::IsValidFilename, "a\nb", false},
      {"attachment", V::IsValidChangeListAttachmentKey, "report.pdf", true},
      {"attachment", V::IsValidChangeListAttachmentKey, "report.", false},
      {"attachment", V::IsValidChangeListAttachmentKey, "report ", false},
      {"attachment", V::IsValidChangeListAttachmentKey, "CON.txt", false},
      {"attachment", V::IsValidChangeListAttachmentKey, "lpt1", false},
      {"attachment", V::IsValidChangeListAttachmentKey, "NUL .txt", false},
      {"attachment", V::IsValidChangeListAttachmentKey, "COM10.txt", true},
      {"attachment", V::IsValidChangeListAttachmentKey, "COM0", true},
      {"attachment", V::IsValidChangeListAttachmentKey, "a:b", false},
      {"attachment", V::IsValidChangeListAttachmentKey, "a/b", false},
      {"attachment", V::IsValidChangeListAttachmentKey, "..", false},
      {"attachment", V::IsValidChangeListAttachmentKey, Repeat('k', 128), true},
      {"attachment", V::IsValidChangeListAttachmentKey, Repeat('k', 129), false},
  };
  for (const Case& c : cases) {
    // Many rows share a rule name, so the trace adds the input to show which row failed.
    SCOPED_TRACE(std::string(c.rule) + " '" + c.text + "'");
    EXPECT_EQ(c.check(c.text), c.want);
  }
  // A missing value must be refused like invalid text, not treated as an optional field left
  // blank.
  for (const Check& check : {Check(V::IsValidUsername), Check(V::IsValidDescription),
                             Check(V::IsValidChangeListAttachmentKey)}) {
    EXPECT_FALSE(check(std::nullopt));
  }
  // An optional that holds a string has to be judged by its contents, the same as a plain string.
  const std::optional<std::string> held = "held name";
  EXPECT_TRUE(V::IsValidGroupName(held));
}

TEST(ValidationTest, Thumbprints) {
  const std::string lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // Builds the colon-separated form: 32 pairs of digits joined by 31 colons, 95 characters in all.
  std::string colons;
  for (size_t i = 0; i < 64; i += 2) {
    if (i) colons += ':';
    colons += lower.substr(i, 2);
  }
  EXPECT_TRUE(V::IsValidSha256Thumbprint(lower));
  // The strict check takes no surrounding whitespace, unlike the normalizer below, which trims it.
  EXPECT_FALSE(V::IsValidSha256Thumbprint(lower + " "));
  // Dropping one digit and adding "g" keeps the length at 64, so only the non-hex character can
  // cause the rejection.
  EXPECT_FALSE(V::IsValidSha256Thumbprint(lower.substr(1) + "g"));

  // Index 5 of the colon form is its second separator, so replacing it with "-" tests a wrong
  // separator at an unchanged length. Dropping the first character leaves a lone digit before the
  // first colon, and dropping two plain digits leaves 62.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"  " + lower + "\t", true}, {colons, true},
      {" " + colons + " ", true},  {colons.substr(0, 5) + "-" + colons.substr(6), false},
      {colons.substr(1), false},   {"   ", false},
      {lower.substr(2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from a leftover value proves that a failed call resets the output instead of
    // leaving it untouched.
    std::optional<std::string> out = "stale";
    EXPECT_EQ(V::TryNormalizeSha256Thumbprint(c.text, &out), c.ok);
    if (c.ok) {
      // Plain and colon-separated inputs both normalize to the same 64 uppercase digits without
      // separators.
      EXPECT_EQ(out, upper);
    } else {
      EXPECT_FALSE(out.has_value());
    }
  }
}

TEST(ValidationTest, ReservedDeviceNames) {
  // Matching ignores case and anything from the first dot on, as well as a space before that dot,
  // so "NUL .x" still counts as NUL.
  for (const char* name : {"CON", "prn", "Aux.txt", "NUL .x", "COM1", "com9.log", "LPT5", "nul."}) {
    EXPECT_TRUE(V::IsWindowsReservedDeviceName(name)) << name;
  }
  // Only a single digit from 1 to 9 makes a COM or LPT name reserved, and the whole base name must
  // match, so CONSOLE and xCON pass as ordinary names.
  for (const char* name : {"COM0", "LPT0", "COM10", "CONSOLE", "xCON", ""}) {
    EXPECT_FALSE(V::IsWindowsReservedDeviceName(name)) << name;
  }
}

}  // namespace
}  // namespace vscm
