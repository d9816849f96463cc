// Workspace-changelist, revision, history and pending-operation records, and the parameters of
// creating, editing and deleting workspace changelists.
#include "helper/records/change_list_records.h"

#include <gtest/gtest.h>

#include "helper/records/attachment_records.h"
#include "tests/helper/records/helper_golden_test_util.h"

namespace vscm {
namespace {

using helper_golden::Golden;
using testing::ExpectReadFails;
using testing::ReadJson;
using testing::WriteJson;

// Name is not assigned here, yet the expected text has "CL-7": it follows from Id 7. Description
// is left unset and so does not appear in the text.
WorkspaceCL Changelist7() {
  WorkspaceCL cl;
  cl.Id = 7;
  cl.FilesByWUID = {5};
  cl.GUID = "g1";
  cl.StashBinding = "g2";
  return cl;
}
// This text is spliced into the list and show rows below, so a change to Changelist7 has to be
// repeated here or both rows fail.
constexpr const char* kChangelist7 =
    R"({"Id":7,"Name":"CL-7","FilesByWUID":[5],"GUID":"g1","StashBinding":"g2"})";

// Every member that kEntry lists is filled here, so the full row covers the whole written order. A
// second HistoryEntry row sets CLID alone and expects the other members to be left out.
GetHistoryResult::HistoryEntry Entry() {
  GetHistoryResult::HistoryEntry e;
  e.CLID = 3;
  // The value is far beyond 32 bits, so a narrower field could not reproduce the digits in kEntry.
  e.TimeStamp = 638000000000000000;
  e.User = "ann";
  e.Workspace = "ws1";
  e.Branch = "main";
  e.Description = "d";
  e.Operation = "edit";
  e.Revision = 2;
  e.FileSize = 10;
  return e;
}
// The two raw literals are joined by the compiler into one string. The break falls right after a
// comma, so no stray character enters the expected text.
constexpr const char* kEntry =
    R"({"CLID":3,"TimeStamp":638000000000000000,"User":"ann","Workspace":"ws1",)"
    R"("Branch":"main","Description":"d","Operation":"edit","Revision":2,"FileSize":10})";

// Rows with a fourth argument are for records that write something even when unfilled. That
// argument is the text of the unfilled record, as the rows with a null filler show: ListOpsParams
// gives {"Refresh":true} in both places.
TEST(ChangeListRecordsTest, GoldenTable) {
  const std::string cl7 = kChangelist7;
  const std::string entry = kEntry;
  helper_golden::ExpectGoldenTable({
      Golden<ListChangelistsParams>("ListChangelistsParams", nullptr, "{}"),
      Golden<ShowChangelistParams>(
          "ShowChangelistParams",
          [](auto& p) {
            // The id is text in these parameters, so the expected JSON has "7" in quotes, unlike
            // the numeric Id inside a changelist.
            p.CLID = "7";
            p.IncludeOperations = true;
          },
          R"({"CLID":"7","IncludeOperations":true})"),
      Golden<ShowRevisionParams>(
          "ShowRevisionParams", [](auto& p) { p.CLID = "9"; }, R"({"CLID":"9"})"),
      Golden<MoveToChangelistParams>(
          "MoveToChangelistParams",
          [](auto& p) {
            p.CLID = "7";
            p.Files = std::vector<std::string>{"a"};
            p.Description = "d";
          },
          R"({"CLID":"7","Files":["a"],"Description":"d"})"),
      Golden<SubmitWorkspaceCLParams>(
          "SubmitWorkspaceCLParams",
          [](auto& p) {
            p.CLID = "7";
            p.Description = "d";
          },
          R"({"CLID":"7","Description":"d"})"),
      Golden<SubmitWorkspaceFilesParams>(
          "SubmitWorkspaceFilesParams",
          [](auto& p) {
            // An assigned but empty list is written as [], which keeps it distinct from a list
            // that was never set and is left out.
            p.Files = std::vector<std::string>{};
            p.Description = "d";
          },
          R"({"Files":[],"Description":"d"})"),
      Golden<ListOpsParams>("ListOpsParams", nullptr, R"({"Refresh":true})", R"({"Refresh":true})"),
      Golden<ListOpsParams>(
          "ListOpsParams", [](auto& p) { p.Refresh = false; }, R"({"Refresh":false})",
          R"({"Refresh":true})"),
      Golden<ListOpsParams>(
          "ListOpsParams",
          [](auto& p) {
            // Users is one string holding both names, not a list. Refresh is not touched here and
            // still appears as true in the expected text.
            p.Users = "ann,bob";
            p.FileContains = "x";
          },
          R"({"Users":"ann,bob","FileContains":"x","Refresh":true})", R"({"Refresh":true})"),
      Golden<CreateChangelistParams>(
          "CreateChangelistParams", [](auto& p) { p.Description = "d"; }, R"({"Description":"d"})"),
      Golden<DeleteChangelistParams>(
          "DeleteChangelistParams", [](auto& p) { p.CLID = "12"; }, R"({"CLID":"12"})"),
      Golden<DeleteChangelistParams>("DeleteChangelistParams", nullptr, "{}"),
      Golden<EditChangelistParams>(
          "EditChangelistParams",
          [](auto& p) {
            p.CLID = "12";
            // An empty description counts as set and is written as "". Dropping it would make
            // clearing a description look the same as not mentioning it.
            p.Description = "";
          },
          R"({"CLID":"12","Description":""})"),
      Golden<UpdateChangelistsStatusParams>("UpdateChangelistsStatusParams", nullptr, "{}"),
      Golden<ListChangelistsResult>("ListChangelistsResult", nullptr, R"({"ChangeLists":[]})",
                                    R"({"ChangeLists":[]})"),
      Golden<ListChangelistsResult>(
          "ListChangelistsResult", [](auto& r) { r.ChangeLists->push_back(Changelist7()); },
          R"({"ChangeLists":[)" + cl7 + "]}", R"({"ChangeLists":[]})"),
      Golden<ShowChangelistResult>(
          "ShowChangelistResult",
          [](ShowChangelistResult& r) {
            r.ChangeList = Changelist7();
            // The count is a separate member and is not taken from the list, so it has to be
            // assigned alongside the push_back below.
            r.OperationCount = 1;
            // The arguments land, in order, in Repo, B, RL, W, F, RUID, Op and R. Several
            // neighbours share a type, so swapped arguments could still compile; the distinct
            // values 11, 77 and 3 make a swap show up in the text.
            FileOperation op("Game", "main", 11, "ws1", "/a.txt", 77, "edit", 3);
            op.SID = 5;
            // MD5 is assigned as a number but written as text, "1", while SID beside it stays a
            // number.
            op.MD5 = 1;
            r.Operations->push_back(op);
          },
          R"({"ChangeList":)" + cl7 +
              R"(,"OperationCount":1,"Operations":[{"SID":5,"W":"ws1","Repo":"Game","B":"main",)"
              R"("RL":11,"Op":"edit","F":"/a.txt","RUID":77,"R":3,"MD5":"1"}]})",
          R"({"Operations":[]})"),
      Golden<ShowRevisionResult>(
          "ShowRevisionResult",
          [](ShowRevisionResult& r) {
            // Revision starts out empty, so it must be created before its members can be reached
            // through the arrow. Its own operation list "O" is never filled, yet the expected text
            // shows it as [].
            r.Revision.emplace();
            r.Revision->R = RepositoryStrings::Intern("Game");
            r.Revision->Id = 9;
            r.OperationCount = 1;
            // This is the changelist's own operation type, not the FileOperation used above; its
            // expected text holds just the three members set here.
            ChangeList::Operation op;
            op.Op = OpStringConverter::Verb("add");
            op.F = "/a";
            op.R = 1;
            r.Operations->push_back(op);
            // Code and Msg come after the record's own members in the text, and the code is
            // written as an unsigned decimal number rather than by name.
            r.Code = ResultCode::InvalidParameters;
            r.Msg = "invalid clid (expected an integer >= 0).";
          },
          R"({"Revision":{"R":"Game","O":[],"Id":9},"OperationCount":1,)"
          R"("Operations":[{"Op":"add","F":"/a","R":1}],"Code":2214592512,)"
          R"("Msg":"invalid clid (expected an integer \u003E= 0)."})",
          R"({"Operations":[]})"),
      Golden<ListOpsResult>("ListOpsResult", nullptr, R"({"Operations":[]})",
                            R"({"Operations":[]})"),
      Golden<GetHistoryResult>("GetHistoryResult", nullptr, R"({"Entries":[],"FileHistories":[]})",
                               R"({"Entries":[],"FileHistories":[]})"),
      Golden<GetHistoryResult>(
          "GetHistoryResult",
          [](GetHistoryResult& r) {
            // This assignment replaces the whole record, so it has to come first; anything set
            // before it would be lost. Entries and FileHistories still exist afterwards, which the
            // arrow calls below rely on. Failed is written as 4294967295, the largest 32-bit
            // unsigned value.
            r = GetHistoryResult(ResultCode::Failed);
            r.TargetType = "files";
            r.TargetPath = "/w";
            r.Entries->push_back(Entry());
            // The reference stays valid because nothing more is added to FileHistories while it is
            // in use.
            auto& h = r.FileHistories->emplace_back();
            h.WUID = 18446744073709551615ull;
            h.Name = "a.txt";
            // A revision with nothing set is written as {}, so it still takes its place in the
            // list.
            h.Revisions->emplace_back();
          },
          R"({"TargetType":"files","TargetPath":"/w","Entries":[)" + entry +
              R"(],"FileHistories":[{"WUID":18446744073709551615,"Name":"a.txt","Revisions":[{}]}],)"
              R"("Code":4294967295})",
          R"({"Entries":[],"FileHistories":[]})"),
      Golden<GetHistoryResult::HistoryEntry>(
          "HistoryEntry", [](auto& e) { e = Entry(); }, entry),
      Golden<GetHistoryResult::HistoryEntry>(
          "HistoryEntry", [](auto& e) { e.CLID = 3; }, R"({"CLID":3})"),
      Golden<GetHistoryResult::FileHistory>(
          "FileHistory", [](auto& h) { h.WUID = 5; }, R"({"WUID":5,"Revisions":[]})",
          R"({"Revisions":[]})"),
      Golden<UpdateChangelistsStatusResult>(
          "UpdateChangelistsStatusResult", nullptr,
          R"({"ChangeLists":[],"Stashes":[],"RepositoryFileOps":[]})",
          R"({"ChangeLists":[],"Stashes":[],"RepositoryFileOps":[]})"),
  });
}

TEST(ChangeListRecordsTest, RefreshIsAlwaysWrittenAndStartsTrue) {
  // A missing member leaves the starting value alone, so an empty object gives true.
  EXPECT_TRUE(ReadJson<ListOpsParams>("{}").Refresh);
  EXPECT_FALSE(ReadJson<ListOpsParams>(R"({"Refresh":false})").Refresh);
  // Member names match regardless of case, here "refresh" for Refresh.
  EXPECT_TRUE(ReadJson<ListOpsParams>(R"({"refresh":true})").Refresh);
  // The text "false" is not converted to a boolean, and null does not mean "keep the default":
  // both fail the read.
  ExpectReadFails<ListOpsParams>(R"({"Refresh":"false"})");
  ExpectReadFails<ListOpsParams>(R"({"Refresh":null})");
}

TEST(ChangeListRecordsTest, HistoryResultReadsItsCodeWhereverItStands) {
  // The first text has Code after the lists, the second has it first and in lower case. The second
  // names neither list, so it also shows that both start out present and empty.
  for (const char* text :
       {R"({"Entries":[],"FileHistories":[],"Code":5})", R"({"code":5,"TargetPath":"/w"})"}) {
    SCOPED_TRACE(text);
    const auto r = ReadJson<GetHistoryResult>(text);
    EXPECT_EQ(r.Code, static_cast<ResultCode>(5));
    // Presence is tested before emptiness, because the lists are optional and the arrow needs a
    // value to be there.
    EXPECT_TRUE(r.Entries.has_value() && r.Entries->empty());
    EXPECT_TRUE(r.FileHistories.has_value() && r.FileHistories->empty());
  }
  // An explicit null removes the list, whereas a missing member would leave it empty. The check is
  // for absence, not for zero elements.
  EXPECT_FALSE(ReadJson<GetHistoryResult::FileHistory>(R"({"WUID":5,"Revisions":null})").Revisions);
  // History entries hold unsigned changelist ids: negative and fractional ones are refused.
  ExpectReadFails<GetHistoryResult>(R"({"Entries":[{"CLID":-1}]})");
  ExpectReadFails<GetHistoryResult>(R"({"Entries":[{"CLID":1.5}]})");
  // Codes are read as unsigned numbers: a failure travels as 4294967295, and -1 is not accepted in
  // its place.
  ExpectReadFails<GetHistoryResult>(R"({"Code":-1})");
}

TEST(ChangeListRecordsTest, ChangelistIdsAreTextHereAndNumbersForAttachments) {
  // The same text, {"clid":12}, fails for this record and reads as 12 for the attachment record on
  // the next line. Callers therefore cannot share one JSON form of the id between the two groups.
  ExpectReadFails<DeleteChangelistParams>(R"({"clid":12})");
  EXPECT_EQ(ReadJson<DeleteChangeListAttachmentParams>(R"({"clid":12})").CLID, 12u);
  EXPECT_EQ(ReadJson<EditChangelistParams>(R"({"clid":"12"})").CLID, "12");
  // A record that writes no members still has to be read from an object, so an array is refused.
  ExpectReadFails<UpdateChangelistsStatusParams>("[]");
  // The unknown Files member is skipped and not remembered, so writing the record again gives an
  // empty object.
  EXPECT_EQ(WriteJson(ReadJson<UpdateChangelistsStatusParams>(R"({"Files":[]})")), "{}");
}

}  // namespace
}  // namespace vscm
