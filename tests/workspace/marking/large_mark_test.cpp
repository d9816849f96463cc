// A mark for add of many files against a real `vscm host-server`, so that this process's heap is
// the workspace's alone: once the workspace has recorded the operations, the mark's result holds
// no second list of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/process_resources_test_util.h"
#include "tests/workspace/sync/sync_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using namespace testing_util;

class LargeMarkTest : public SyncSuite {};

TEST_F(LargeMarkTest, AMarkOfManyFilesHoldsEachRecordedOperationOnce) {
  HostedSyncServer server(dir_.path());
  ASSERT_TRUE(server.Start());
  const fs::path root = dir_ / "ws";
  constexpr size_t kFiles = 4000;
  for (size_t i = 0; i < kFiles; ++i) {
    WriteFile(root / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".txt"), "x");
  }
  Workspace ws;
  Workspace::InitializationParams params =
      SyncWorkspaceParams(server.Endpoint(), server.Thumbprint());
  params.SaveMetadata = false;
  ASSERT_TRUE(
      ws.Initialize(SyncWorkspaceDescription("many-marks", root, server.PrimaryPort()), params)
          .ok());
  ASSERT_TRUE(WaitUntilConnected(ws));
  auto reconcile = std::make_shared<RequestReconcileDirectory>();
  reconcile->Path = root.string();
  reconcile->Recursive = true;
  (void)RunRequest(ws, reconcile);
  ASSERT_TRUE(reconcile->Completed());

  auto add = std::make_shared<RequestMarkForAdd>();
  add->Directories = {0};
  add->WorkspaceCL = ws.GetWorkspaceCL(0);
  std::shared_ptr<const VorlenResult> result = RunRequest(ws, add);
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->Code, ResultCode::Ok) << result->ToString();
  EXPECT_EQ(ws.FileOps().Count(), kFiles);
  add.reset();
  // What letting the result go gives back: a list of the operations would be over 2 MB.
  const int64_t with_result = testing::HeapInUse();
  result.reset();
  EXPECT_LT(with_result - testing::HeapInUse(), 64 << 10);
}

}  // namespace
}  // namespace vscm
