// Requests: their kinds, titles and defaults, and the life of one request (status texts,
// completion, byte counts).
#include "workspace/requests/request.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "foundation/text/text.h"
#include "workspace/requests/workspace_requests.h"

namespace vscm::testing {
namespace {

// The expected titles and status texts are English literals, so each test runs with the culture
// fixed to en-US. TearDown hands back nullopt, so the choice does not carry over into later tests
// of the same process.
class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override { Text::SetCurrentUICulture("en-US"); }
  void TearDown() override { Text::SetCurrentUICulture(std::nullopt); }
};

TEST_F(RequestTest, EveryClassCarriesItsKindAndTitle) {
  struct Case {
    // A factory rather than an object, so the table can hold many request classes in one type and
    // each row is built only when its turn comes.
    std::function<std::unique_ptr<Request>()> make;
    int32_t code;
    const char* title;
  };
  // Turns a typed null pointer into a factory. Only the pointer's type matters and it is never
  // dereferenced: (RequestMove*)nullptr makes R RequestMove, and the returned lambda builds a new
  // RequestMove each time it is called.
  auto make = [](auto* tag) {
    using R = std::remove_pointer_t<decltype(tag)>;
    return [] { return std::unique_ptr<Request>(new R()); };
  };
  const Case cases[] = {
      {make((RequestEditWorkspaceCL*)nullptr), 3, "Processing request"},
      {make((RequestSubmitWorkspaceCL*)nullptr), 5, "Submitting to server"},
      {make((RequestSubmitWorkspaceFiles*)nullptr), 6, "Submitting to server"},
      {make((RequestSaveLocalChangeListRevision*)nullptr), 7,
       "Saving local revision of change list"},
      {make((RequestMarkForAdd*)nullptr), 10, "Mark for add"},
      {make((RequestMarkForEdit*)nullptr), 11, "Mark for edit"},
      {make((RequestAddOrEdit*)nullptr), 12, "Mark for add or edit"},
      {make((RequestMarkForDelete*)nullptr), 13, "Mark for removal"},
      {make((RequestMove*)nullptr), 15, "Move"},
      {make((RequestRename*)nullptr), 16, "Rename"},
      {make((RequestRevert*)nullptr), 17, "Revert"},
      // An undo reverts: it shares the revert's title.
      {make((RequestUndoRevision*)nullptr), 18, "Revert"},
      {make((RequestSyncToRevision*)nullptr), 25, "Sync to revision"},
      {make((RequestSaveNewRepositoryMap*)nullptr), 29, "Processing request"},
      {make((RequestCompareAgainst*)nullptr), 31, "Processing request"},
      {make((RequestMergeAgainst*)nullptr), 32, "Processing request"},
      {make((RequestCreateMergeResolutionSession*)nullptr), 35, "Processing request"},
      {make((RequestReconcileDirectory*)nullptr), 45, "Processing request"},
      {make((RequestCleanWorkspace*)nullptr), 47, "Clean workspace"},
      {make((RequestEditWorkspaceSettings*)nullptr), 48, "Edit workspace settings"},
      {make((RequestStashChangeList*)nullptr), 49, "Processing request"},
      {make((RequestRetrieveStash*)nullptr), 52, "Processing request"},
      {make((RequestListChangeListAttachments*)nullptr), 53, "Listing change list attachments"},
      {make((RequestUploadWorkspaceChangeListAttachment*)nullptr), 58,
       "Uploading workspace change list attachment"},
      {make((RequestDeleteStashAttachment*)nullptr), 64, "Deleting stash attachment"},
  };
  for (const Case& c : cases) {
    auto request = c.make();
    // The trace puts the numeric code into a failure message, which tells the rows apart where
    // titles repeat, as "Processing request" does.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(request->Type(), c.code);
    EXPECT_EQ(request->Title(), c.title);
    // A request starts out neither started, completed nor cancelled, and with no result; one flag
    // set is enough to fail this.
    EXPECT_FALSE(request->Started() || request->Completed() || request->Cancel());
    EXPECT_EQ(request->Result(), nullptr);
  }

  // Defaults a caller relies on without setting them.
  RequestSyncToRevision sync;
  EXPECT_EQ(sync.ChangeListId, 1u);
  EXPECT_TRUE(sync.KeepModifiedFiles && sync.RemoveFilesNotInRevision);
  EXPECT_FALSE(sync.Force || sync.SyncOnlyFilesFromChangeList);
  EXPECT_FALSE(RequestMarkForEdit().Lock);
  EXPECT_FALSE(RequestRevert().UnchangedOnly);
}

TEST_F(RequestTest, KindTableHasUniqueCodesAndLeavesReservedCodesOut) {
  std::set<int32_t> codes;
  for (const RequestKindInfo& k : RequestKinds()) {
    // insert reports false in second when the code is already in the set, so two kinds sharing a
    // number fail here with the class name of the later one.
    EXPECT_TRUE(codes.insert(static_cast<int32_t>(k.kind)).second) << k.class_name;
    // Compares addresses, not contents: the lookup must return the table's own entry, and
    // RequestKinds() must give the same storage on every call.
    EXPECT_EQ(FindRequestKind(static_cast<int32_t>(k.kind)), &k);
  }
  // Kinds 7, 29 and 31 are built although no command issues them.
  for (int32_t built : {7, 29, 31}) EXPECT_NE(FindRequestKind(built), nullptr) << built;
  for (int32_t reserved : {0, 1, 2, 14, 19, 20, 23, 28, 30, 65}) {
    EXPECT_EQ(FindRequestKind(reserved), nullptr) << reserved;
  }
  // Only the handlers that write files the watcher would report pause it; only sync is timed.
  std::set<int32_t> paused, timed;
  for (const RequestKindInfo& k : RequestKinds()) {
    if (k.pauses_watcher) paused.insert(static_cast<int32_t>(k.kind));
    if (k.timed) timed.insert(static_cast<int32_t>(k.kind));
  }
  // Whole sets are compared, so a kind that gains or loses the property fails either way. By the
  // table in the first test, 17, 18, 25, 47 and 52 are revert, undo, sync, clean and stash
  // retrieval.
  EXPECT_EQ(paused, (std::set<int32_t>{17, 18, 25, 47, 52}));
  EXPECT_EQ(timed, (std::set<int32_t>{25}));
}

TEST_F(RequestTest, StatusFollowsTheOverrideThenCompletion) {
  RequestReconcileFile request;
  EXPECT_EQ(request.GetStatus(), "In progress");
  EXPECT_EQ(request.GetStatusAdditionalInfo(), "");
  request.OverrideStatusMessage(true, "Reconciling", "[1/4] /a.txt");
  EXPECT_EQ(request.GetStatus(), "Reconciling");
  EXPECT_EQ(request.GetStatusAdditionalInfo(), "[1/4] /a.txt");
  // Switched off before Complete(), so the status read afterwards comes from the completion and
  // not from the override.
  request.OverrideStatusMessage(false, "", "");
  int called = 0;
  // The check inside the callback fixes the order: the request must already count as completed
  // when the callback runs. The counter then shows that it ran exactly once, before Complete()
  // returned.
  request.SetOnCompleted([&](Request& r) {
    ++called;
    EXPECT_TRUE(r.Completed());
  });
  request.Complete();
  EXPECT_EQ(called, 1);
  EXPECT_EQ(request.GetStatus(), "Completed");
  // Without a connection nothing was transferred.
  EXPECT_EQ(request.TotalBytesReceived(), 0);
  EXPECT_EQ(request.TotalBytesSent(), 0);
}

TEST_F(RequestTest, CompleteFillsTheProgress) {
  struct Case {
    float current, total, want;
  };
  // Completion raises the current value to the total: 3 of 8 ends as 8 of 8, and 0.25 of 1 as 1 of
  // 1. With a total of 0 both become 1, so current divided by total gives 1 instead of dividing
  // zero by zero.
  for (const Case c : {Case{0, 0, 1.0f}, Case{0.25f, 1, 1.0f}, Case{3, 8, 8.0f}}) {
    RequestRefreshWorkspace request;
    request.Progress.Current = c.current;
    request.Progress.Total = c.total;
    request.Complete();
    EXPECT_EQ(request.Progress.Total.load(), c.want);
    EXPECT_EQ(request.Progress.Current.load(), c.want);
  }
}

}  // namespace
}  // namespace vscm::testing
