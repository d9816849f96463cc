// Stash retrieval's decisions and its bad peers: the operation declared for each stashed one
// by the file's state now, the check for local work, stashes whose names would leave the
// workspace, and a file server that drops the connection in the middle of the download, which
// leaves the viewer's own work as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/workspace/stashes/stash_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using Flag = WorkspaceFileFlag;

class StashRetrievalTest : public StashFixture {
 protected:
  // The one name serves as both repository and workspace file, and both UIDs are made from it, so
  // a test that needs them to differ changes the field afterwards.
  StashChangeList::Operation StashedOp(const std::string& name, const std::string& kind,
                                       uint32_t revision) {
    StashChangeList::Operation op;
    op.Repository = "Proj";
    op.Branch = "main";
    op.File = name;
    op.RUID = Uid(name);
    op.WorkspaceFile = name;
    op.WUID = Uid(name);
    op.RepositoryLinkUID = desk_.LinkUID();
    op.Op = kind;
    op.R = revision;
    return op;
  }
  // A stash of the given operations as a server would list it.
  StashChangeList RemoteStash(std::vector<StashChangeList::Operation> ops) {
    StashChangeList stash;
    stash.Id = 77;
    stash.GUID = Guid::NewGuid().ToString();
    stash.User = kSubmitUser;
    stash.StashOperations = std::move(ops);
    return stash;
  }
};

