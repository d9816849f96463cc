// Renames of letter case against a real server: the "edit" carrying the new spelling, the disk
// renamed, submitted and synced by a second workspace under the new spelling alone; the
// refusals that send nothing; a rename the disk refuses after the server accepted it, which is
// taken back; and the revert that brings the old spelling back.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/workspace/marking/hosted_workspace_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;

class FileRenameTest : public HostedWorkspaceTest {
 protected:
  std::map<std::string, std::string> DepotFiles() const override {
    auto files = HostedWorkspaceTest::DepotFiles();
    files["/Readme.md"] = "read me";
    return files;
  }
  std::shared_ptr<RequestRename> RenameRequest(const std::string& file, const std::string& from,
                                               const std::string& to) {
    auto rename = std::make_shared<RequestRename>();
    rename->WUID = Uid(file);
    rename->SourceName = from;
    rename->DestinationName = to;
    rename->WorkspaceCL = ws_->GetWorkspaceCL(0);
    return rename;
  }
  // The workspace name the model gives the file; empty when it does not know it.
  std::string ModelName(const std::string& name) {
    std::string known;
    OnWorker([&] {
      if (auto* file = ws_->Index().GetWorkspaceFileByWUID(Uid(name))) known = file->Name();
    });
    return known;
  }
};

TEST_F(FileRenameTest, ARenameIsAnEditWithTheNewSpellingThatASecondWorkspaceSyncs) {
  // A second workspace with the file at its first revision, under the old spelling.
  const fs::path laptop_root = dir_ / "laptop";
  fs::create_directories(laptop_root);
  std::unique_ptr<Workspace> laptop = LoadWorkspace("alice-laptop", laptop_root);
  const auto sync = [&](uint64_t changelist) {
    EXPECT_EQ(CodeOf(Run(std::make_shared<RequestRefreshWorkspace>(), laptop.get())),
              ResultCode::Ok);
    auto request = std::make_shared<RequestSyncToRevision>();
    request->Directories = {0};
    request->ChangeListId = changelist;
    ResultPtr synced = Run(request, laptop.get());
    EXPECT_EQ(CodeOf(synced), ResultCode::Ok) << (synced ? synced->Msg.value_or("") : "");
  };
  const auto laptop_files = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(laptop_root)) {
      if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    }
    return names;
  };
  sync(driver_->History().back().Id);
  ASSERT_TRUE(laptop_files().contains("Readme.md"));

  auto rename = RenameRequest("/Readme.md", "Readme.md", "README.md");
  ASSERT_EQ(CodeOf(Run(rename)), ResultCode::Ok);
  ExpectPending({"edit /Readme.md -> /README.md"});
  EXPECT_TRUE(DiskFiles().contains("/README.md"));
  EXPECT_FALSE(DiskFiles().contains("/Readme.md"));
  EXPECT_EQ(ReadLocal("/README.md"), "read me");
  EXPECT_EQ(ModelName("/Readme.md"), "/README.md");
  EXPECT_TRUE(Has("/README.md", Flag::CheckedOut));
  EXPECT_TRUE(Has("/README.md", Flag::MarkedForRename));
  EXPECT_TRUE(Has("/README.md", Flag::PresentOnWorkspace));
  EXPECT_FALSE(Has("/README.md", Flag::Modified));
  EXPECT_EQ(ws_->GetWorkspaceCLContainingFile(Uid("/README.md"))->Id, 0u);

  // Submitted: the server's history has the edit with its new spelling, pushed from the disk's.
  auto submit = std::make_shared<RequestSubmitWorkspaceFiles>();
  submit->Files = {Uid("/README.md")};
  submit->Description = "capitals";
  ResultPtr submitted = Run(submit);
  ASSERT_EQ(CodeOf(submitted), ResultCode::Ok) << (submitted ? submitted->Msg.value_or("") : "");
  const ChangeList head = driver_->History().back();
  ASSERT_TRUE(head.O && head.O->size() == 1u);
  const ChangeList::Operation& op = head.O->front();
  EXPECT_EQ(op.Op, "edit");
  EXPECT_EQ(op.F, "/Readme.md");
  ASSERT_TRUE(op.MD.has_value());
  EXPECT_EQ(op.MD->File, "/README.md");
  EXPECT_EQ(op.R, 2u);

  // The second workspace's copy takes the new spelling; no second copy is left beside it.
  sync(head.Id);
  EXPECT_TRUE(laptop_files().contains("README.md"));
  EXPECT_FALSE(laptop_files().contains("Readme.md"));
  EXPECT_EQ(testing_util::ReadFile(laptop_root / "README.md"), "read me");
  laptop.reset();
}

