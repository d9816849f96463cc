// The text and matching rules of the stash commands: the tag rewrite of "EditStash", the scope
// words, a stash matched by its own or an earlier revision's id, and visibility by owners,
// viewers and groups.
#include "helper/commands/stash_commands.h"

#include <gtest/gtest.h>

namespace vscm {
namespace {

TEST(StashTagReplacementTest, MovesOrRemovesTheTag) {
  const struct {
    std::optional<std::string> description;
    std::string tag;
    std::string value;
    std::string expected;
  } cases[] = {
      // Both occurrences go, with their values; the new value is appended once.
      {"Fix #review alice and #REVIEW bob now", "review", "carol", "Fix and now #review carol"},
      // A blank value removes the tag; the blanks left behind collapse.
      {"Fix  #review alice   the door", "review", "  ", "Fix the door"},
      {"#review alice", "review", "", ""},
      // A dot in the tag is a dot, not "any character".
      {"#v.2 old #vx2 keep", "v.2", "new", "#vx2 keep #v.2 new"},
      // Only whole tag names: "#reviewer" is another tag.
      {"#reviewer bob", "review", "x", "#reviewer bob #review x"},
      // Line structure stays; blanks around line breaks go.
      {"first #tag a \n  second", "tag", "", "first\nsecond"},
      {std::nullopt, "tag", "v", "#tag v"},
      {"keep me", "  ", "v", "keep me"},
      // Pattern characters in the tag are taken literally.
      {"a #c++ b", "c++", "", "a #c++ b"},
      {"a #x(y b", "x(y", "z", "a #x(y z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description.value_or("<none>") + " / " + c.tag);
    EXPECT_EQ(ApplyTagReplacement(c.description, c.tag, c.value), c.expected);
  }
}

TEST(StashMatchingTest, ScopesIdsAndVisibility) {
  EXPECT_EQ(ReadStashScope(" LOCAL ", StashScope::All, true), StashScope::Local);
  EXPECT_EQ(ReadStashScope("Remote", StashScope::Local, false), StashScope::Remote);
  EXPECT_EQ(ReadStashScope("  ", StashScope::Local, false), StashScope::Local);
  EXPECT_EQ(ReadStashScope(std::nullopt, StashScope::All, true), StashScope::All);
  EXPECT_EQ(ReadStashScope("all", StashScope::Local, false), std::nullopt);
  EXPECT_EQ(ReadStashScope("both", StashScope::All, true), std::nullopt);

  StashChangeList stash;
  stash.Id = 7;
  StashChangeList earlier;
  earlier.Id = 3;
  stash.PreviousRevisions->push_back(earlier);
  EXPECT_TRUE(MatchesStashId(stash, 7));
  EXPECT_TRUE(MatchesStashId(stash, 3));
  EXPECT_FALSE(MatchesStashId(stash, 4));
  stash.IsChangeListRevision = true;
  EXPECT_FALSE(MatchesStashId(stash, 7));

  StashChangeList shared;
  shared.Owners = {11};
  shared.Reviewers = {22, 500};
  EXPECT_TRUE(StashVisibility().IsVisible(shared));  // nobody signed in
  EXPECT_TRUE(StashVisibility(11, {}).IsVisible(shared));
  EXPECT_TRUE(StashVisibility(22, {}).IsVisible(shared));
  EXPECT_TRUE(StashVisibility(33, {400, 500}).IsVisible(shared));
  EXPECT_FALSE(StashVisibility(33, {400}).IsVisible(shared));
  EXPECT_FALSE(StashVisibility(33, {}).IsVisible(StashChangeList()));
}

}  // namespace
}  // namespace vscm
