// The file commands that need files on the depot ("Move", "MarkForEdit", "MarkForDelete",
// "Revert"), through the helper: the hosted workspace with its submitted files is saved,
// then loaded by a helper from its description and driven by command name and JSON.
#include <gtest/gtest.h>

#include "foundation/files/file_persistence.h"
#include "helper/core/workspace_helper.h"
#include "helper/records/file_command_records.h"
#include "tests/workspace/marking/hosted_workspace_test_util.h"

namespace vscm::testing {
namespace {

// Hands a workspace prepared by the base fixture over to a WorkspaceHelper. The tests then send
// commands through helper_ and check the outcome with the base's own functions for local files and
// server operations, not only by the answer.
class DepotFileCommandsTest : public HostedWorkspaceTest {
 protected:
  void SetUp() override {
    HostedWorkspaceTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // ws_ would be used after a failed setup.
    if (HasFatalFailure()) return;
    // The engine's own workspace lets go; the helper loads the same one from its description.
    WorkspaceDesc desc = ws_->Description();
    // The description was copied out first, since the reset drops the fixture's hold on the
    // workspace.
    ws_.reset();
    // Has to be on disk before LoadWorkspace: the request below carries the name, the login and
    // the server, but no local root.
    ASSERT_TRUE(Utils::SerializeAndSaveToFile(
                    desc,
                    *Utils::GetApplicationDataPath() + "workspaces/" + kHostedWorkspace + ".json",
                    nullptr, true)
                    .ok());
    helper_.Init();
    LoadWorkspaceResult loaded = helper_.LoadWorkspace(
        R"({"Workspace": "alice-desk", "Username": "alice", "Password": "alice-secret", )"
        R"("ServerAddress": "127.0.0.1:)" +
        std::to_string(server_->ListenerPort()) + R"(", "ServerCertificateSha256Thumbprint": ")" +
        server_->certificate()->Sha256Thumbprint() + "\"}");
    ASSERT_EQ(loaded.Code, ResultCode::Ok) << loaded.ToString();
  }
  // Runs even when SetUp failed, so the unload may find nothing loaded. The order is the reverse
  // of SetUp: the helper lets go before the base cleans up.
  void TearDown() override {
    helper_.UnloadWorkspace();
    HostedWorkspaceTest::TearDown();
  }
  std::string Abs(const std::string& name) const { return Local(name).string(); }
  // The file's flags, read on the helper's worker; 0 when the workspace does not know it.
  uint32_t HelperFlagsOf(const std::string& name) {
    // The lambda writes to this local by reference, so the result relies on RunOnWorker returning
    // only after the lambda has run.
    uint32_t flags = 0;
    (void)helper_.RunOnWorker([&](Workspace& ws) -> std::shared_ptr<const VorlenResult> {
      if (auto* file = ws.Index().GetWorkspaceFileByWUID(Uid(name))) flags = file->Flags();
      return nullptr;
    });
    return flags;
  }
  // Reports a refusal together with the answer's text and still returns the code, so that a caller
  // can stop its test with ASSERT_EQ; a fatal assertion cannot be used in a function that returns
  // a value.
  ResultCode Command(const std::string& name, const std::string& json) {
    auto answer = helper_.ProcessRequest(name, json);
    EXPECT_NE(answer, nullptr);
    if (answer->Code != ResultCode::Ok) ADD_FAILURE() << name << ": " << answer->ToString();
    return answer->Code;
  }

