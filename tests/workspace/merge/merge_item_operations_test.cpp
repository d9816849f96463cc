// The item operations that need no merge program, on a real advance-to-latest session over a
// real server: the structural-choice table (every accepted pair and the refusals around it),
// keeping the current content (refused for a reverse session), and a reset that puts the
// checkpoint back, or fails and changes nothing when the checkpoint is gone, and never deletes
// an output the stored sessions name outside the session's folder.
#include "workspace/merge/merge_item_operations.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/workspace/merge/merge_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using Intent = MergeResolutionOperationIntent;
using Choice = MergeResolutionStructuralResolution;
using ItemStatus = MergeResolutionItemStatus;

class MergeItemOperationsTest : public MergeSessionTest {
 protected:
  // /doc/b.txt edited on the branch while the workspace, at revision 1, has it open for edit:
  // an advance-to-latest session with one item. Answers the session.
  Session OpenSession() {
    const uint64_t cl = EditBehindHead();
    auto create = Create(MergeResolutionSessionSourceType::AdvanceToLatest, cl);
    EXPECT_EQ(CodeOf(last_create_), ResultCode::Ok);
    EXPECT_TRUE(create->CreatedSession);
    return create->CreatedSession.value_or(Session());
  }
  const SessionItem& ItemOf(const Session& s) { return *(*s.Items)[0]; }
  SessionItem StoredItem(const Guid& id) {
    for (const Session& s : List()) {
      if (s.SessionId == id) return ItemOf(s);
    }
    ADD_FAILURE() << "no session";
    return SessionItem();
  }
  template <class R>
  std::shared_ptr<R> ItemRequest(const Session& s) {
    auto request = std::make_shared<R>();
    request->SessionId = s.SessionId;
    request->ItemId = ItemOf(s).ItemId;
    return request;
  }
};

TEST_F(MergeItemOperationsTest, StructuralChoicesFollowTheirTable) {
  const Session s = OpenSession();
  struct Case {
    Intent local, incoming;
    Choice choice;
    ResultCode code;
    MergeResolutionRequiredAction action =
        MergeResolutionRequiredAction::ManualStructuralResolution;
  } cases[] = {
      {Intent::Edit, Intent::Delete, Choice::KeepDeletion, ResultCode::Ok},
      {Intent::Edit, Intent::Delete, Choice::PreserveLocalAsAdd, ResultCode::Ok},
      {Intent::Edit, Intent::Delete, Choice::KeepServer, ResultCode::FailedParameterValidation},
      {Intent::Delete, Intent::Edit, Choice::KeepDeletion, ResultCode::Ok},
      {Intent::Delete, Intent::Edit, Choice::KeepServer, ResultCode::Ok},
      {Intent::Delete, Intent::Edit, Choice::PreserveLocalAsAdd,
       ResultCode::FailedParameterValidation},
      {Intent::Add, Intent::Add, Choice::PreserveLocalAsEdit, ResultCode::Ok},
      {Intent::Add, Intent::Edit, Choice::KeepServer, ResultCode::Ok},
      {Intent::Add, Intent::Edit, Choice::MergeContent, ResultCode::FailedParameterValidation},
      {Intent::Add, Intent::Delete, Choice::PreserveLocalAsAdd, ResultCode::Ok},
      {Intent::Add, Intent::Delete, Choice::KeepServer, ResultCode::Ok},
      {Intent::Add, Intent::Delete, Choice::KeepDeletion, ResultCode::FailedParameterValidation},
      {Intent::Edit, Intent::Edit, Choice::KeepServer, ResultCode::FailedParameterValidation},
      {Intent::Edit, Intent::Delete, Choice::None, ResultCode::InvalidParameters},
      // A choice from the table still needs a plan that asks for one.
      {Intent::Edit, Intent::Delete, Choice::KeepDeletion, ResultCode::FailedParameterValidation,
       MergeResolutionRequiredAction::ContentMerge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.local)) + "/" +
                 std::to_string(static_cast<int>(c.incoming)) + " choice " +
                 std::to_string(static_cast<int>(c.choice)));
    EditSession(s.SessionId, [&](Session& edited) {
      MergeResolutionPlanItem& plan = const_cast<MergeResolutionPlanItem&>(PlanOf(edited, 0));
      plan.LocalIntent = c.local;
      plan.IncomingIntent = c.incoming;
      plan.RequiredAction = c.action;
      SessionItem& item = *(*edited.Items)[0];
      item.Status = ItemStatus::Pending;
      item.StructuralResolution = Choice::None;
    });
    auto request = ItemRequest<RequestResolveStructuralMergeResolutionItem>(s);
    request->Resolution = c.choice;
    EXPECT_EQ(CodeOf(Run(request)), c.code);
    const SessionItem stored = StoredItem(s.SessionId);
    if (c.code == ResultCode::Ok) {
      EXPECT_EQ(stored.Status, ItemStatus::Resolved);
      EXPECT_EQ(stored.StructuralResolution, c.choice);
      ASSERT_TRUE(request->Item);
      EXPECT_EQ(*request->Item, stored);
    } else {
      EXPECT_EQ(stored.Status, ItemStatus::Pending);
      EXPECT_EQ(stored.StructuralResolution, Choice::None);
    }
  }
}

