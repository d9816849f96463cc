// Reverting against a real server: an add stays as an extra file, an unmodified edit with its
// lock pulls nothing, either half of a move reverts both and takes the emptied folders (and
// nothing else) with it, a move whose old place is taken deletes the moved copy, a delete
// whose file is gone is fetched again, another user's operation and "unchanged only" send
// nothing they should not.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/workspace/marking/hosted_workspace_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;

// Turns readable workspace paths into requests: files and folders go out as the UIDs of their
// names, and every request runs through the hosted workspace of the base fixture.
class FileRevertTest : public HostedWorkspaceTest {
 protected:
  // The root folder is sent as 0, not as the UID of "/". Requests other than a revert are bound to
  // changelist 0; for RequestRevert that assignment is discarded at compile time, so the type
  // needs no such member.
  template <class R>
  std::shared_ptr<R> Request(std::vector<std::string> files, std::vector<std::string> dirs = {}) {
    auto request = std::make_shared<R>();
    for (const std::string& f : files) request->Files.push_back(Uid(f));
    for (const std::string& d : dirs) request->Directories.push_back(d == "/" ? 0 : Uid(d));
    if constexpr (!std::is_same_v<R, RequestRevert>) request->WorkspaceCL = ws_->GetWorkspaceCL(0);
    return request;
  }
  // Names the source twice, as a UID in Files and as a path in Source. It returns void because
  // ASSERT_EQ requires that, and a failed assertion leaves only this helper, not the calling test.
  void MoveFile(const std::string& from, const std::string& to) {
    auto move = Request<RequestMove>({from});
    move->Source = from;
    move->Destination = to;
    ASSERT_EQ(CodeOf(Run(move)), ResultCode::Ok);
  }
  ResultPtr Revert(std::vector<std::string> files, std::vector<std::string> dirs = {}) {
    return Run(Request<RequestRevert>(std::move(files), std::move(dirs)));
  }
};

TEST_F(FileRevertTest, AnAddStaysAsAnExtraFileAndAnUnchangedEditPullsNothing) {
  WriteLocal("/doc/new.txt", "new");
  ASSERT_EQ(CodeOf(Run(Request<RequestMarkForAdd>({}, {"/doc"}))), ResultCode::Ok);
  auto edit = Request<RequestMarkForEdit>({"/doc/a.txt"});
  // The lock is an operation of its own beside the edit, so two files have three pending
  // operations, and the revert of the two files must clear all three.
  edit->Lock = true;
  ASSERT_EQ(CodeOf(Run(edit)), ResultCode::Ok);
  ExpectPending({"add /doc/new.txt", "edit /doc/a.txt", "lock /doc/a.txt"});

  ASSERT_EQ(CodeOf(Revert({"/doc/new.txt", "/doc/a.txt"})), ResultCode::Ok);
  ExpectPending({});
  EXPECT_EQ(ReadLocal("/doc/new.txt"), "new");
  EXPECT_TRUE(Has("/doc/new.txt", Flag::HintExtra));
  EXPECT_FALSE(Has("/doc/new.txt", Flag::MarkedForAdd));
  EXPECT_EQ(ReadLocal("/doc/a.txt"), "alpha");
  EXPECT_FALSE(Has("/doc/a.txt", Flag::CheckedOut));
  EXPECT_FALSE(Has("/doc/a.txt", Flag::Locked));
  EXPECT_FALSE(ws_->GetWorkspaceCLContainingFile(Uid("/doc/a.txt")).has_value());
}

TEST_F(FileRevertTest, EitherHalfOfAMoveRevertsBoth) {
  // The second pass starts from what the first one left, so a revert that restored only part of
  // the move would also break the next MoveFile.
  for (const char* half : {"/doc/a.txt", "/deep/er/a.txt"}) {
    SCOPED_TRACE(half);
    // Keeps "/deep" from becoming empty, so that only "/deep/er" may be removed.
    WriteLocal("/deep/keep.txt", "an extra file beside the move");
    MoveFile("/doc/a.txt", "/deep/er/a.txt");
    ExpectPending({"delete /doc/a.txt -> /deep/er/a.txt", "add /deep/er/a.txt <- /doc/a.txt"});
    ASSERT_EQ(CodeOf(Revert({half})), ResultCode::Ok);
    ExpectPending({});
    EXPECT_EQ(ReadLocal("/doc/a.txt"), "alpha");
    EXPECT_FALSE(Has("/doc/a.txt", Flag::MarkedForDelete));
    EXPECT_FALSE(Has("/doc/a.txt", Flag::MarkedAsMoveSource));
    EXPECT_TRUE(Has("/doc/a.txt", Flag::PresentOnWorkspace));
    // The folder the move made empty goes; the one holding another file stays.
    EXPECT_FALSE(Exists("/deep/er"));
    EXPECT_TRUE(Exists("/deep/keep.txt"));
    EXPECT_EQ(FlagsOf("/deep/er/a.txt"), 0u);
  }
  // Empty folders elsewhere are not the revert's business.
  fs::create_directories(Local("/empty/folder"));
  // This time the copy lies directly in the workspace root, so the folder it leaves on revert is
  // the root itself, which must survive.
  MoveFile("/doc/b.txt", "/c.txt");
  ASSERT_EQ(CodeOf(Revert({"/c.txt"})), ResultCode::Ok);
  EXPECT_EQ(ReadLocal("/doc/b.txt"), "bravo");
  EXPECT_TRUE(Exists("/empty/folder"));
  EXPECT_TRUE(fs::exists(root_));
}

