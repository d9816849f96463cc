// "UndoRevision" records and the merge-resolution session its result carries, in the helper's
// messages: GUIDs as lower-case text, times in ISO 8601, enumerations as numbers, the items'
// 128-bit fingerprints as bare numbers.
#include "helper/records/undo_revision_records.h"

#include <gtest/gtest.h>

#include "tests/helper/records/helper_golden_test_util.h"

namespace vscm {
namespace {

using helper_golden::Golden;
using testing::ExpectReadFails;
using testing::ReadJson;
using testing::WriteJson;

// Both helpers dereference the parse result at once, so pass them only literals that parse.
Guid G(const char* text) { return *Guid::Parse(text); }
DateTime T(const char* text) { return *DateTime::ParseIso(text); }

// The ids are in lower case because they are pasted into the expected texts, which must equal the
// written form character by character.
constexpr const char* kG1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kG2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kG3 = "c4a760a8-dbcf-4e14-9f38-a2a8c4fd2e5a";

// Sets every member that kItem lists. The two belong together: a changed value here needs the same
// change in that text, and Session() and kSession pick up both.
MergeResolutionSessionItem Item() {
  MergeResolutionSessionItem i;
  i.ItemId = G(kG2);
  i.WorkspaceRelativePath = "src/a.txt";
  i.WUID = 5;
  i.CurrentRevision = 1;
  i.TargetRevision = 2;
  // Auto is 0 and is still written, while a new item starts with StrategyUsed 2. A zero
  // enumeration is therefore not treated as unset.
  i.StrategyUsed = MergeResolutionStrategy::Auto;
  i.StructuralResolution = MergeResolutionStructuralResolution::PreserveLocalAsAdd;
  i.Status = MergeResolutionItemStatus::Resolved;
  // Failed has all 32 bits set and is written as the unsigned 4294967295, not as -1.
  i.LastErrorCode = ResultCode::Failed;
  i.LastErrorMessage = "m";
  i.MergeOutputFile = "o";
  i.NeedsAcceptStep = true;
  i.CheckpointRef = "c";
  i.ResolvedSourceMD5 = 255;
  i.ResolvedSourceFileSize = 3;
  // All 128 bits set gives 2^128 - 1, the 39-digit number in kItem. It is written without quotes,
  // so a reader must not pass it through a 64-bit integer or a double.
  i.ResolvedOutputMD5 = ~UInt128{0};
  i.ResolvedOutputFileSize = 4;
  return i;
}
const std::string kItem = std::string(R"({"ItemId":")") + kG2 +
                          R"(","WorkspaceRelativePath":"src/a.txt","WUID":5,"CurrentRevision":1,)"
                          R"("TargetRevision":2,"StrategyUsed":0,"StructuralResolution":2,)"
                          R"("Status":2,"LastErrorCode":4294967295,"LastErrorMessage":"m",)"
                          R"("MergeOutputFile":"o","NeedsAcceptStep":true,"CheckpointRef":"c",)"
                          R"("ResolvedSourceMD5":255,"ResolvedSourceFileSize":3,)"
                          R"("ResolvedOutputMD5":340282366920938463463374607431768211455,)"
                          R"("ResolvedOutputFileSize":4})";

// Together with Item() this forms a linked pair: SessionItemId here is the ItemId there, kG2, and
// both carry WUID 5.
MergeResolutionPlanItem PlanItem() {
  MergeResolutionPlanItem p;
  p.PlanItemId = G(kG3);
  p.SessionItemId = G(kG2);
  p.WorkspaceFileWUID = 5;
  // Base starts without a value, so it has to be created before its members can be set.
  p.Base.emplace();
  p.Base->SourceKind = MergeResolutionContentSourceKind::RepositoryRevision;
  p.Base->Repository = "Game";
  p.Base->Branch = "main";
  p.Base->FileRUID = 9;
  p.Base->Path = "/a.txt";
  p.Base->Revision = 1;
  p.Base->StashId = "s";
  p.Base->StashRevisionId = "sr";
  p.Base->Existence = MergeResolutionContentExistence::Present;
  // Ours is created but left unfilled. It is written as {}, which keeps an empty reference apart
  // from a missing one; the third side is never created and so does not appear in kPlanItem at
  // all.
  p.Ours.emplace();
  // The intents are written as numbers: Edit is 3, Delete is 4, and the Add used further down is
  // 2. Renumbering the enumeration would break the messages, and this text would show it.
  p.LocalIntent = MergeResolutionOperationIntent::Edit;
  p.IncomingIntent = MergeResolutionOperationIntent::Delete;
  p.RequiredAction = MergeResolutionRequiredAction::ManualStructuralResolution;
  p.WorkspaceChangeListId = 7;
  p.DependencyGroupId = "dg";
  // Like Base, this context is absent until it is created, and a new plan item has no
  // "ReverseCherryPick" member.
  p.ReverseCherryPick.emplace();
  p.ReverseCherryPick->SourceChangeListId = 9;
  p.ReverseCherryPick->SourceOperationIntent = MergeResolutionOperationIntent::Add;
  p.ReverseCherryPick->SourcePreviousRevision = 1;
  return p;
}
// LocalOperationIds is not touched by PlanItem(), but its initial empty list is written between
// the changelist id and the group id.
const std::string kPlanItem =
    std::string(R"({"PlanItemId":")") + kG3 + R"(","SessionItemId":")" + kG2 +
    R"(","WorkspaceFileWUID":5,"Base":{"SourceKind":1,"Repository":"Game","Branch":"main",)"
    R"("FileRUID":9,"Path":"/a.txt","Revision":1,"StashId":"s","StashRevisionId":"sr",)"
    R"("Existence":1},"Ours":{},"LocalIntent":3,"IncomingIntent":4,"RequiredAction":3,)"
    R"("WorkspaceChangeListId":7,"LocalOperationIds":[],"DependencyGroupId":"dg",)"
    R"("ReverseCherryPick":{"SourceChangeListId":9,"SourceOperationIntent":2,)"
    R"("SourcePreviousRevision":1}})";

// Builds a session with one item and one plan snapshot. It is used both on its own and nested in
// an UndoRevisionResult, and kSession is the expected text in both places.
MergeResolutionSession Session() {
  MergeResolutionSession s;
  // A new session gives itself an id and times, so these are overwritten with fixed values to make
  // the text predictable.
  s.SessionId = G(kG1);
  s.WorkspaceName = "ws1";
  s.WorkspaceCLId = 7;
  s.CreatedUtc = T("2026-12-19T05:00:00Z");
  // The three times cover the forms of the fraction: none for a whole second, .25 without trailing
  // zeros, and .1234567 with all seven digits.
  s.UpdatedUtc = T("2026-12-19T05:00:00.25Z");
  s.IsApplying = true;
  s.ClosedUtc = T("2026-12-19T06:00:00.1234567Z");
  s.Status = MergeResolutionSessionStatus::Failed;
  // ReverseCherryPick is 0 and is written, replacing the 2 that a new session starts with.
  s.SourceType = MergeResolutionSessionSourceType::ReverseCherryPick;
  s.SourceRef = "CL 9";
  s.Summary = "sum";
  s.Items->push_back(Item());
  // The list holds elements that may be empty, so emplace_back() adds an empty one and emplace()
  // then creates the snapshot inside it. The reference points into the list, so finish filling
  // this snapshot before adding another.
  MergeResolutionPlanSnapshot& snap = s.PlanSnapshots->emplace_back().emplace();
  snap.SnapshotId = G(kG3);
  snap.CreatedUtc = T("2026-12-19T05:00:00Z");
  snap.SourceType = MergeResolutionSessionSourceType::ReverseCherryPick;
  snap.SourceRef = "CL 9";
  snap.Items->push_back(PlanItem());
  // Repeats the id of the snapshot added above, so the active id names an entry that is present in
  // PlanSnapshots.
  s.ActivePlanSnapshotId = G(kG3);
  // Stats exists from the start, as the "Stats":{} of a new session shows, so it needs no emplace.
  // The five counts differ from each other so that two swapped members would change the text.
  s.Stats->Total = 1;
  s.Stats->Pending = 2;
  s.Stats->AutoMerged = 3;
  s.Stats->ManualMerged = 4;
  s.Stats->Failed = 5;
  return s;
}
// Built from kItem and kPlanItem when the program starts. Objects in one source file are
// initialised in the order they are defined, so this must stay below both, or it would read
// strings that do not exist yet.
const std::string kSession =
    std::string(R"({"SessionId":")") + kG1 +
    R"(","WorkspaceName":"ws1","WorkspaceCLId":7,"CreatedUtc":"2026-12-19T05:00:00Z",)"
    R"("UpdatedUtc":"2026-12-19T05:00:00.25Z","IsApplying":true,)"
    R"("ClosedUtc":"2026-12-19T06:00:00.1234567Z","Status":1,"SourceType":0,"SourceRef":"CL 9",)"
    R"("Summary":"sum","Items":[)" +
    kItem + R"(],"PlanSnapshots":[{"SnapshotId":")" + kG3 +
    R"(","CreatedUtc":"2026-12-19T05:00:00Z","SourceType":0,"SourceRef":"CL 9","Items":[)" +
    kPlanItem + R"(]}],"ActivePlanSnapshotId":")" + kG3 +
    R"(","Stats":{"Total":1,"Pending":2,"AutoMerged":3,"ManualMerged":4,"Failed":5}})";