TEST_F(MergeItemOperationsTest, UseCurrentThenResetToTheCheckpoint) {
  const Session s = OpenSession();
  const std::string checkpoint_content = ReadLocal("/doc/b.txt");
  WriteLocal("/doc/b.txt", "kept as it is now");
  auto use = ItemRequest<RequestUseCurrentMergeResolutionItem>(s);
  use->Note = "mine wins";
  ASSERT_EQ(CodeOf(Run(use)), ResultCode::Ok);
  SessionItem item = StoredItem(s.SessionId);
  EXPECT_EQ(item.Status, ItemStatus::Resolved);
  EXPECT_EQ(item.StrategyUsed, MergeResolutionStrategy::UseCurrent);
  EXPECT_EQ(item.LastErrorMessage, "mine wins");
  EXPECT_EQ(item.ResolvedSourceFileSize, static_cast<int64_t>(strlen("kept as it is now")));
  EXPECT_NE(item.ResolvedSourceMD5, 0u);

  auto reset = ItemRequest<RequestResetMergeResolutionItem>(s);
  ASSERT_EQ(CodeOf(Run(reset)), ResultCode::Ok);
  item = StoredItem(s.SessionId);
  EXPECT_EQ(item.Status, ItemStatus::Pending);
  EXPECT_EQ(item.StrategyUsed, MergeResolutionStrategy::ManualCompare);
  EXPECT_EQ(item.ResolvedSourceMD5, 0u);
  EXPECT_FALSE(item.LastErrorMessage);
  EXPECT_EQ(ReadLocal("/doc/b.txt"), checkpoint_content);

  // Without its checkpoint a reset fails and changes nothing.
  ASSERT_EQ(CodeOf(Run(ItemRequest<RequestUseCurrentMergeResolutionItem>(s))), ResultCode::Ok);
  const SessionItem resolved = StoredItem(s.SessionId);
  ASSERT_TRUE(resolved.CheckpointRef);
  fs::remove(*resolved.CheckpointRef);
  EXPECT_EQ(CodeOf(Run(ItemRequest<RequestResetMergeResolutionItem>(s))), ResultCode::Failed);
  EXPECT_EQ(StoredItem(s.SessionId), resolved);
  EXPECT_EQ(ReadLocal("/doc/b.txt"), checkpoint_content);

  // Refusals: a reverse session, an unknown item, a missing id.
  auto unknown = ItemRequest<RequestUseCurrentMergeResolutionItem>(s);
  unknown->ItemId = Guid::NewGuid();
  EXPECT_EQ(CodeOf(Run(unknown)), ResultCode::Failed);
  auto blank = ItemRequest<RequestResetMergeResolutionItem>(s);
  blank->SessionId = Guid();
  EXPECT_EQ(CodeOf(Run(blank)), ResultCode::InvalidParameters);
  EditSession(s.SessionId, [](Session& edited) {
    edited.SourceType = MergeResolutionSessionSourceType::ReverseCherryPick;
  });
  auto reverse = ItemRequest<RequestUseCurrentMergeResolutionItem>(s);
  auto answer = Run(reverse);
  EXPECT_EQ(CodeOf(answer), ResultCode::FailedParameterValidation);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Msg, "Use Current is not valid for a reverse cherry-pick merge session.");
}

// The stored sessions name the output a reset deletes: one outside the session's folder is no
// output of the item, and stays where it is.
TEST_F(MergeItemOperationsTest, AResetDeletesNoOutputOutsideTheSessionFolder) {
  const Session s = OpenSession();
  const std::string ours = (CheckpointFolder(s.SessionId) / "outputs" / "ours.txt").string();
  EditSession(s.SessionId, [&](Session& edited) { (*edited.Items)[0]->MergeOutputFile = ours; });
  const fs::path elsewhere = dir_ / "elsewhere" / "keep.txt";
  testing_util::WriteFile(elsewhere, "not the session's");
  RewriteStoredSessions(ours, elsewhere.string());
  EXPECT_FALSE(StoredItem(s.SessionId).MergeOutputFile);
  EXPECT_EQ(CodeOf(Run(ItemRequest<RequestResetMergeResolutionItem>(s))), ResultCode::Ok);
  EXPECT_EQ(testing_util::ReadFile(elsewhere), "not the session's");
}

}  // namespace
}  // namespace vscm::testing