TEST_F(StashRetrievalTest, EachStashedOperationIsDeclaredByTheFilesStateNow) {
  // After this setup "/on.txt" stands at revision 1, while "/gone.txt" was added as revision 1 and
  // deleted as revision 2.
  SubmitTree(desk_, {{"/on.txt", "1"}, {"/gone.txt", "1"}});
  ASSERT_EQ(CodeOf(Mark<RequestMarkForDelete>(desk_, {Uid("/gone.txt")}, desk_.GetWorkspaceCL(0))),
            ResultCode::Ok);
  ASSERT_EQ(CodeOf(desk_.SubmitFiles({Uid("/gone.txt")})), ResultCode::Ok);
  ASSERT_EQ(CodeOf(Refresh(desk_)), ResultCode::Ok);

  // The field r is the revision recorded in the stash, declared_r the one expected in the
  // operation made from it.
  struct Case {
    const char* what;
    const char* file;
    const char* op;
    uint32_t r;
    const char* declared;  // "" for none
    uint32_t declared_r;
    bool read_only = false;
  };
  // The limit is the revision after the head. For "/on.txt" that is 2, so a stashed 9 comes down
  // to 2 and a stashed 1 stays. For "/gone.txt" it is 3, and a file the depot lacks starts at 1
  // whatever the stash recorded.
  const Case cases[] = {
      {"an add of a file the depot lacks", "/new.txt", "add", 4, "add", 1},
      {"an add of a file on the depot is an edit", "/on.txt", "add", 0, "edit", 2},
      {"an edit of a file the depot lacks is an add", "/new.txt", "edit", 3, "add", 1},
      {"an edit at or below the next revision keeps it", "/on.txt", "edit", 1, "edit", 1},
      {"an edit beyond the next revision is brought back to it", "/on.txt", "edit", 9, "edit", 2},
      {"an edit after a delete at head is an add", "/gone.txt", "edit", 1, "add", 3},
      {"a delete of a file on the depot", "/on.txt", "delete", 1, "delete", 1},
      {"a delete of a file gone from the depot gives nothing", "/gone.txt", "delete", 1, "", 0},
      {"a move gives nothing", "/on.txt", "move", 1, "", 0},
      {"read-only access gives nothing", "/on.txt", "edit", 1, "", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<FileOperation> declared;
    // The lambda fills declared by reference, so the checks below rely on OnWorker returning only
    // after the lambda has run.
    desk_.OnWorker([&](Request&) {
      WorkspaceFile* file = desk_.Index().GetWorkspaceFileByWUID(Uid(c.file));
      // The file object is shared by all the cases, so the access level is remembered here and put
      // back after the call; otherwise a later case on the same file would find it read-only.
      const int32_t level = file ? file->AccessLevel() : 0;
      if (file && c.read_only) file->SetAccessLevel(static_cast<int32_t>(AccessLevel::Read));
      declared = desk_.ProduceFileOperationFromStashItemOp(StashChangeList(),
                                                           StashedOp(c.file, c.op, c.r));
      if (file && c.read_only) file->SetAccessLevel(level);
    });
    if (*c.declared == '\0') {
      EXPECT_FALSE(declared) << declared->Op.value_or("");
      continue;
    }
    ASSERT_TRUE(declared);
    EXPECT_EQ(declared->Op, c.declared);
    EXPECT_EQ(declared->R, c.declared_r);
    // The stash passed in is default-constructed and the stashed operation carries no user, so
    // user and workspace must come from the workspace that retrieves.
    EXPECT_EQ(declared->U, kSubmitUser);
    EXPECT_EQ(declared->W, "desk");
    EXPECT_EQ(declared->RUID, Uid(c.file));
  }
  // A file the stash alone named leaves the model again when nothing is declared for it.
  desk_.OnWorker([&](Request&) {
    (void)desk_.ProduceFileOperationFromStashItemOp(StashChangeList(),
                                                    StashedOp("/only.txt", "delete", 1));
  });
  EXPECT_EQ(desk_.File("/only.txt"), nullptr);
}

TEST_F(StashRetrievalTest, LocalWorkOnTheStashedFilesIsFoundBeforeItIsLost) {
  SubmitTree(desk_, {{"/a.txt", "1"}, {"/b.txt", "1"}});
  // "/c.txt" exists neither on the depot nor on disk, so its add puts no local work at risk.
  const StashChangeList stash =
      RemoteStash({StashedOp("/a.txt", "edit", 1), StashedOp("/b.txt", "edit", 1),
                   StashedOp("/c.txt", "add", 1)});
  std::vector<uint64_t> at_risk;
  EXPECT_TRUE(desk_.CanSafelyRetrieveStashWithoutLosingWork(stash, at_risk));
  EXPECT_TRUE(at_risk.empty());
  // The mark alone counts as local work: the content of b.txt is never changed.
  ASSERT_EQ(CodeOf(Mark<RequestMarkForEdit>(desk_, {Uid("/b.txt")})), ResultCode::Ok);
  EXPECT_FALSE(desk_.CanSafelyRetrieveStashWithoutLosingWork(stash, at_risk));
  EXPECT_EQ(at_risk, std::vector<uint64_t>{Uid("/b.txt")});
}

TEST_F(StashRetrievalTest, AStashWhoseNamesWouldLeaveTheWorkspaceChangesNothing) {
  SubmitTree(desk_, {{"/a.txt", "1"}});
  ASSERT_EQ(CodeOf(Mark<RequestMarkForEdit>(desk_, {Uid("/a.txt")}, desk_.GetWorkspaceCL(0))),
            ResultCode::Ok);
  Write(desk_, "/a.txt", "my own work");
  const std::map<std::string, std::string> mine = LocalOps(desk_);
  struct Case {
    const char* what;
    std::string name;
    std::string guid;  // empty: a fresh GUID
  };
  const Case cases[] = {
      {"a name that climbs out", "../../x", ""},
      {"a name that climbs out below the root", "/d/../../x", ""},
      {"an absolute name", "//tmp/x", ""},
      {"a revision GUID that is a path", "/x", ".."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StashChangeList stash =
        RemoteStash({StashedOp("/a.txt", "edit", 1), StashedOp("/x", "add", 1)});
    // Only the second operation gets the bad name. The first is a valid edit of the very file that
    // holds local work, so the refusal has to come before any operation is applied.
    stash.StashOperations->back().WorkspaceFile = c.name;
    if (!c.guid.empty()) stash.GUID = c.guid;
    // Local and remote stashes must be refused alike.
    for (bool local : {false, true}) {
      stash.IsLocal = local;
      EXPECT_EQ(CodeOf(Retrieve(desk_, stash)), ResultCode::InvalidParameters);
    }
    EXPECT_EQ(Read(desk_, "/a.txt"), "my own work");
    EXPECT_EQ(LocalOps(desk_), mine);
    // The workspace root lies directly below dir_, so "/d/../../x", followed literally, would end
    // up exactly here.
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    EXPECT_FALSE(fs::exists(StashRoot(kSubmitUser) / "remote"));
  }
}

TEST_F(StashRetrievalTest, AFileServerThatDropsTheDownloadLeavesTheViewersWorkAsItWas) {
  SubmitTree(desk_, {{"/a.txt", "1"}});
  ASSERT_EQ(CodeOf(Mark<RequestMarkForEdit>(desk_, {Uid("/a.txt")})), ResultCode::Ok);
  // Large enough that the download can be cut while content is still on its way.
  Write(desk_, "/a.txt", Pattern(4 * 1024 * 1024, 3));
  // A remote stash that lists the second user as a viewer, which is how the laptop comes to see
  // it.
  auto stashed = Stash(desk_, *ChangeListOf(desk_, "/a.txt"), /*local=*/false, std::nullopt, false,
                       {UserId(kViewer)});
  ASSERT_EQ(CodeOf(stashed), ResultCode::Ok);

  // Stands only between the laptop and the file server; desk_ connects directly. No limit is set
  // yet, so the laptop's first sync passes through whole.
  ByteProxy proxy(server_.FileServerPort());
  SubmitWorkspace laptop;
  ASSERT_TRUE(StartOther(laptop, "laptop", kViewer, kViewerPassword, proxy.endpoint()));
  ASSERT_EQ(CodeOf(Refresh(laptop)), ResultCode::Ok);
  ASSERT_EQ(CodeOf(SyncAll(laptop)), ResultCode::Ok);
  ASSERT_EQ(CodeOf(Mark<RequestMarkForEdit>(laptop, {Uid("/a.txt")})), ResultCode::Ok);
  Write(laptop, "/a.txt", "bobby's own work");
  const std::map<std::string, std::string> mine = LocalOps(laptop);
  // Retrieving without a bound changelist makes a new one, so the count shows whether a failed
  // attempt leaves it behind.
  const size_t changelists = laptop.GetAllWorkspaceCLs().size();
  ASSERT_EQ(UpdateRemote(laptop), ResultCode::Ok);
  // The laptop has stashed nothing itself, so this one entry is the remote stash brought in by
  // UpdateRemote, despite the name of the getter.
  ASSERT_EQ(laptop.GetAllLocalStashes().size(), 1u);

  // 512 KiB is an eighth of the 4 MiB stashed. Set only now, so that the sync and the refresh of
  // the stash list are not cut.
  proxy.cut_after_from_target = 512 * 1024;
  auto retrieved = Retrieve(laptop, laptop.GetAllLocalStashes().front());
  EXPECT_NE(CodeOf(retrieved), ResultCode::Ok);
  // Any failure code is accepted above, so this confirms that the dropped connection really took
  // place and the retrieval did not fail earlier for another reason.
  EXPECT_GE(proxy.cut.load(), 1);
  EXPECT_EQ(Read(laptop, "/a.txt"), "bobby's own work");
  EXPECT_EQ(LocalOps(laptop), mine);
  EXPECT_EQ(laptop.GetAllWorkspaceCLs().size(), changelists);
  // The partly downloaded content must not stay in the stash folder, where it could pass for a
  // complete copy.
  EXPECT_FALSE(
      fs::exists(StashRoot(kViewer) / "remote" / *laptop.GetAllLocalStashes().front().GUID));
}

}  // namespace
}  // namespace vscm::testing