// The id and both times are new on each run, so the text has markers in their places. Status,
// ClosedUtc and the active snapshot id are absent until they are set.
constexpr const char* kFreshSession =
    R"({"SessionId":"<guid>","CreatedUtc":"<now>","UpdatedUtc":"<now>","SourceType":2,)"
    R"("Items":[],"PlanSnapshots":[],"Stats":{}})";

TEST(UndoRevisionRecordsTest, GoldenTable) {
  helper_golden::ExpectGoldenTable({
      Golden<UndoRevisionParams>(
          "UndoRevisionParams",
          [](auto& p) {
            // The parameters name changelists by text, while the result below carries its
            // changelist ids as numbers.
            p.CLID = "5";
            p.TargetCLID = "0";
            p.Description = "undo 5";
          },
          R"({"CLID":"5","TargetCLID":"0","Description":"undo 5"})"),
      Golden<UndoRevisionResult>("UndoRevisionResult", nullptr,
                                 R"({"Entries":[],"ChangeLists":[],"RepositoryFileOps":[]})",
                                 R"({"Entries":[],"ChangeLists":[],"RepositoryFileOps":[]})"),
      Golden<UndoRevisionResult>(
          "UndoRevisionResult",
          [](UndoRevisionResult& r) {
            r.SourceCLID = 5;
            r.TargetCLID = 18446744073709551615ull;
            r.AppliedCount = 1;
            r.SkippedCount = 2;
            r.MergeSessionItemCount = 3;
            UndoRevisionEntry& e = r.Entries->emplace_back();
            e.RUID = 1;
            e.Applied = true;
            // The nested session must produce the same text as a session written alone, so
            // kSession is spliced into the expected result.
            r.MergeSession = Session();
            // Dropping the list leaves "ChangeLists" out of the written text, and reading restores
            // it as []. That is the only difference between the written text and the one in
            // ReadsBackAs.
            r.ChangeLists.reset();
            r.Code = ResultCode::Failed;
          },
          R"({"SourceCLID":5,"TargetCLID":18446744073709551615,"AppliedCount":1,)"
          R"("SkippedCount":2,"MergeSessionItemCount":3,"Entries":[{"RUID":1,"Applied":true}],)"
          R"("MergeSession":)" +
              kSession + R"(,"RepositoryFileOps":[],"Code":4294967295})",
          R"({"Entries":[],"ChangeLists":[],"RepositoryFileOps":[]})")
          .ReadsBackAs(
              R"({"SourceCLID":5,"TargetCLID":18446744073709551615,"AppliedCount":1,)"
              R"("SkippedCount":2,"MergeSessionItemCount":3,"Entries":[{"RUID":1,"Applied":true}],)"
              R"("MergeSession":)" +
              kSession + R"(,"ChangeLists":[],"RepositoryFileOps":[],"Code":4294967295})"),
      Golden<MergeResolutionSession>("MergeResolutionSession", nullptr, kFreshSession,
                                     kFreshSession),
      Golden<MergeResolutionSession>(
          "MergeResolutionSession", [](auto& s) { s = Session(); }, kSession, kFreshSession),
      Golden<MergeResolutionSessionItem>(
          "MergeResolutionSessionItem", [](auto& i) { i = Item(); }, kItem,
          R"({"ItemId":"<guid>","StrategyUsed":2})"),
      Golden<MergeResolutionPlanSnapshot>(
          "MergeResolutionPlanSnapshot", nullptr,
          R"({"SnapshotId":"<guid>","CreatedUtc":"<now>","SourceType":2,"Items":[]})",
          R"({"SnapshotId":"<guid>","CreatedUtc":"<now>","SourceType":2,"Items":[]})"),
      Golden<MergeResolutionPlanItem>(
          "MergeResolutionPlanItem", [](auto& p) { p = PlanItem(); }, kPlanItem,
          R"({"PlanItemId":"<guid>","LocalOperationIds":[]})"),
      Golden<MergeResolutionContentReference>(
          "MergeResolutionContentReference",
          [](auto& c) { c.SourceKind = MergeResolutionContentSourceKind::SessionCheckpoint; },
          R"({"SourceKind":3})"),
      Golden<MergeResolutionReverseCherryPickContext>(
          "MergeResolutionReverseCherryPickContext",
          [](auto& c) { c.SourcePreviousRevision = 4294967295u; },
          R"({"SourcePreviousRevision":4294967295})"),
      Golden<MergeResolutionSessionStats>(
          "MergeResolutionSessionStats", [](auto& s) { s.Failed = -1; }, R"({"Failed":-1})"),
  });
}

