// Merge-resolution records: an undo's session file ("merge-sessions/sessions.json") as a golden
// text, the constructor defaults, and deep copies.
#include "protocol/merge_resolution.h"

#include <gtest/gtest.h>

#include "tests/support/json_golden_test_util.h"

namespace vscm::testing {
namespace {

// The undo of changelist 42 into workspace changelist 7, merging the files 100 and 205: one
// file resolved by itself, one reset for drift. The source types (ReverseCherryPick, 0) and the
// strategies (Auto, 0) are written although they are 0: the constructors give other values.
constexpr const char* kSessions = R"({
  "Version": 2,
  "Sessions": [
    {
      "SessionId": "3f2504e0-4f89-11d3-9a0c-0305e82c3301",
      "WorkspaceName": "alice-desk",
      "WorkspaceCLId": 7,
      "CreatedUtc": "2026-12-18T19:21:01.1234567Z",
      "UpdatedUtc": "2026-12-18T19:25:00Z",
      "SourceType": 0,
      "SourceRef": "WorkspaceCLId=7;SourceChangeListId=42;Files=100,205",
      "Summary": "Undo revision #42",
      "Items": [
        {
          "ItemId": "00000000-0000-4000-8000-000000000001",
          "WorkspaceRelativePath": "/game/a.txt",
          "WUID": 100,
          "CurrentRevision": 5,
          "TargetRevision": 3,
          "StrategyUsed": 2,
          "LastErrorCode": 2214592514,
          "LastErrorMessage": "Workspace file changed since this resolution. Re-merge is required.",
          "CheckpointRef": "/data/ws/merge-sessions/checkpoints/x/00000000-0000-4000-8000-000000000001.txt"
        },
        {
          "ItemId": "00000000-0000-4000-8000-000000000002",
          "WorkspaceRelativePath": "/game/b.txt",
          "WUID": 205,
          "CurrentRevision": 2,
          "TargetRevision": 1,
          "StrategyUsed": 0,
          "Status": 2,
          "ResolvedSourceMD5": 234358582816814405665735047225102276310,
          "ResolvedSourceFileSize": 3
        },
        null
      ],
      "PlanSnapshots": [
        {
          "SnapshotId": "00000000-0000-4000-8000-0000000000aa",
          "CreatedUtc": "2026-12-18T19:21:01.1234567Z",
          "SourceType": 0,
          "SourceRef": "WorkspaceCLId=7;SourceChangeListId=42;Files=100,205",
          "Items": [
            {
              "PlanItemId": "00000000-0000-4000-8000-0000000000b1",
              "SessionItemId": "00000000-0000-4000-8000-000000000001",
              "WorkspaceFileWUID": 100,
              "Base": {
                "SourceKind": 1,
                "Repository": "Game",
                "Branch": "main",
                "FileRUID": 42,
                "Path": "/game/a.txt",
                "Revision": 4,
                "Existence": 1
              },
              "Ours": {
                "Repository": "Game",
                "Branch": "main",
                "FileRUID": 42,
                "Path": "/game/a.txt",
                "Revision": 5,
                "Existence": 1
              },
              "Theirs": {
                "SourceKind": 1,
                "Repository": "Game",
                "Branch": "main",
                "FileRUID": 42,
                "Path": "/game/a.txt",
                "Revision": 3,
                "Existence": 1
              },
              "Result": {
                "SourceKind": 3,
                "Repository": "Game",
                "Branch": "main",
                "FileRUID": 42,
                "Path": "/game/a.txt",
                "Existence": 3
              },
              "LocalIntent": 3,
              "IncomingIntent": 3,
              "RequiredAction": 1,
              "WorkspaceChangeListId": 7,
              "LocalOperationIds": [],
              "ReverseCherryPick": {
                "SourceChangeListId": 42,
                "SourceOperationIntent": 3,
                "SourcePreviousRevision": 3
              }
            }
          ]
        }
      ],
      "ActivePlanSnapshotId": "00000000-0000-4000-8000-0000000000aa",
      "Stats": {
        "Total": 3,
        "Pending": 1,
        "AutoMerged": 1
      }
    }
  ]
})";

TEST(MergeResolutionTest, GoldenUndoSessionFile) {
  ExpectRoundTrip<MergeResolutionSessionData>(kSessions);
  const auto data = ReadJson<MergeResolutionSessionData>(kSessions);
  // `s` refers into `data`, so the parsed value is kept in a named variable that outlives the
  // checks below.
  const MergeResolutionSession& s = *data.Sessions->at(0);
  EXPECT_EQ(s.SourceType, MergeResolutionSessionSourceType::ReverseCherryPick);
  // The golden text stores the code as the bare number 2214592514. That is above 2147483647, the
  // largest signed 32-bit value, so the number must be read as unsigned or in a wider type.
  EXPECT_EQ(s.Items->at(0)->LastErrorCode, ResultCode::FailedParameterValidation);
  // A null array entry keeps its place as an empty optional. Dropping it would shift the positions
  // of later entries and lose the null on writing.
  EXPECT_FALSE(s.Items->at(2).has_value());
  // A new item starts with ManualCompare, so Auto here shows that the 0 in the text was really
  // read and did not fall back to the constructor's value.
  EXPECT_EQ(s.Items->at(1)->StrategyUsed, MergeResolutionStrategy::Auto);
  EXPECT_EQ(s.PlanSnapshots->at(0)->SourceType,
            MergeResolutionSessionSourceType::ReverseCherryPick);
  // C++ has no 128-bit literal, so the expected value is put together from two 64-bit halves, the
  // first shifted up by 64 bits. The stored decimal number has 39 digits, far beyond 64 bits, and
  // must come through without rounding.
  EXPECT_TRUE(s.Items->at(1)->ResolvedSourceMD5 ==
              (UInt128{0xB04FD23C98500190ull} << 64 | UInt128{0x727FE1287D3F96D6ull}));
  // The fingerprints are bare numbers here: the quoted form of the MD5 converter fails.
  ExpectReadFails<MergeResolutionSessionItem>(R"({"ResolvedSourceMD5":"5"})");
  // A single unreadable member deep in a session fails the read of the whole data object, here for
  // a time and on the next line for an id.
  ExpectReadFails<MergeResolutionSessionData>(R"({"Sessions":[{"CreatedUtc":"yesterday"}]})");
  ExpectReadFails<MergeResolutionSessionData>(R"({"Sessions":[{"SessionId":"not-a-guid"}]})");
  // Any version reads; a Stats given as null stays null until the workspace rebuilds it.
  EXPECT_EQ(ReadJson<MergeResolutionSessionData>(R"({"Version":7})").Version, 7);
  EXPECT_FALSE(ReadJson<MergeResolutionSession>(R"({"Stats":null})").Stats.has_value());
}

