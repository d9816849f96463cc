// Stashes: a stash with previous revisions as a golden text, the computed members, and the
// revision look-ups.
#include "protocol/model/stash_change_list.h"

#include <gtest/gtest.h>

#include "tests/protocol/model/work_model_golden.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm::testing {
namespace {

using golden::kStash;

// The golden text must come through a read and a write, then its members are read one by one. The
// second half builds stashes in code, because the golden text has no revision whose list is null.
TEST(StashChangeListTest, GoldenStashWithPreviousRevisions) {
  ExpectRoundTrip<StashChangeList>(kStash);
  const auto stash = ReadJson<StashChangeList>(kStash);
  // The count is the two entries of PreviousRevisions plus the stash itself.
  EXPECT_EQ(stash.NumRevisions(), 3);
  EXPECT_TRUE(stash.Hash == 5);
  // An earlier revision put there with a null list is written without it, and read back with
  // the constructor's empty list.
  StashChangeList outer;
  outer.PreviousRevisions->emplace_back().PreviousRevisions.reset();
  EXPECT_EQ(WriteJson(outer.PreviousRevisions->at(0)),
            R"({"NumRevisions":1,"StashOperations":[],"Owners":[],"Reviewers":[]})");
  const std::string before = R"({"NumRevisions":2,"StashOperations":[],"Owners":[],)"
                             R"("Reviewers":[],"PreviousRevisions":[{"NumRevisions":1,)"
                             R"("StashOperations":[],"Owners":[],"Reviewers":[]}]})";
  EXPECT_EQ(WriteJson(outer), before);
  // The last three characters of `before`, "}]}", close the inner revision, the list and the outer
  // stash. Cutting them off lets the empty list be added inside the inner revision before the same
  // three are put back.
  EXPECT_EQ(WriteJson(ReadJson<StashChangeList>(before)),
            before.substr(0, before.size() - 3) + R"(,"PreviousRevisions":[]}]})");
  // The bad value sits in a nested operation, and its error still ends the read of the whole
  // stash.
  ExpectReadFails<StashChangeList>(R"({"StashOperations":[{"MD5":"1.0"}]})",
                                   "Invalid UInt128 value '1.0'.");
}

TEST(StashChangeListTest, ComputedMembersAreWrittenNotRead) {
  StashChangeList s;
  EXPECT_EQ(WriteJson(s), R"({"NumRevisions":1,"StashOperations":[],"Owners":[],"Reviewers":[],)"
                          R"("PreviousRevisions":[]})");
  // The stored count 9 and name "ST-9" are ignored: with no previous revisions the count is 1, and
  // the name is made from Id 42.
  const auto read = ReadJson<StashChangeList>(R"({"NumRevisions":9,"Name":"ST-9","Id":42})");
  EXPECT_EQ(read.NumRevisions(), 1);
  EXPECT_EQ(read.Name(), "ST-42");
  EXPECT_EQ(StashChangeList::FormatId(0), "ST-0");
  EXPECT_EQ(StashChangeList::FormatId(42), "ST-42");
  // A stash without an id has no name at all, although FormatId(0) on its own gives "ST-0".
  EXPECT_FALSE(s.Name().has_value());
  // A null list counts like an empty one, so the stash is still its own single revision.
  s.PreviousRevisions.reset();
  EXPECT_EQ(s.NumRevisions(), 1);
  // Absent lists keep the constructor's; empty arrays read as empty lists.
  EXPECT_TRUE(ReadJson<StashChangeList>(R"({"Owners":[]})").Owners.empty());
}

TEST(StashChangeListTest, RevisionLookUpIsOneLevelAndExact) {
  const auto stash = ReadJson<StashChangeList>(kStash);
  // This is the stash's own GUID, not that of an entry in PreviousRevisions: a stash contains
  // itself. The next line shows that letter case matters.
  EXPECT_TRUE(stash.DoesContainRevision("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
  EXPECT_FALSE(stash.DoesContainRevision("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
  // Addresses are compared, since the result points into PreviousRevisions and is not a copy. It
  // is good only as long as that element stays where it is.
  EXPECT_EQ(stash.GetRevision("00000000-0000-4000-8000-000000000002"),
            &stash.PreviousRevisions->at(1));
  StashChangeList outer;
  outer.GUID = "outer";
  outer.PreviousRevisions->push_back(stash);  // stash's own revisions are two levels down
  EXPECT_TRUE(outer.DoesContainRevision("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
  EXPECT_FALSE(outer.DoesContainRevision("00000000-0000-4000-8000-000000000001"));
  outer.PreviousRevisions.reset();
  EXPECT_EQ(outer.GetRevision("x"), nullptr);
}

TEST(StashChangeListTest, IsValid) {
  const auto base = ReadJson<StashChangeList>(kStash);
  // Each row below spoils one thing in a copy of this stash. If the base were already invalid, the
  // rows would pass without testing anything.
  ASSERT_TRUE(base.IsValid());
  const struct {
    const char* what;
    void (*change)(StashChangeList&);
  } invalid[] = {
      {"no operations", [](StashChangeList& s) { s.StashOperations->clear(); }},
      {"a null operation list", [](StashChangeList& s) { s.StashOperations.reset(); }},
      {"no repository map", [](StashChangeList& s) { s.RepositoryMap.reset(); }},
      {"a map without entries", [](StashChangeList& s) { s.RepositoryMap->Entries.clear(); }},
      {"an empty workspace file",
       [](StashChangeList& s) { s.StashOperations->at(1).WorkspaceFile = ""; }},
      {"an eleven-character verb",
       [](StashChangeList& s) { s.StashOperations->at(0).Op = "abcdefghijk"; }},
      {"a blank description", [](StashChangeList& s) { s.Description = "  "; }},
      {"no user", [](StashChangeList& s) { s.User.reset(); }},
      {"a workspace named ..", [](StashChangeList& s) { s.Workspace = ".."; }},
      {"a 65-character GUID", [](StashChangeList& s) { s.GUID = std::string(65, 'g'); }},
      {"a GUID that is a path", [](StashChangeList& s) { s.GUID = "../../keys"; }},
      {"a GUID without hyphens",
       [](StashChangeList& s) { s.GUID = "3f2504e04f8911d39a0c0305e82c3301"; }},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each row keeps one change from hiding the effect of the next.
    StashChangeList s = base;
    c.change(s);
    EXPECT_FALSE(s.IsValid());
  }
}

}  // namespace
}  // namespace vscm::testing