TEST(UndoRevisionRecordsTest, MergeReadingEdges) {
  // The items' fingerprints have no string form.
  ExpectReadFails<MergeResolutionSessionItem>(R"({"ResolvedSourceMD5":"255"})");
  // The same digits without quotes are accepted, so it is the quoting that fails above and not the
  // value.
  EXPECT_TRUE(
      ReadJson<MergeResolutionSessionItem>(R"({"ResolvedSourceMD5":255})").ResolvedSourceMD5 ==
      255);
  // ClosedUtc may be empty, so null is a valid way to say that the session has no closing time.
  EXPECT_FALSE(ReadJson<MergeResolutionSession>(R"({"ClosedUtc":null})").ClosedUtc.has_value());
  // SessionId cannot be empty. Leaving it out yields a new id, but null is refused.
  ExpectReadFails<MergeResolutionSession>(R"({"SessionId":null})");
  // Enumerations are read from numbers only; their names are not accepted.
  ExpectReadFails<MergeResolutionSession>(R"({"Status":"Failed"})");
  // The bad code sits three levels down, in an item of the nested session, and still fails the
  // read of the whole result.
  ExpectReadFails<UndoRevisionResult>(R"({"MergeSession":{"Items":[{"LastErrorCode":-1}]}})");
  // Sessions made from texts without ids get ids of their own.
  EXPECT_NE(ReadJson<MergeResolutionSession>("{}").SessionId,
            ReadJson<MergeResolutionSession>("{}").SessionId);
  // A null session leaves the member empty and does not create a fresh session with an id of its
  // own.
  EXPECT_FALSE(ReadJson<UndoRevisionResult>(R"({"MergeSession":null})").MergeSession);
}

}  // namespace
}  // namespace vscm
