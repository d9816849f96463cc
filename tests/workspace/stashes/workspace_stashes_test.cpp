// Stashing against a real server: a local stash and its retrieval in the same workspace, the
// revisions of a stash made again under its GUID (and a replace that drops them), a remote
// stash made by one user and retrieved by a viewer in another workspace, and the local list
// that another workspace of the same user wrote showing up here.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/workspace/stashes/stash_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;

class WorkspaceStashesTest : public StashFixture {
 protected:
  // Submits a.txt and b.txt, then opens an edit of a.txt, an add of c.txt and a delete of
  // b.txt in a changelist of their own; answers that changelist.
  WorkspaceCL OpenWork() {
    SubmitTree(desk_, {{"/a.txt", "a1"}, {"/b.txt", "b1"}});
    EXPECT_EQ(CodeOf(Mark<RequestMarkForEdit>(desk_, {Uid("/a.txt")})), ResultCode::Ok);
    const std::optional<WorkspaceCL> cl = ChangeListOf(desk_, "/a.txt");
    EXPECT_TRUE(cl && cl->Id != 0);
    Write(desk_, "/a.txt", "a2");
    Write(desk_, "/c.txt", "c2");
    EXPECT_EQ(CodeOf(Mark<RequestMarkForAdd>(desk_, {}, cl)), ResultCode::Ok);
    EXPECT_EQ(CodeOf(Mark<RequestMarkForDelete>(desk_, {Uid("/b.txt")}, cl)), ResultCode::Ok);
    return *desk_.GetWorkspaceCL(cl->Id);
  }
  ResultPtr RevertAll(SubmitWorkspace& ws) {
    auto request = std::make_shared<RequestRevert>();
    request->Directories = {0};
    return ws.Run(request);
  }
};

TEST_F(WorkspaceStashesTest, ALocalStashComesBackIntoItsChangelistWithContentAndOperations) {
  const WorkspaceCL cl = OpenWork();
  const std::map<std::string, std::string> open = {
      {"/a.txt", "edit"}, {"/b.txt", "delete"}, {"/c.txt", "add"}};
  ASSERT_EQ(LocalOps(desk_), open);

  auto stashed = Stash(desk_, cl, /*local=*/true);
  ASSERT_EQ(CodeOf(stashed), ResultCode::Ok) << ResultCodeToString(CodeOf(stashed));
  const StashChangeList stash = *stashed->NewStashChangeList;
  EXPECT_TRUE(stash.IsLocal);
  EXPECT_NE(stash.Id, 0u);
  EXPECT_EQ(stash.StashBinding, cl.StashBinding);
  EXPECT_EQ(stash.StashOperations->size(), 3u);
  EXPECT_EQ(std::count(stash.Owners.begin(), stash.Owners.end(), UserId(kSubmitUser)), 1);
  const fs::path folder = StashRoot(kSubmitUser) / "Local" / *stash.GUID;
  EXPECT_EQ(ReadBytes(folder / "a.txt"), "a2");
  EXPECT_EQ(ReadBytes(folder / "c.txt"), "c2");
  EXPECT_FALSE(fs::exists(folder / "b.txt"));  // a delete keeps no content
  ASSERT_TRUE(desk_.GetStashItemByGuid(*stash.GUID));
  EXPECT_TRUE(fs::exists(StashRoot(kSubmitUser) / "LocalStashChangeLists.json"));

  // The work is thrown away, then brought back from the stash.
  ASSERT_EQ(CodeOf(RevertAll(desk_)), ResultCode::Ok);
  ASSERT_TRUE(LocalOps(desk_).empty());
  EXPECT_EQ(Read(desk_, "/a.txt"), "a1");
  Write(desk_, "/c.txt", "changed after the stash");
  auto retrieved = Retrieve(desk_, stash, desk_.GetWorkspaceCLWithStashBinding(stash.StashBinding));
  ASSERT_EQ(CodeOf(retrieved), ResultCode::Ok) << ResultCodeToString(CodeOf(retrieved));
  EXPECT_EQ(LocalOps(desk_), open);
  EXPECT_EQ(Read(desk_, "/a.txt"), "a2");
  EXPECT_EQ(Read(desk_, "/c.txt"), "c2");
  EXPECT_FALSE(fs::exists(Root(desk_) / "b.txt"));  // declared deleted again
  const std::optional<WorkspaceCL> into = desk_.GetWorkspaceCL(cl.Id);
  ASSERT_TRUE(into);
  EXPECT_EQ(into->FilesByWUID.size(), 3u);
  EXPECT_EQ(into->Description, "stashed work");
  // The stash stays for another retrieval.
  EXPECT_TRUE(fs::exists(folder / "a.txt"));
}