TEST(MergeResolutionTest, ConstructorDefaults) {
  const MergeResolutionSession a, b;
  // Each construction draws its own id, so two sessions made one after the other can be told
  // apart.
  EXPECT_NE(a.SessionId, b.SessionId);
  EXPECT_FALSE(a.SessionId.IsEmpty());
  EXPECT_EQ(a.SourceType, MergeResolutionSessionSourceType::ManualAdHoc);
  EXPECT_EQ(a.Status, MergeResolutionSessionStatus::InProgress);
  // Unlike SessionId, this id starts empty, since a new session has no snapshot to point to.
  EXPECT_TRUE(a.ActivePlanSnapshotId.IsEmpty());
  EXPECT_EQ(a.Stats, MergeResolutionSessionStats());
  // Both stamps must come from one reading of the clock. Two separate readings could differ by
  // some ticks and make this comparison fail now and then.
  EXPECT_EQ(a.CreatedUtc, a.UpdatedUtc);
  EXPECT_EQ(a.CreatedUtc.kind, DateTimeKind::Utc);
  EXPECT_EQ(MergeResolutionSessionItem().StrategyUsed, MergeResolutionStrategy::ManualCompare);
  EXPECT_EQ(MergeResolutionPlanSnapshot().SourceType,
            MergeResolutionSessionSourceType::ManualAdHoc);
  EXPECT_EQ(MergeResolutionSessionData().Version, 2);
  // A member missing from the text gets a fresh id at every reading.
  EXPECT_NE(ReadJson<MergeResolutionSessionItem>("{}").ItemId,
            ReadJson<MergeResolutionSessionItem>("{}").ItemId);
  // The empty list is written out although it holds nothing, which the `"LocalOperationIds": []`
  // in the golden text also depends on. Only the presence of that member is checked, because the
  // rest of the text holds an id that changes with each construction.
  EXPECT_EQ(
      WriteJson(MergeResolutionPlanItem()).find("\"LocalOperationIds\":[]") != std::string::npos,
      true);
}

TEST(MergeResolutionTest, ClonesAreDeep) {
  // The session is copied by value because the parsed data is a temporary that is gone after this
  // statement; a reference into it would dangle.
  MergeResolutionSession s = *ReadJson<MergeResolutionSessionData>(kSessions).Sessions->at(0);
  MergeResolutionSession clone = s.CloneMe();
  // Equality is checked before the edits below, which change the clone alone.
  EXPECT_EQ(clone, s);
  // The edits go through a reference into the clone, three containers down: snapshot, plan item,
  // then its id list and its Base. A copy that shared any of these levels would let the 9 or the
  // revision 99 show up in `s`, where the list must stay empty and the revision 4.
  MergeResolutionPlanItem& item = *clone.PlanSnapshots->at(0)->Items->at(0);
  item.LocalOperationIds->push_back(9);
  item.Base->Revision = 99;
  const MergeResolutionPlanItem& source = *s.PlanSnapshots->at(0)->Items->at(0);
  EXPECT_TRUE(source.LocalOperationIds->empty());
  EXPECT_EQ(source.Base->Revision, 4u);
  EXPECT_FALSE(clone.Items->at(2).has_value());  // a null entry stays null

  // With the optional members emptied, cloning does not hand on the nulls: the clone gets default
  // Stats and present but empty lists. A clone is therefore not equal to its source in this case,
  // though it keeps the same SessionId.
  s.Stats.reset();
  s.Items.reset();
  s.PlanSnapshots.reset();
  clone = s.CloneMe();
  EXPECT_EQ(clone.Stats, MergeResolutionSessionStats());
  EXPECT_TRUE(clone.Items && clone.Items->empty());
  EXPECT_TRUE(clone.PlanSnapshots && clone.PlanSnapshots->empty());
  // The constructor draws a new id, so a clone has to carry over the source's id in its place.
  EXPECT_EQ(clone.SessionId, s.SessionId);

  // The same rule one level down: a missing id list becomes an empty one in the clone. Each
  // `CloneMe()` call makes a separate object, and the PlanItemId still matches because it is
  // copied and not drawn anew.
  MergeResolutionPlanItem bare;
  bare.LocalOperationIds.reset();
  EXPECT_TRUE(bare.CloneMe().LocalOperationIds && bare.CloneMe().LocalOperationIds->empty());
  EXPECT_EQ(bare.CloneMe().PlanItemId, bare.PlanItemId);
}

}  // namespace
}  // namespace vscm::testing
