// A file server killed with SIGKILL in the middle of a push: the real `vscm host-server` (its
// FS-DEFAULT in the same process) dies while the content is on its way. The submission fails
// without marking anything submitted, the pending operations stay, and once the host is back
// the same submission goes through with the content whole.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "foundation/crypto/uid.h"
#include "tests/workspace/submit/submit_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;

TEST(SubmitCrashTest, AFileServerKilledMidPushLeavesTheOperationsAndARetrySucceeds) {
  testing_util::TempDir dir;
  Text::SetCurrentUICulture("en-US");
  std::string error;
  ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride((dir / "data").string(), &error)) << error;
  HostedSubmitServer host(dir.path());
  ASSERT_TRUE(host.Start());
  ByteProxy proxy(host.FileServerPort());
  SubmitWorkspace ws;
  const fs::path root = dir / "desk";
  ASSERT_TRUE(ws.Start(host.Endpoint(), host.Thumbprint(), "desk", root, proxy.endpoint()));
  const std::string large = Pattern(10 * 1024 * 1024 + 1, 9);
  WriteBytes(root / "large.bin", large);
  WriteBytes(root / "small.txt", "small");
  auto mark = std::make_shared<RequestMarkForAdd>();
  mark->Directories = {0};
  mark->WorkspaceCL = ws.GetWorkspaceCL(0);
  ASSERT_EQ(ws.Run(mark)->Code, ResultCode::Ok);
  ASSERT_EQ(ws.LocalOpCount(), 2u);

  proxy.on_cut = [&] { host.Kill(); };
  proxy.cut_after = 3 * 1024 * 1024;
  auto result = ws.SubmitFiles({}, {0});
  ASSERT_NE(result, nullptr);
  EXPECT_NE(result->Code, ResultCode::Ok);
  EXPECT_EQ(proxy.cut.load(), 1);
  EXPECT_EQ(ws.LocalOpCount(), 2u);
  ws.OnWorker([&](Request&) {
    for (const char* name : {"/large.bin", "/small.txt"}) {
      EXPECT_TRUE(ws.File(name)->Has(WorkspaceFileFlag::MarkedForAdd)) << name;
      EXPECT_FALSE(ws.File(name)->Has(WorkspaceFileFlag::PresentOnDepot)) << name;
    }
  });

  host.Reap();
  proxy.cut_after = -1;
  ASSERT_TRUE(host.Start());
  // The host made itself a new certificate, so the workspace is loaded again with the new pin;
  // its pending operations come back from its stored copy.
  ws.Shutdown();
  SubmitWorkspace again;
  ASSERT_TRUE(again.Start(host.Endpoint(), host.Thumbprint(), "desk", root, proxy.endpoint()));
  ASSERT_EQ(again.LocalOpCount(), 2u);
  result = again.SubmitFiles({}, {0});
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Code, ResultCode::Ok) << ResultCodeToString(result->Code);
  EXPECT_EQ(again.LocalOpCount(), 0u);

  testing_util::SubmitDriver reader(host.Endpoint(), host.Thumbprint(), host.FileServerPort(),
                                    dir / "reader");
  ASSERT_TRUE(reader.Connect(kSubmitUser, kSubmitPassword));
  EXPECT_EQ(reader.History().size(), 1u);
  EXPECT_TRUE(reader.Pull("/large.bin", 1) == large);
  again.Shutdown();
  Text::SetCurrentUICulture(std::nullopt);
}

}  // namespace
}  // namespace vscm::testing