TEST_F(WorkspaceStashesTest, AStashMadeAgainKeepsItsOldHeadAsARevisionAndAReplaceDropsThem) {
  const WorkspaceCL cl = OpenWork();
  auto first = Stash(desk_, cl, true);
  ASSERT_EQ(CodeOf(first), ResultCode::Ok);
  const StashChangeList one = *first->NewStashChangeList;
  Write(desk_, "/a.txt", "a3");
  auto second = Stash(desk_, cl, true, one.GUID);
  ASSERT_EQ(CodeOf(second), ResultCode::Ok);
  const StashChangeList two = *second->NewStashChangeList;
  EXPECT_NE(two.GUID, one.GUID);
  EXPECT_NE(two.Id, one.Id);
  EXPECT_EQ(two.NumRevisions(), 2);
  ASSERT_EQ(two.PreviousRevisions->size(), 1u);
  EXPECT_EQ(two.PreviousRevisions->front().GUID, one.GUID);
  EXPECT_FALSE(desk_.GetStashItemByGuid(*one.GUID));  // only heads are listed
  EXPECT_EQ(desk_.GetAllLocalStashes().size(), 1u);
  const fs::path local = StashRoot(kSubmitUser) / "Local";
  EXPECT_EQ(ReadBytes(local / *one.GUID / "a.txt"), "a2");
  EXPECT_EQ(ReadBytes(local / *two.GUID / "a.txt"), "a3");

  // The older revision comes back with its own content, into a new changelist named for it.
  ASSERT_EQ(CodeOf(RevertAll(desk_)), ResultCode::Ok);
  const StashChangeList head = *desk_.GetStashItemByGuid(*two.GUID);
  auto retrieved = Retrieve(desk_, head, std::nullopt, &head.PreviousRevisions->front());
  ASSERT_EQ(CodeOf(retrieved), ResultCode::Ok) << ResultCodeToString(CodeOf(retrieved));
  EXPECT_EQ(Read(desk_, "/a.txt"), "a2");
  const std::optional<WorkspaceCL> made = ChangeListOf(desk_, "/a.txt");
  ASSERT_TRUE(made);
  EXPECT_NE(made->Id, cl.Id);
  EXPECT_EQ(made->Description, "stashed work\n#Stash " + *one.Name());
  EXPECT_EQ(made->StashBinding, cl.StashBinding);

  // A replace drops the stash with all its revisions and their folders.
  auto third = Stash(desk_, *made, true, two.GUID, /*replace=*/true);
  ASSERT_EQ(CodeOf(third), ResultCode::Ok);
  EXPECT_EQ(third->NewStashChangeList->NumRevisions(), 1);
  EXPECT_EQ(desk_.GetAllLocalStashes().size(), 1u);
  EXPECT_FALSE(fs::exists(local / *one.GUID));
  EXPECT_FALSE(fs::exists(local / *two.GUID));

  // Edit, then delete: the list follows, and a GUID in neither map is refused.
  const std::string guid = *third->NewStashChangeList->GUID;
  auto edit = std::make_shared<RequestEditStashChangeList>();
  edit->StashGUID = guid;
  edit->Description = "renamed";
  edit->Viewers = {UserId(kViewer)};
  ASSERT_EQ(CodeOf(desk_.Run(edit)), ResultCode::Ok);
  EXPECT_EQ(desk_.GetStashItemByGuid(guid)->Description, "renamed");
  EXPECT_TRUE(desk_.GetStashItemByGuid(guid)->Owners.empty());  // as given, nothing added
  auto erase = std::make_shared<RequestDeleteStash>();
  erase->StashGUID = guid;
  ASSERT_EQ(CodeOf(desk_.Run(erase)), ResultCode::Ok);
  EXPECT_TRUE(desk_.GetAllLocalStashes().empty());
  EXPECT_FALSE(fs::exists(local / guid));
  for (auto request :
       std::vector<std::shared_ptr<Request>>{std::make_shared<RequestDeleteStash>(),
                                             std::make_shared<RequestEditStashChangeList>()}) {
    EXPECT_EQ(CodeOf(desk_.Run(request)), ResultCode::InvalidParameters);
  }
}