TEST_F(FileRenameTest, RefusedRenamesSendNothingAndRenameNothing) {
  auto edit = std::make_shared<RequestMarkForEdit>();
  edit->Files = {Uid("/doc/b.txt")};
  edit->WorkspaceCL = ws_->GetWorkspaceCL(0);
  ASSERT_EQ(CodeOf(Run(edit)), ResultCode::Ok);
  WriteLocal("/doc/new.txt", "only here");
  auto reconcile = std::make_shared<RequestReconcileDirectory>();
  reconcile->Path = root_.string();
  reconcile->Recursive = true;
  (void)Run(reconcile);
  // Another file with the new spelling, which only a case-sensitive disk can hold.
  WriteLocal("/doc/A.txt", "another file");
  const std::multiset<std::string> pending = {"edit /doc/b.txt"};
  const std::set<std::string> disk = DiskFiles();

  struct Case {
    const char* what;
    std::shared_ptr<RequestRename> rename;
    ResultCode code;
  };
  const Case cases[] = {
      {"the same name", RenameRequest("/Readme.md", "Readme.md", "Readme.md"),
       ResultCode::InvalidFileOperation},
      {"names that differ beyond letter case",
       RenameRequest("/Readme.md", "Readme.md", "Readme.txt"), ResultCode::InvalidFileOperation},
      {"an unknown file", RenameRequest("/nothing.md", "nothing.md", "NOTHING.md"),
       ResultCode::InvalidFileOperation},
      {"a source that is not the file's name",
       RenameRequest("/Readme.md", "readme.md", "README.md"), ResultCode::InvalidFileOperation},
      {"a folder in the names", RenameRequest("/doc/a.txt", "doc/a.txt", "doc/A.txt"),
       ResultCode::InvalidFileOperation},
      {"a file only on disk", RenameRequest("/doc/new.txt", "new.txt", "New.txt"),
       ResultCode::InvalidFileOperation},
      {"a checked-out file", RenameRequest("/doc/b.txt", "b.txt", "B.txt"),
       ResultCode::FileCannotBeMoved},
      {"another file holds the new spelling", RenameRequest("/doc/a.txt", "a.txt", "A.txt"),
       ResultCode::InvalidMoveDestination},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CodeOf(Run(c.rename)), c.code);
    ExpectPending(pending);
    EXPECT_EQ(DiskFiles(), disk);
  }
  EXPECT_EQ(ModelName("/Readme.md"), "/Readme.md");
}

TEST_F(FileRenameTest, ARenameTheDiskRefusesAfterTheServerAcceptedItIsTakenBack) {
  // A folder with the new spelling: the server knows nothing of it, the disk cannot rename.
  fs::create_directories(Local("/README.md"));
  ResultPtr result = Run(RenameRequest("/Readme.md", "Readme.md", "README.md"));
  EXPECT_EQ(CodeOf(result), ResultCode::FileCannotBeMoved);
  EXPECT_NE(result->Msg.value_or("").find("taken back"), std::string::npos);
  ExpectPending({});
  EXPECT_EQ(ReadLocal("/Readme.md"), "read me");
  EXPECT_EQ(ModelName("/Readme.md"), "/Readme.md");
  EXPECT_FALSE(Has("/Readme.md", Flag::CheckedOut));
  EXPECT_FALSE(Has("/Readme.md", Flag::MarkedForRename));
  EXPECT_TRUE(Has("/Readme.md", Flag::PresentOnWorkspace));
}

TEST_F(FileRenameTest, ARevertBringsTheOldSpellingBack) {
  ASSERT_EQ(CodeOf(Run(RenameRequest("/Readme.md", "Readme.md", "README.md"))), ResultCode::Ok);
  auto revert = std::make_shared<RequestRevert>();
  revert->Files = {Uid("/README.md")};
  ASSERT_EQ(CodeOf(Run(revert)), ResultCode::Ok);
  ExpectPending({});
  EXPECT_TRUE(DiskFiles().contains("/Readme.md"));
  EXPECT_FALSE(DiskFiles().contains("/README.md"));
  EXPECT_EQ(ReadLocal("/Readme.md"), "read me");
  EXPECT_EQ(ModelName("/Readme.md"), "/Readme.md");
  EXPECT_FALSE(Has("/Readme.md", Flag::CheckedOut));
  EXPECT_TRUE(Has("/Readme.md", Flag::PresentOnWorkspace));
  EXPECT_FALSE(ws_->GetWorkspaceCLContainingFile(Uid("/Readme.md")).has_value());
}

}  // namespace
}  // namespace vscm::testing