  WorkspaceHelper helper_;
};

TEST_F(DepotFileCommandsTest, MoveTakesRelativeSourcesAndDestinationsUnderTheRoot) {
  ASSERT_EQ(Command("Move", R"({"Files": ["doc/a.txt"], "Destination": "doc/moved.txt"})"),
            ResultCode::Ok);
  EXPECT_FALSE(Exists("/doc/a.txt"));
  EXPECT_EQ(ReadLocal("/doc/moved.txt"), "alpha");
  // A folder, named by its absolute path, into a new place.
  ASSERT_EQ(Command("Move", R"({"Directories": [")" + Abs("/Tex") + R"("], "Destination": "Art"})"),
            ResultCode::Ok);
  // The destination names the folder's new place, not a parent to put it in: the contents land
  // directly under /Art, not under /Art/Tex.
  EXPECT_TRUE(Exists("/Art/Tex.png"));
  EXPECT_TRUE(Exists("/Art/sub/Deep.png"));
}

TEST_F(DepotFileCommandsTest, EditWithLockDeleteAndTheirStates) {
  auto edit = helper_.ProcessRequest(
      "MarkForEdit", R"({"Lock": true, "Files": [")" + Abs("/doc/a.txt") + R"("]})");
  ASSERT_EQ(edit->Code, ResultCode::Ok) << edit->ToString();
  auto* states = dynamic_cast<const MarkForEditResult*>(edit.get());
  ASSERT_NE(states, nullptr);
  ASSERT_TRUE(states->FileStatesPerWUID.has_value());
  // Compared whole, not masked, so no other state bit may be set; the lock is checked through the
  // model's flags instead.
  EXPECT_EQ(*states->FileStatesPerWUID->Find(Uid("/doc/a.txt")), 16);  // on disk, unchanged
  EXPECT_NE(HelperFlagsOf("/doc/a.txt") & FlagBit(Flag::Locked), 0u);

  ASSERT_EQ(Command("MarkForDelete", R"({"Files": [")" + Abs("/doc/b.txt") + R"("]})"),
            ResultCode::Ok);
  // A multiset ignores the order of the operations but still counts duplicates. Edit with lock
  // leaves two operations for the one file.
  EXPECT_EQ(ServerOps(), (std::multiset<std::string>{"edit /doc/a.txt", "lock /doc/a.txt",
                                                     "delete /doc/b.txt"}));
  EXPECT_NE(HelperFlagsOf("/doc/b.txt") & FlagBit(Flag::MarkedForDelete), 0u);
}

TEST_F(DepotFileCommandsTest, RevertUndoesAMoveAndAnEditThroughTheHelper) {
  ASSERT_EQ(Command("MarkForEdit", R"({"Files": [")" + Abs("/doc/b.txt") + R"("]})"),
            ResultCode::Ok);
  // Changes the content after the mark, so that the revert has something to restore on disk.
  WriteLocal("/doc/b.txt", "scribbled");
  ASSERT_EQ(Command("Move", R"({"Files": ["doc/a.txt"], "Destination": "moved/a.txt"})"),
            ResultCode::Ok);
  ASSERT_TRUE(Exists("/moved/a.txt"));

  // The folder stands for both files; the answer's states cover the one file named.
  auto answer =
      helper_.ProcessRequest("Revert", R"({"Files": [")" + Abs("/doc/b.txt") +
                                           R"("], "Directories": [")" + Abs("/") + R"("]})");
  ASSERT_EQ(answer->Code, ResultCode::Ok) << answer->ToString();
  auto* reverted = dynamic_cast<const RervertResult*>(answer.get());
  ASSERT_NE(reverted, nullptr);
  ASSERT_TRUE(reverted->FileStatesPerWUID.has_value());
  // The root also covers /doc/b.txt, which is named as a file too, yet it appears once.
  EXPECT_EQ(reverted->FileStatesPerWUID->size(), 1u);
  EXPECT_EQ(*reverted->FileStatesPerWUID->Find(Uid("/doc/b.txt")), 16);
  EXPECT_TRUE(ServerOps().empty());
  EXPECT_EQ(ReadLocal("/doc/b.txt"), "bravo");
  EXPECT_EQ(ReadLocal("/doc/a.txt"), "alpha");
  EXPECT_FALSE(Exists("/moved/a.txt"));
}

TEST_F(DepotFileCommandsTest, ReconcileStatusReportsWhatDiffersSortedByName) {
  WriteLocal("/doc/a.txt", "changed on disk");
  std::filesystem::remove(Local("/doc/b.txt"));
  WriteLocal("/Extra.txt", "new");
  // The command answers Ok despite this text, so its parameters need not be JSON.
  auto answer = helper_.ProcessRequestJson("ReconcileStatus", "not json at all");
  auto report = Utils::DeserializeFromJsonString<ReconcileStatusResult>(answer);
  ASSERT_TRUE(report.has_value()) << answer;
  ASSERT_EQ(report->Code, ResultCode::Ok) << answer;
  std::vector<std::string> names;
  for (const auto& f : *report->Files) names.push_back(f.File.value_or(""));
  // The order ignores case: 'd' comes before 'e'. By byte value "/Extra.txt" would come first, as
  // 'E' is 69 and 'd' is 100.
  EXPECT_EQ(names, (std::vector<std::string>{"/doc/a.txt", "/doc/b.txt", "/Extra.txt"})) << answer;
  EXPECT_EQ(report->ModifiedCount, 1);
  EXPECT_EQ(report->MissingCount, 1);
  EXPECT_EQ(report->ExtraCount, 1);
  EXPECT_EQ(report->NotLatestCount, 0);
  // Fatal, because the lines below index the list. They follow the sorted order: changed, removed,
  // then extra file.
  ASSERT_EQ(report->Files->size(), 3u);
  EXPECT_TRUE((*report->Files)[0].Modified);
  EXPECT_EQ((*report->Files)[0].CurrentRevision, 1);
  EXPECT_EQ((*report->Files)[0].LatestRevision, 1);
  EXPECT_TRUE((*report->Files)[1].Missing);
  EXPECT_TRUE((*report->Files)[2].Extra);
}

}  // namespace
}  // namespace vscm::testing