// A changelist's local revisions are stashes it names: each save revises that stash, and the
// default changelist's work first moves into a numbered changelist of its own.
TEST_F(WorkspaceStashesTest, SavingLocalRevisionsOfAChangelistRevisesTheStashItNames) {
  const WorkspaceCL cl = OpenWork();
  const auto save = [&](std::optional<WorkspaceCL> target, const std::string& description) {
    auto request = std::make_shared<RequestSaveLocalChangeListRevision>();
    request->WorkspaceCL = std::move(target);
    request->Description = description;
    return std::dynamic_pointer_cast<const StashChangeListResult>(desk_.Run(request));
  };
  const fs::path local = StashRoot(kSubmitUser) / "Local";

  auto first = save(cl, "first revision");
  ASSERT_EQ(CodeOf(first), ResultCode::Ok) << ResultCodeToString(CodeOf(first));
  ASSERT_TRUE(first->NewStashChangeList);
  const StashChangeList one = *first->NewStashChangeList;
  EXPECT_TRUE(one.IsLocal && one.IsChangeListRevision);
  EXPECT_EQ(one.StashBinding, cl.StashBinding);
  EXPECT_EQ(ReadBytes(local / *one.GUID / "a.txt"), "a2");
  std::optional<WorkspaceCL> named = desk_.GetWorkspaceCL(cl.Id);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->RevisionCount, 1);
  EXPECT_EQ(named->RevisionStashGUID, one.GUID);
  EXPECT_EQ(named->Description, "first revision");
  EXPECT_EQ(LocalOps(desk_).size(), 3u);  // the work stays pending where it was

  // A copy taken before the first save still revises the stash the changelist names now.
  Write(desk_, "/a.txt", "a3");
  auto second = save(cl, "second revision");
  ASSERT_EQ(CodeOf(second), ResultCode::Ok) << ResultCodeToString(CodeOf(second));
  const StashChangeList two = *second->NewStashChangeList;
  EXPECT_EQ(two.NumRevisions(), 2);
  ASSERT_EQ(two.PreviousRevisions->size(), 1u);
  EXPECT_EQ(two.PreviousRevisions->front().GUID, one.GUID);
  named = desk_.GetWorkspaceCL(cl.Id);
  EXPECT_EQ(named->RevisionCount, 2);
  EXPECT_EQ(named->RevisionStashGUID, two.GUID);
  EXPECT_EQ(named->Description, "second revision");
  EXPECT_EQ(ReadBytes(local / *two.GUID / "a.txt"), "a3");
  EXPECT_EQ(ReadBytes(local / *one.GUID / "a.txt"), "a2");

  // The default changelist has no revisions of its own: its files go into a new changelist.
  Write(desk_, "/d.txt", "d1");
  auto found = std::make_shared<RequestReconcileFile>();
  found->WorkspaceFileName = "/d.txt";
  desk_.Run(found);
  ASSERT_EQ(CodeOf(Mark<RequestMarkForAdd>(desk_, {Uid("/d.txt")}, desk_.GetWorkspaceCL(0))),
            ResultCode::Ok);
  auto third = save(std::nullopt, "from the default");
  ASSERT_EQ(CodeOf(third), ResultCode::Ok) << ResultCodeToString(CodeOf(third));
  EXPECT_TRUE(desk_.GetWorkspaceCL(0)->FilesByWUID.empty());
  const std::optional<WorkspaceCL> made = ChangeListOf(desk_, "/d.txt");
  ASSERT_TRUE(made);
  EXPECT_NE(made->Id, 0u);
  EXPECT_NE(made->Id, cl.Id);
  EXPECT_EQ(made->Description, "from the default");
  EXPECT_EQ(made->RevisionCount, 1);
  EXPECT_EQ(made->RevisionStashGUID, third->NewStashChangeList->GUID);
  EXPECT_EQ(ReadBytes(local / *third->NewStashChangeList->GUID / "d.txt"), "d1");
}

TEST_F(WorkspaceStashesTest, StashingRefusesAnotherUsersChangelistAndAMissingFileAndKeepsNothing) {
  const WorkspaceCL cl = OpenWork();
  WorkspaceCL foreign = cl;
  foreign.User = kViewer;
  EXPECT_EQ(CodeOf(Stash(desk_, foreign, true)), ResultCode::InvalidParameters);
  // The edited file is gone: the whole stash fails.
  fs::remove(Root(desk_) / "a.txt");
  auto failed = Stash(desk_, cl, true);
  EXPECT_EQ(CodeOf(failed), ResultCode::Failed);
  EXPECT_TRUE(desk_.GetAllLocalStashes().empty());
  EXPECT_FALSE(fs::exists(StashRoot(kSubmitUser) / "Local"));
}

