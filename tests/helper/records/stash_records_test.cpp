// Stash records: listing with its scope and filters, stashing, retrieving, editing and deleting,
// each starting with the scope its command means.
#include "helper/records/stash_records.h"

#include <gtest/gtest.h>

#include "tests/helper/records/helper_golden_test_util.h"

namespace vscm {
namespace {

using helper_golden::Golden;
using testing::ExpectReadFails;
using testing::ReadJson;
using testing::WriteJson;

// Each row names a record type, fills an instance through a lambda, or leaves it untouched when
// given nullptr, and gives the exact JSON it must write. The text after that is the record's
// initial form, which is why it repeats the written text in the nullptr rows. Comparison is by
// exact text, so member order and omitted members count as well as values.
TEST(StashRecordsTest, GoldenTable) {
  helper_golden::ExpectGoldenTable({
      Golden<ListStashesParams>("ListStashesParams", nullptr, R"({"Scope":"all"})",
                                R"({"Scope":"all"})"),
      Golden<ListStashesParams>(
          "ListStashesParams",
          [](ListStashesParams& p) {
            // The capital letter survives in the written text, so Scope is plain text that is
            // neither folded nor matched against a list here. It replaces the initial "all".
            p.Scope = "Remote";
            p.CreatedBy = "ann";
            p.RepoMap = "Game-main";
            p.Tags = std::vector<std::string>{"#a", "b"};
          },
          R"({"Scope":"Remote","CreatedBy":"ann","RepoMap":"Game-main","Tags":["#a","b"]})",
          R"({"Scope":"all"})"),
      Golden<ListStashesResult>("ListStashesResult", nullptr, R"({"Stashes":[]})",
                                R"({"Stashes":[]})"),
      Golden<ListStashesResult>(
          "ListStashesResult",
          [](ListStashesResult& r) {
            StashChangeList s;
            s.Id = 3;
            // Without a value these two lists are left out of the written text, yet a record read
            // from that text starts with empty ones. The row therefore needs ReadsBackAs:
            // "StashOperations" and "PreviousRevisions" are missing when written and come back as
            // [].
            s.StashOperations.reset();
            s.PreviousRevisions.reset();
            // Hash is written as quoted text, "1", while the Id above stays a bare number. The
            // expected "ST-3" comes from Id 3, since nothing here sets Name.
            s.Hash = 1;
            r.Stashes->push_back(s);
          },
          R"({"Stashes":[{"NumRevisions":1,"Id":3,"Name":"ST-3","Owners":[],"Reviewers":[],)"
          R"("Hash":"1"}]})",
          R"({"Stashes":[]})")
          .ReadsBackAs(R"({"Stashes":[{"NumRevisions":1,"Id":3,"Name":"ST-3","StashOperations":[],)"
                       R"("Owners":[],"Reviewers":[],"Hash":"1","PreviousRevisions":[]}]})"),
      Golden<RetrieveStashParams>("RetrieveStashParams", nullptr, R"({"Scope":"all"})",
                                  R"({"Scope":"all"})"),
      Golden<RetrieveStashParams>(
          "RetrieveStashParams",
          [](RetrieveStashParams& p) {
            // This is 2^64 - 1, the largest unsigned 64-bit value. It must appear with all twenty
            // digits, which a detour through a double would lose.
            p.Id = 18446744073709551615ull;
            p.Scope = "local";
            p.RevisionGuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
            p.BoundChangeListAction = "new";
            p.ConflictAction = "backup";
          },
          R"({"Id":18446744073709551615,"Scope":"local",)"
          R"("RevisionGuid":"0f8fad5b-d9cb-469f-a165-70867728950e","BoundChangeListAction":"new",)"
          R"("ConflictAction":"backup"})",
          R"({"Scope":"all"})"),
      Golden<StashChangelistParams>("StashChangelistParams", nullptr,
                                    R"({"Scope":"local","Owners":[],"Viewers":[]})",
                                    R"({"Scope":"local","Owners":[],"Viewers":[]})"),
      Golden<StashChangelistParams>(
          "StashChangelistParams",
          [](StashChangelistParams& p) {
            // The changelist is named by text, "3", while the stash Id below is a number, so the
            // two are written differently.
            p.CLID = "3";
            p.Description = "d";
            p.Scope = "remote";
            p.Id = 7;
            p.ReplaceExistingStash = true;
            // Owner ids are signed 32-bit numbers, and the -5 shows that a negative one is written
            // and read unchanged.
            p.Owners = std::vector<int32_t>{-5, 6};
            p.Viewers = std::vector<int32_t>{7};
            p.UpdateCLDescription = true;
          },
          R"({"CLID":"3","Description":"d","Scope":"remote","Id":7,"ReplaceExistingStash":true,)"
          R"("Owners":[-5,6],"Viewers":[7],"UpdateCLDescription":true})",
          R"({"Scope":"local","Owners":[],"Viewers":[]})"),
      Golden<DeleteStashParams>("DeleteStashParams", nullptr, R"({"Scope":"local"})",
                                R"({"Scope":"local"})"),
      Golden<DeleteStashParams>(
          "DeleteStashParams", [](auto& p) { p.Id = 7; }, R"({"Id":7,"Scope":"local"})",
          R"({"Scope":"local"})"),
      Golden<EditStashParams>("EditStashParams", nullptr, R"({"Scope":"local"})",
                              R"({"Scope":"local"})"),
      Golden<EditStashParams>(
          "EditStashParams",
          [](EditStashParams& p) {
            p.Id = 7;
            p.Scope = "remote";
            p.Description = "d";
            p.ReplaceTag = "#t";
            p.TagValue = "v";
            // Setting an empty list is not the same as leaving Owners alone: this writes
            // "Owners":[], while an untouched EditStashParams writes no Owners at all.
            p.Owners = std::vector<int32_t>{};
            p.Viewers = std::vector<int32_t>{1};
          },
          R"({"Id":7,"Scope":"remote","Description":"d","ReplaceTag":"#t","TagValue":"v",)"
          R"("Owners":[],"Viewers":[1]})",
          R"({"Scope":"local"})"),
  });
}

TEST(StashRecordsTest, NullScopesAndListsAreKeptApartFromTheInitialOnes) {
  // An explicit null clears the initial "all", whereas a missing member would have left it in
  // place.
  EXPECT_FALSE(ReadJson<ListStashesParams>(R"({"Scope":null})").Scope.has_value());
  // Member names match without regard to case, so "scope" fills Scope.
  EXPECT_EQ(ReadJson<DeleteStashParams>(R"({"scope":"remote"})").Scope, "remote");
  const auto del = ReadJson<DeleteStashParams>(R"({"Id":7})");
  EXPECT_EQ(del.Id, 7u);
  // The text has no Scope, so the record keeps its narrower initial "local" and a delete does not
  // reach further unless asked to.
  EXPECT_EQ(del.Scope, "local");
  // Owners set to null are left out, and so read back as the initial empty list.
  StashChangelistParams p;
  p.Owners.reset();
  EXPECT_EQ(WriteJson(p), R"({"Scope":"local","Viewers":[]})");
  const auto back = ReadJson<StashChangelistParams>(WriteJson(p));
  // The next check dereferences Owners, so this one has to stop the test if there is no value.
  ASSERT_TRUE(back.Owners.has_value());
  EXPECT_TRUE(back.Owners->empty());
  // For an edit an empty list differs from a missing one, which keeps the stash's own.
  EXPECT_TRUE(ReadJson<EditStashParams>(R"({"Owners":[]})").Owners.has_value());
  EXPECT_FALSE(ReadJson<EditStashParams>("{}").Owners.has_value());
  // 2147483648 is 2^31, one more than a signed 32-bit id can hold. The read fails instead of
  // wrapping to a negative owner.
  ExpectReadFails<EditStashParams>(R"({"Owners":[2147483648]})");
  // A number in quotes is not converted for Id.
  ExpectReadFails<EditStashParams>(R"({"Id":"7"})");
  // A single text is not wrapped into a list of one.
  ExpectReadFails<ListStashesParams>(R"({"Tags":"a"})");
}

}  // namespace
}  // namespace vscm
