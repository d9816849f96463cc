// Two real processes on one workspace: the second sees it in use while the first has it
// loaded, and an owner killed while it holds the work mutex leaves it abandoned, which the
// next unit of work reports and steps over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/files/application_data_path.h"
#include "tests/support/child_process_test_util.h"
#include "tests/support/temp_dir_test_util.h"
#include "tests/workspace/engine/workspace_test_util.h"
#include "tests/workspace/workspace_fixture_test_util.h"
#include "workspace/engine/workspace.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_util::TempDir;

// The host sits beside this test program.
std::string HostPath() {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "workspace_test_host").string();
}

class WorkspaceProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride((dir_ / "data").string(), &error));
    data_dir_ = *Utils::GetApplicationDataPath();
  }
  std::optional<ChildProcess> Host(const char* mode) {
    return ChildProcess::Start({HostPath(), data_dir_, mode});
  }
  static bool InUse() {
    return Workspace::IsWorkspaceInUse(kFixtureUser, kFixtureServerGuid, kFixtureWorkspace);
  }

  TempDir dir_;
  std::string data_dir_;
};

TEST_F(WorkspaceProcessesTest, TheSecondProcessSeesTheWorkspaceInUse) {
  EXPECT_FALSE(InUse());
  auto first = Host("load");
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->ReadLine(), "ready");
  EXPECT_TRUE(InUse());

  auto second = Host("load");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->ReadLine(), "in-use");
  EXPECT_EQ(second->Wait(), 3);

  first->CloseInput();  // the first unloads and exits
  EXPECT_EQ(first->Wait(), 0);
  EXPECT_FALSE(InUse());
  auto third = Host("load");
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->ReadLine(), "ready");
}

TEST_F(WorkspaceProcessesTest, AKilledOwnerOfTheWorkMutexIsReportedOnceThenWorkGoesOn) {
  auto holder = Host("hold");
  ASSERT_TRUE(holder.has_value());
  ASSERT_EQ(holder->ReadLine(), "holding");

  Workspace ws;
  Workspace::InitializationParams params;
  params.ReconcileOnFirstConnection = false;
  ASSERT_TRUE(ws.Initialize(FixtureDescription(dir_ / "root"), params).ok());
  // The load waits for the mutex like every unit of work (up to 5 s); it cannot have run.
  EXPECT_FALSE(ws.Initialized());
  holder->Kill();
  holder->Wait();
  // The wait ends on the dead owner's mark: that unit is skipped, reported, and the mutex
  // released clean, so the load retries and goes through.
  ASSERT_TRUE(WaitFor([&] { return ws.Initialized(); }));
  EXPECT_EQ(ws.GlobalMutexFailures(), 1);
}

}  // namespace
}  // namespace vscm::testing