TEST_F(WorkspaceStashesTest, ARemoteStashIsRetrievedByAViewerInAnotherWorkspace) {
  SubmitTree(desk_, {{"/a.txt", "a1"}, {"/big.bin", Pattern(3 * 1024 * 1024 + 7, 5)}});
  ASSERT_EQ(CodeOf(Mark<RequestMarkForEdit>(desk_, {Uid("/a.txt"), Uid("/big.bin")})),
            ResultCode::Ok);
  const WorkspaceCL cl = *ChangeListOf(desk_, "/a.txt");
  Write(desk_, "/a.txt", "a2 from alice");
  const std::string big = Pattern(2 * 1024 * 1024 + 3, 9);
  Write(desk_, "/big.bin", big);
  Write(desk_, "/n/new.txt", "new from alice");
  ASSERT_EQ(CodeOf(Mark<RequestMarkForAdd>(desk_, {}, cl)), ResultCode::Ok);

  auto stashed = Stash(desk_, *desk_.GetWorkspaceCL(cl.Id), /*local=*/false, std::nullopt, false,
                       {UserId(kViewer)});
  ASSERT_EQ(CodeOf(stashed), ResultCode::Ok) << ResultCodeToString(CodeOf(stashed));
  EXPECT_FALSE(stashed->NewStashChangeList->IsLocal);
  EXPECT_NE(stashed->NewStashChangeList->Id, 0u);
  // The server files the stash under a GUID of its own; the cache shows it.
  std::vector<StashChangeList> cached = desk_.GetAllLocalStashes();
  ASSERT_EQ(cached.size(), 1u);
  const StashChangeList remote = cached.front();
  EXPECT_FALSE(remote.IsLocal);
  EXPECT_EQ(remote.StashOperations->size(), 3u);
  EXPECT_TRUE(fs::exists(StashRoot(kSubmitUser) / "RemoteStashChangeLists.json"));

  // Stashed again under the server's GUID, it keeps the first as a revision there too.
  auto again =
      Stash(desk_, *desk_.GetWorkspaceCL(cl.Id), false, remote.GUID, false, {UserId(kViewer)});
  ASSERT_EQ(CodeOf(again), ResultCode::Ok);
  cached = desk_.GetAllLocalStashes();
  ASSERT_EQ(cached.size(), 1u);
  ASSERT_EQ(cached.front().NumRevisions(), 2);
  EXPECT_EQ(cached.front().PreviousRevisions->front().GUID, remote.GUID);
  const StashChangeList head = cached.front();

  // Bob syncs the branch, sees the stash he may view, and takes it into a new changelist.
  SubmitWorkspace laptop;
  ASSERT_TRUE(StartOther(laptop, "laptop", kViewer, kViewerPassword, FileServer()));
  ASSERT_EQ(CodeOf(Refresh(laptop)), ResultCode::Ok);
  ASSERT_EQ(CodeOf(SyncAll(laptop)), ResultCode::Ok);
  ASSERT_EQ(Read(laptop, "/a.txt"), "a1");
  ASSERT_EQ(UpdateRemote(laptop), ResultCode::Ok);
  const std::optional<StashChangeList> seen = laptop.GetStashItemByGuid(*head.GUID);
  ASSERT_TRUE(seen);
  auto retrieved = Retrieve(laptop, *seen);
  ASSERT_EQ(CodeOf(retrieved), ResultCode::Ok) << ResultCodeToString(CodeOf(retrieved));
  EXPECT_EQ(Read(laptop, "/a.txt"), "a2 from alice");
  EXPECT_EQ(Read(laptop, "/big.bin"), big);
  EXPECT_EQ(Read(laptop, "/n/new.txt"), "new from alice");
  const std::map<std::string, std::string> expected = {
      {"/a.txt", "edit"}, {"/big.bin", "edit"}, {"/n/new.txt", "add"}};
  EXPECT_EQ(LocalOps(laptop), expected);
  const std::optional<WorkspaceCL> made = ChangeListOf(laptop, "/a.txt");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Description, "stashed work\n#Stash " + *head.Name());
  EXPECT_FALSE(fs::exists(StashRoot(kViewer) / "remote" / *head.GUID));

  // Alice deletes it; the viewer's next refresh forgets it.
  auto erase = std::make_shared<RequestDeleteStash>();
  erase->StashGUID = head.GUID;
  ASSERT_EQ(CodeOf(desk_.Run(erase)), ResultCode::Ok);
  EXPECT_TRUE(desk_.GetAllLocalStashes().empty());
  ASSERT_EQ(UpdateRemote(laptop), ResultCode::Ok);
  EXPECT_TRUE(laptop.GetAllLocalStashes().empty());
}

TEST_F(WorkspaceStashesTest, ALocalStashMadeByAnotherWorkspaceOfTheUserShowsUp) {
  SubmitWorkspace laptop;
  ASSERT_TRUE(StartOther(laptop, "laptop", kSubmitUser, kSubmitPassword, FileServer()));
  const WorkspaceCL cl = OpenWork();
  auto stashed = Stash(desk_, cl, true);
  ASSERT_EQ(CodeOf(stashed), ResultCode::Ok);
  const std::string guid = *stashed->NewStashChangeList->GUID;
  EXPECT_TRUE(WaitFor([&] { return laptop.GetStashItemByGuid(guid).has_value(); },
                      std::chrono::seconds(20)));
}

}  // namespace
}  // namespace vscm::testing
