// The submission's record of what it pushed: the next load of the workspace (the next command)
// takes a submitted file whose size and time are still those of the push as the submitted
// revision without reading it, and still finds every file edited since modified.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "foundation/crypto/uid.h"
#include "tests/workspace/submit/submit_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using testing_util::TempDir;

class SubmitTrustedRecordTest : public ::testing::Test {
 protected:
  using ResultPtr = std::shared_ptr<const VorlenResult>;

  void SetUp() override {
    ASSERT_TRUE(UseDataDirectoryBelow(dir_.path()));
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override { Text::SetCurrentUICulture(std::nullopt); }

  std::string FileServer() const { return "127.0.0.1:" + std::to_string(server_.FileServerPort()); }
  fs::path Root() const { return dir_ / "desk"; }
  static ResultCode CodeOf(const ResultPtr& r) { return r ? r->Code : ResultCode::Failed; }
  // Written an hour ago, as the files of a tree the user made earlier.
  void WriteOld(const std::string& name, const std::string& content) {
    WriteBytes(Root() / name.substr(1), content);
    fs::last_write_time(Root() / name.substr(1),
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  static bool Flag(SubmitWorkspace& ws, const std::string& name, WorkspaceFileFlag flag) {
    bool set = false;
    ws.OnWorker([&](Request&) {
      const WorkspaceFile* file = ws.File(name);
      set = file != nullptr && file->Has(flag);
    });
    return set;
  }
  // The command ends straight after its submission: the refresh it queued never runs, so the
  // next load is the one that reads the new changelist back.
  static void EndBeforeTheRefresh(SubmitWorkspace& ws) {
    ws.scripts[static_cast<int32_t>(RequestKind::RefreshWorkspace)] = [](Request&) {
      return std::shared_ptr<const VorlenResult>();
    };
  }
  static uint32_t Have(SubmitWorkspace& ws, const std::string& name) {
    uint32_t revision = 0;
    ws.OnWorker([&](Request&) {
      revision = ws.Index().GetCurrentFileRevisionNumberByWUID(Utils::GenerateUID(name));
    });
    return revision;
  }

  TempDir dir_;
  SubmitServer server_{dir_ / "server"};
};

TEST_F(SubmitTrustedRecordTest, TheNextLoadReadsOnlyFilesWhoseSizeOrTimeChangedSinceThePush) {
  std::map<std::string, std::string> tree;
  for (int i = 0; i < 12; ++i) {
    tree["/kept/f" + std::to_string(i) + ".bin"] = Pattern(64 * 1024 + i, i);
  }
  tree["/same-size.bin"] = Pattern(4096, 101);
  tree["/grown.bin"] = Pattern(4096, 102);
  tree["/touched.bin"] = Pattern(4096, 103);
  {
    SubmitWorkspace desk;
    ASSERT_TRUE(desk.Start(server_, "desk", Root(), FileServer()));
    for (const auto& [name, content] : tree) WriteOld(name, content);
    auto add = std::make_shared<RequestMarkForAdd>();
    add->Directories = {0};
    add->WorkspaceCL = desk.GetWorkspaceCL(0);
    ASSERT_EQ(CodeOf(desk.Run(add)), ResultCode::Ok);
    EndBeforeTheRefresh(desk);
    auto submitted = desk.SubmitFiles({}, {0});
    ASSERT_EQ(CodeOf(submitted), ResultCode::Ok) << ResultCodeToString(CodeOf(submitted));
  }
  ASSERT_EQ(server_.driver().History().size(), 1u);

  // Edited since the push: same size other content, another size, and a new time only.
  WriteBytes(Root() / "same-size.bin", Pattern(4096, 201));
  WriteBytes(Root() / "grown.bin", Pattern(4097, 102));
  fs::last_write_time(Root() / "touched.bin", fs::file_time_type::clock::now());

  SubmitWorkspace next;
  ASSERT_TRUE(next.Start(server_, "desk", Root(), FileServer()));
  ASSERT_EQ(CodeOf(next.Run(std::make_shared<RequestRefreshWorkspace>())), ResultCode::Ok);
  // Only the two files whose size still matches but whose time moved are read.
  EXPECT_EQ(next.Index().Md5Computations(), 2);
  struct Case {
    std::string name;
    bool modified;
  };
  std::vector<Case> cases = {
      {"/same-size.bin", true}, {"/grown.bin", true}, {"/touched.bin", false}};
  for (int i = 0; i < 12; ++i) cases.push_back({"/kept/f" + std::to_string(i) + ".bin", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Flag(next, c.name, WorkspaceFileFlag::Modified), c.modified);
    EXPECT_TRUE(Flag(next, c.name, WorkspaceFileFlag::PresentOnDepot));
    if (!c.modified) EXPECT_EQ(Have(next, c.name), 1u);
  }
  // The record served its changelist and is gone.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "workspaces" / "desk" / "Submitted.json"));
}

// A file whose time is not older than the push (written just before it, or given a time ahead of
// the clock) cannot tell a write during the push apart: it is read again.
TEST_F(SubmitTrustedRecordTest, AFileWhoseTimeIsNotBeforeThePushIsReadAgain) {
  SubmitWorkspace desk;
  ASSERT_TRUE(desk.Start(server_, "desk", Root(), FileServer()));
  WriteOld("/old.bin", Pattern(5000, 1));
  WriteBytes(Root() / "fresh.bin", Pattern(5000, 2));
  fs::last_write_time(Root() / "fresh.bin",
                      fs::file_time_type::clock::now() + std::chrono::hours(1));
  auto add = std::make_shared<RequestMarkForAdd>();
  add->Directories = {0};
  add->WorkspaceCL = desk.GetWorkspaceCL(0);
  ASSERT_EQ(CodeOf(desk.Run(add)), ResultCode::Ok);
  EndBeforeTheRefresh(desk);
  ASSERT_EQ(CodeOf(desk.SubmitFiles({}, {0})), ResultCode::Ok);
  desk.Shutdown();

  SubmitWorkspace next;
  ASSERT_TRUE(next.Start(server_, "desk", Root(), FileServer()));
  ASSERT_EQ(CodeOf(next.Run(std::make_shared<RequestRefreshWorkspace>())), ResultCode::Ok);
  EXPECT_EQ(next.Index().Md5Computations(), 1);
  EXPECT_FALSE(Flag(next, "/fresh.bin", WorkspaceFileFlag::Modified));
  EXPECT_EQ(Have(next, "/fresh.bin"), 1u);
  EXPECT_EQ(Have(next, "/old.bin"), 1u);
}

}  // namespace
}  // namespace vscm::testing