TEST_F(FileRevertTest, AMoveWhoseOldPlaceIsTakenDeletesTheMovedCopy) {
  MoveFile("/doc/a.txt", "/moved/a.txt");
  // The move has vacated this path, so the write creates a new file there. Moving the copy back
  // would overwrite it; the file found in place wins and the copy goes, together with the folder
  // made for it.
  WriteLocal("/doc/a.txt", "someone put a file back here");
  ASSERT_EQ(CodeOf(Revert({"/moved/a.txt"})), ResultCode::Ok);
  ExpectPending({});
  EXPECT_FALSE(Exists("/moved/a.txt"));
  EXPECT_FALSE(Exists("/moved"));
  EXPECT_EQ(ReadLocal("/doc/a.txt"), "someone put a file back here");
}

TEST_F(FileRevertTest, AFolderMoveRevertsByEitherFolder) {
  auto move = Request<RequestMove>({}, {"/Tex"});
  move->Source = "/Tex";
  move->Destination = "/Art/Tex";
  ASSERT_EQ(CodeOf(Run(move)), ResultCode::Ok);
  // Selects the parent of the moved folder, so the operations have to be found from the
  // destination side.
  ASSERT_EQ(CodeOf(Revert({}, {"/Art"})), ResultCode::Ok);
  ExpectPending({});
  // Comparing the whole disk shows that files at both depths came back and that nothing was left
  // behind or lost elsewhere.
  EXPECT_EQ(DiskFiles(), (std::set<std::string>{"/doc/a.txt", "/doc/b.txt", "/Tex/Tex.png",
                                                "/Tex/sub/Deep.png"}));
  EXPECT_FALSE(Exists("/Art"));
}

TEST_F(FileRevertTest, NothingIsSentForFilesWithoutOwnOperations) {
  // Another user's edit on the same branch.
  ASSERT_TRUE(driver_
                  ->Mark({FileOperation("Proj", "main", 7, "ws-one", "/doc/a.txt",
                                        Uid("/doc/a.txt"), "edit", 2)})
                  .size() == 1);
  auto refresh = std::make_shared<RequestRefreshFileOperations>();
  (void)Run(refresh);
  // Either flag will do: the point is that the refresh made the foreign edit known here, as
  // otherwise the revert below would prove nothing.
  ASSERT_TRUE(Has("/doc/a.txt", Flag::CheckedOutByOther) || Has("/doc/a.txt", Flag::CheckedOut));
  // Having nothing to revert is a success, both for a file with a foreign operation and for one
  // with none.
  EXPECT_EQ(CodeOf(Revert({"/doc/a.txt", "/doc/b.txt"})), ResultCode::Ok);
  EXPECT_EQ(ServerOps(), (std::multiset<std::string>{}));
  // Alice's other workspace keeps its edit.
  auto all = driver_->client().RequestFileOps("Proj", "main", std::vector<uint64_t>());
  ASSERT_TRUE(all && all->JsonFileOps);
  EXPECT_EQ(all->JsonFileOps->size(), 1u);
}

TEST_F(FileRevertTest, UnchangedOnlyRevertsOnlyPlainEditsThatMatchTheirRevision) {
  WriteLocal("/doc/new.txt", "new");
  ASSERT_EQ(CodeOf(Run(Request<RequestMarkForAdd>({"/doc/new.txt"}, {"/doc"}))), ResultCode::Ok);
  ASSERT_EQ(CodeOf(Run(Request<RequestMarkForEdit>({"/doc/a.txt", "/doc/b.txt"}))), ResultCode::Ok);
  WriteLocal("/doc/b.txt", "bravo, changed");
  auto revert = Request<RequestRevert>({"/doc/a.txt", "/doc/b.txt", "/doc/new.txt"});
  // Only a.txt qualifies, as its content is still that of its revision. b.txt was rewritten after
  // it was marked, and new.txt is an add, so both keep their operations.
  revert->UnchangedOnly = true;
  ASSERT_EQ(CodeOf(Run(revert)), ResultCode::Ok);
  ExpectPending({"add /doc/new.txt", "edit /doc/b.txt"});
  EXPECT_EQ(ReadLocal("/doc/b.txt"), "bravo, changed");
}

TEST_F(FileRevertTest, ARevertedDeleteWhoseFileIsGoneIsFetchedAgain) {
  ASSERT_EQ(CodeOf(Run(Request<RequestMarkForDelete>({"/doc/b.txt"}))), ResultCode::Ok);
  // Marking for delete has already removed the file from disk, so its content cannot come from the
  // workspace when the mark is reverted.
  ASSERT_FALSE(Exists("/doc/b.txt"));
  auto edit = Request<RequestMarkForEdit>({"/doc/a.txt"});
  ASSERT_EQ(CodeOf(Run(edit)), ResultCode::Ok);
  WriteLocal("/doc/a.txt", "alpha, changed");
  // Selecting the folder must also reach b.txt, which is no longer on disk. Without UnchangedOnly
  // the changed a.txt is put back to its revision and the local text is lost.
  ASSERT_EQ(CodeOf(Revert({}, {"/doc"})), ResultCode::Ok);
  ExpectPending({});
  EXPECT_EQ(ReadLocal("/doc/b.txt"), "bravo");
  EXPECT_EQ(ReadLocal("/doc/a.txt"), "alpha");
  EXPECT_TRUE(Has("/doc/b.txt", Flag::PresentOnWorkspace));
  EXPECT_FALSE(Has("/doc/b.txt", Flag::MarkedForDelete));
  EXPECT_FALSE(Has("/doc/a.txt", Flag::Modified));
}

}  // namespace
}  // namespace vscm::testing
