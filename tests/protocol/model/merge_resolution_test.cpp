// Merge-resolution records: an undo's session file ("merge-sessions/sessions.json") as a golden
// text, the constructor defaults, and deep copies.
#include "protocol/model/merge_resolution.h"

#include <gtest/gtest.h>

#include "tests/protocol/model/work_model_golden.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm::testing {
namespace {

using golden::kSessions;

TEST(MergeResolutionTest, GoldenUndoSessionFile) {
  ExpectRoundTrip<MergeResolutionSessionData>(kSessions);
  const auto data = ReadJson<MergeResolutionSessionData>(kSessions);
  const MergeResolutionSession& s = *data.Sessions->at(0);
  EXPECT_EQ(s.SourceType, MergeResolutionSessionSourceType::ReverseCherryPick);
  EXPECT_EQ(s.Items->at(0)->LastErrorCode, ResultCode::FailedParameterValidation);
  // A null in the list is read as an empty entry and keeps its position, so code that walks Items
  // has to check an entry before it dereferences it.
  EXPECT_FALSE(s.Items->at(2).has_value());
  EXPECT_EQ(s.Items->at(1)->StrategyUsed, MergeResolutionStrategy::Auto);
  EXPECT_EQ(s.PlanSnapshots->at(0)->SourceType,
            MergeResolutionSessionSourceType::ReverseCherryPick);
  // The expected value is put together from its high and low 64-bit halves, since a standard
  // integer literal cannot hold 128 bits.
  EXPECT_TRUE(s.Items->at(1)->ResolvedSourceMD5 ==
              (UInt128{0xB04FD23C98500190ull} << 64 | UInt128{0x727FE1287D3F96D6ull}));
  // The fingerprints are bare numbers here: the quoted form of the MD5 converter fails.
  ExpectReadFails<MergeResolutionSessionItem>(R"({"ResolvedSourceMD5":"5"})");
  // One bad date or id inside a single session makes the whole file unreadable; the other sessions
  // are not salvaged.
  ExpectReadFails<MergeResolutionSessionData>(R"({"Sessions":[{"CreatedUtc":"yesterday"}]})");
  ExpectReadFails<MergeResolutionSessionData>(R"({"Sessions":[{"SessionId":"not-a-guid"}]})");
  // Any version reads; a Stats given as null stays null until the workspace rebuilds it.
  EXPECT_EQ(ReadJson<MergeResolutionSessionData>(R"({"Version":7})").Version, 7);
  EXPECT_FALSE(ReadJson<MergeResolutionSession>(R"({"Stats":null})").Stats.has_value());
}

TEST(MergeResolutionTest, ConstructorDefaults) {
  const MergeResolutionSession a, b;
  // Every construction draws its own id, so tests that compare sessions need a copy or a clone,
  // not two default objects.
  EXPECT_NE(a.SessionId, b.SessionId);
  EXPECT_FALSE(a.SessionId.IsEmpty());
  EXPECT_EQ(a.SourceType, MergeResolutionSessionSourceType::ManualAdHoc);
  EXPECT_EQ(a.Status, MergeResolutionSessionStatus::InProgress);
  EXPECT_TRUE(a.ActivePlanSnapshotId.IsEmpty());
  EXPECT_EQ(a.Stats, MergeResolutionSessionStats());
  // Exact equality holds only if one clock reading serves both members; two readings taken one
  // after the other could differ.
  EXPECT_EQ(a.CreatedUtc, a.UpdatedUtc);
  EXPECT_EQ(a.CreatedUtc.kind, DateTimeKind::Utc);
  EXPECT_EQ(MergeResolutionSessionItem().StrategyUsed, MergeResolutionStrategy::ManualCompare);
  EXPECT_EQ(MergeResolutionPlanSnapshot().SourceType,
            MergeResolutionSessionSourceType::ManualAdHoc);
  // New data starts at version 2, although reading accepts other numbers, such as the 7 above.
  EXPECT_EQ(MergeResolutionSessionData().Version, 2);
  // A member missing from the text gets a fresh id at every reading.
  EXPECT_NE(ReadJson<MergeResolutionSessionItem>("{}").ItemId,
            ReadJson<MergeResolutionSessionItem>("{}").ItemId);
  // An empty list is written as [] and not left out.
  EXPECT_EQ(
      WriteJson(MergeResolutionPlanItem()).find("\"LocalOperationIds\":[]") != std::string::npos,
      true);
}

TEST(MergeResolutionTest, ClonesAreDeep) {
  MergeResolutionSession s = *ReadJson<MergeResolutionSessionData>(kSessions).Sessions->at(0);
  MergeResolutionSession clone = s.CloneMe();
  EXPECT_EQ(clone, s);
  // The edits reach through the snapshot list, the snapshot and its item list down to a list and a
  // nested object. If CloneMe shared any of these levels with the source, the checks on the source
  // below would see the 9 or the 99.
  MergeResolutionPlanItem& item = *clone.PlanSnapshots->at(0)->Items->at(0);
  item.LocalOperationIds->push_back(9);
  item.Base->Revision = 99;
  const MergeResolutionPlanItem& source = *s.PlanSnapshots->at(0)->Items->at(0);
  EXPECT_TRUE(source.LocalOperationIds->empty());
  EXPECT_EQ(source.Base->Revision, 4u);
  EXPECT_FALSE(clone.Items->at(2).has_value());  // a null entry stays null

  // CloneMe does not keep a null member null: missing Stats become default Stats, and missing
  // lists become empty ones. Only null entries inside a list survive, as checked above. The
  // session id is still copied, so the clone stands for the same session.
  s.Stats.reset();
  s.Items.reset();
  s.PlanSnapshots.reset();
  clone = s.CloneMe();
  EXPECT_EQ(clone.Stats, MergeResolutionSessionStats());
  EXPECT_TRUE(clone.Items && clone.Items->empty());
  EXPECT_TRUE(clone.PlanSnapshots && clone.PlanSnapshots->empty());
  EXPECT_EQ(clone.SessionId, s.SessionId);

  // A plan item follows the same rule: its null id list becomes an empty list, while PlanItemId is
  // carried over. A clone that drew a fresh id here would no longer match its source.
  MergeResolutionPlanItem bare;
  bare.LocalOperationIds.reset();
  EXPECT_TRUE(bare.CloneMe().LocalOperationIds && bare.CloneMe().LocalOperationIds->empty());
  EXPECT_EQ(bare.CloneMe().PlanItemId, bare.PlanItemId);
}

}  // namespace
}  // namespace vscm::testing
