// Stashes: a stash with previous revisions as a golden text, the computed members, and the
// revision look-ups.
#include "protocol/stash_change_list.h"

#include <gtest/gtest.h>

#include "tests/support/json_golden_test_util.h"

namespace vscm::testing {
namespace {

// A server stash (Stashes/<GUID>.json) with two earlier revisions: the first written before it
// was ever read back (no PreviousRevisions), the second after (an empty array).
constexpr const char* kStash = R"({
  "IsChangeListRevision": true,
  "NumRevisions": 3,
  "Id": 1234,
  "Name": "ST-1234",
  "Description": "Half-done lighting",
  "User": "alice",
  "Workspace": "alice-desk",
  "Timestamp": 639012345678901234,
  "GUID": "3f2504e0-4f89-11d3-9a0c-0305e82c3301",
  "StashBinding": "9b2f4a10-0000-4000-8000-00000000abcd",
  "StashOperations": [
    {
      "Repository": "Game",
      "Branch": "main",
      "File": "/light.cfg",
      "RUID": 42,
      "WorkspaceFile": "/game/light.cfg",
      "WUID": 18446744073709551615,
      "RepositoryLinkUID": 77,
      "Op": "edit",
      "R": 4,
      "FS": 3,
      "MD5": "234358582816814405665735047225102276310"
    },
    {
      "Repository": "Game",
      "Branch": "main",
      "File": "/old.cfg",
      "RUID": 43,
      "WorkspaceFile": "/game/old.cfg",
      "WUID": 8,
      "RepositoryLinkUID": 77,
      "Op": "delete",
      "R": 2
    }
  ],
  "RepositoryMap": {
    "Name": "Game-main",
    "Entries": [
      {
        "WorkspacePath": "/game",
        "Repository": "Game",
        "Branch": "main"
      }
    ]
  },
  "Owners": [
    -17,
    99
  ],
  "Reviewers": [],
  "Hash": "5",
  "PreviousRevisions": [
    {
      "NumRevisions": 1,
      "Id": 1234,
      "Name": "ST-1234",
      "GUID": "00000000-0000-4000-8000-000000000001",
      "StashOperations": [],
      "Owners": [],
      "Reviewers": []
    },
    {
      "NumRevisions": 1,
      "Id": 1234,
      "Name": "ST-1234",
      "GUID": "00000000-0000-4000-8000-000000000002",
      "StashOperations": [],
      "Owners": [],
      "Reviewers": [],
      "PreviousRevisions": []
    }
  ]
})";

// NumRevisions is 3 because the two earlier revisions count along with the stash itself. Hash is
// stored as the string "5" but compares as the number 5.
TEST(StashChangeListTest, GoldenStashWithPreviousRevisions) {
  const std::string golden = kStash;
  // The first earlier revision is read back with the constructor's empty list, and written so.
  const auto stash = ReadJson<StashChangeList>(golden);
  EXPECT_EQ(stash.NumRevisions(), 3);
  EXPECT_TRUE(stash.Hash == 5);
  std::string expected = golden;
  // This text occurs once in the golden: in the outer stash and in the second revision a comma
  // follows the Reviewers list, so the replacement can only hit the first earlier revision.
  const std::string first_rev_end = "\"Reviewers\": []\n    },";
  expected.replace(expected.find(first_rev_end), first_rev_end.size(),
                   "\"Reviewers\": [],\n      \"PreviousRevisions\": []\n    },");
  EXPECT_EQ(WriteJson(stash, true), expected);
  // The patched text is used because kStash itself would not come back byte for byte.
  ExpectRoundTrip<StashChangeList>(expected);
  ExpectReadFails<StashChangeList>(R"({"StashOperations":[{"MD5":"1.0"}]})",
                                   "Invalid UInt128 value '1.0'.");
}

// Computed members are derived from the stored ones, so their values in the input are ignored: 9
// revisions with no list read as 1, and "ST-9" with Id 42 reads as ST-42. A stash without an Id
// has no name at all, although FormatId(0) still gives ST-0.
TEST(StashChangeListTest, ComputedMembersAreWrittenNotRead) {
  StashChangeList s;
  EXPECT_EQ(WriteJson(s), R"({"NumRevisions":1,"StashOperations":[],"Owners":[],"Reviewers":[],)"
                          R"("PreviousRevisions":[]})");
  const auto read = ReadJson<StashChangeList>(R"({"NumRevisions":9,"Name":"ST-9","Id":42})");
  EXPECT_EQ(read.NumRevisions(), 1);
  EXPECT_EQ(read.Name(), "ST-42");
  EXPECT_EQ(StashChangeList::FormatId(0), "ST-0");
  EXPECT_EQ(StashChangeList::FormatId(42), "ST-42");
  EXPECT_FALSE(s.Name().has_value());
  // A null list counts like an empty one, so the stash itself still makes one revision.
  s.PreviousRevisions.reset();
  EXPECT_EQ(s.NumRevisions(), 1);
  // Absent lists keep the constructor's; empty arrays read as empty lists.
  EXPECT_TRUE(ReadJson<StashChangeList>(R"({"Owners":[]})").Owners.empty());
}

// A stash contains its own GUID and those of its direct earlier revisions. The comparison is
// case-sensitive, so the same GUID in capitals is not found.
TEST(StashChangeListTest, RevisionLookUpIsOneLevelAndExact) {
  const auto stash = ReadJson<StashChangeList>(kStash);
  EXPECT_TRUE(stash.DoesContainRevision("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
  EXPECT_FALSE(stash.DoesContainRevision("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
  // The addresses are compared: GetRevision returns a pointer into the stash's own list, not to a
  // copy, so it must not be used after that list changes or goes away.
  EXPECT_EQ(stash.GetRevision("00000000-0000-4000-8000-000000000002"),
            &stash.PreviousRevisions->at(1));
  StashChangeList outer;
  outer.GUID = "outer";
  outer.PreviousRevisions->push_back(stash);  // stash's own revisions are two levels down
  EXPECT_TRUE(outer.DoesContainRevision("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
  EXPECT_FALSE(outer.DoesContainRevision("00000000-0000-4000-8000-000000000001"));
  // With the list null, a look-up has nothing to search and must return null instead of reading
  // it.
  outer.PreviousRevisions.reset();
  EXPECT_EQ(outer.GetRevision("x"), nullptr);
}

// Every row breaks one rule of an otherwise valid stash. The base is asserted valid first; if it
// were not, the rows would pass without testing anything.
TEST(StashChangeListTest, IsValid) {
  const auto base = ReadJson<StashChangeList>(kStash);
  ASSERT_TRUE(base.IsValid());
  const struct {
    const char* what;
    // A plain function pointer is enough here because the lambdas capture nothing; a row whose
    // lambda captures a variable would not compile.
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
