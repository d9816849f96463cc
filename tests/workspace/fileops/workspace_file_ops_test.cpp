// The workspace's copy of the pending file operations against a fake server answer: the flags
// each kind sets for the local workspace and for anyone else, the same id delivered twice, an
// edit removed while a lock remains, files dropped with their emptied folders, an unchanged
// time stamp asking nothing, faulted links, unreadable answers, and the state of a file once
// its operation was submitted.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "contracts/refresh_cache.h"
#include "foundation/crypto/uid.h"
#include "foundation/json/json_text.h"
#include "foundation/text/text.h"
#include "tests/support/temp_dir_test_util.h"
#include "tests/workspace/engine/workspace_test_util.h"
#include "tests/workspace/workspace_fixture_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using testing_util::TempDir;
using testing_util::WriteFile;
using Flag = WorkspaceFileFlag;

// One branch as the fake server holds it.
struct FakeBranch {
  uint64_t time_stamp = 100;
  std::map<uint64_t, FileOperation> ops;
  bool answers = true;  // false: the change query gets no answer
  ResultCode fetch_code = ResultCode::Ok;
  bool resend_known = false;            // also sends the operations the request listed as known
  std::vector<std::string> extra_json;  // sent after the operations
};

// A workspace whose server is a FakeBranch per repository. The test changes the branches only
// while the worker is idle.
class FileOpsWorkspace : public ScriptedWorkspace {
 public:
  ~FileOpsWorkspace() override { Shutdown(); }

  std::map<std::string, FakeBranch> branches;
  std::atomic<int> queries{0};
  std::atomic<int> fetches{0};

 protected:
  std::shared_ptr<QueryFileOpsChangedResult> FetchFileOpsChanged(const RepositoryLink& link,
                                                                 uint64_t) override {
    ++queries;
    const FakeBranch& branch = branches.at(link.Repository());
    if (!branch.answers) return nullptr;
    return std::make_shared<QueryFileOpsChangedResult>(ResultCode::Ok, branch.time_stamp);
  }
  std::shared_ptr<RequestFileOpsResult> FetchFileOps(const RepositoryLink& link,
                                                     std::vector<uint64_t> known) override {
    ++fetches;
    const FakeBranch& branch = branches.at(link.Repository());
    auto answer = std::make_shared<RequestFileOpsResult>(branch.fetch_code);
    if (branch.fetch_code != ResultCode::Ok) return answer;
    const std::set<uint64_t> held(known.begin(), known.end());
    for (const auto& [sid, op] : branch.ops) {
      answer->FileOpIDs->push_back(sid);
      if (branch.resend_known || !held.contains(sid)) {
        answer->JsonFileOps->push_back(*Utils::SerializeObjectToJsonString(op));
      }
    }
    for (const std::string& json : branch.extra_json) answer->JsonFileOps->push_back(json);
    return answer;
  }
};

const uint64_t kGameLink = RepositoryLink::ComputeUID("Game", "main", "");

FileOperation Op(uint64_t sid, std::string kind, std::string file, std::string user = kFixtureUser,
                 std::string workspace = kFixtureWorkspace) {
  FileOperation op("Game", "main", kGameLink, std::move(workspace), file, Utils::GenerateUID(file),
                   std::move(kind), 1);
  op.SID = sid;
  op.U = std::move(user);
  return op;
}

ChangeList::MoveInformation Move(const std::string& file) {
  ChangeList::MoveInformation move;
  move.Branch = "main";
  move.File = file;
  move.UID = Utils::GenerateUID(file);
  return move;
}

FileOperation WithSource(FileOperation op, const std::string& from) {
  op.MS = Move(from);
  return op;
}

FileOperation WithDestination(FileOperation op, const std::string& to) {
  op.MD = Move(to);
  return op;
}

class WorkspaceFileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dir_ = UseFixtureDataDirectory(dir_);
    ASSERT_FALSE(data_dir_.empty());
    root_ = dir_ / "root";
    fs::create_directories(root_);
    params_.ReconcileOnFirstConnection = false;
  }
  void TearDown() override { Text::SetCurrentUICulture(std::nullopt); }

  // Game/main at the root and Art/main nested at "/art".
  void Start(FileOpsWorkspace& ws) {
    ws.branches["Game"];
    ws.branches["Art"];
    ws.login = [] { return VorlenResult(ResultCode::ConnectionRefused); };
    WorkspaceDesc desc = FixtureDescription(root_);
    RepositoryMap map("studio");
    for (auto [repository, path] : {std::pair{"Game", "/"}, std::pair{"Art", "/art"}}) {
      RepositoryMap::Entry entry;
      entry.Repository = repository;
      entry.Branch = "main";
      entry.WorkspacePath = path;
      map.Entries.push_back(entry);
    }
    desc.RepositoryMap = map;
    ASSERT_TRUE(ws.Initialize(desc, params_).ok());
    ASSERT_TRUE(WaitFor([&] { return ws.Initialized(); }));
  }
  std::shared_ptr<const VorlenResult> Run(Workspace& ws, std::shared_ptr<Request> request) {
    ws.AddRequest(request);
    EXPECT_TRUE(WaitFor([&] { return request->Completed(); }));
    return request->Result();
  }
  std::shared_ptr<const VorlenResult> Refresh(Workspace& ws) {
    return Run(ws, std::make_shared<RequestRefreshFileOperations>());
  }
  void OnWorker(FileOpsWorkspace& ws, std::function<void()> action) {
    auto request = ws.AddWorkerCall([action = std::move(action)](Workspace&) {
      action();
      return std::shared_ptr<const VorlenResult>();
    });
    EXPECT_TRUE(WaitFor([&] { return request->Completed(); }));
  }
  static const WorkspaceFile* File(Workspace& ws, const std::string& name) {
    return ws.Index().GetWorkspaceFileByWUID(Utils::GenerateUID(name));
  }
  static fs::path OpsJson(const RepositoryLink& link) {
    return fs::path(link.FileOpsFolder()) / "ops.json";
  }
  static std::optional<uint64_t> ChangeListOf(Workspace& ws, const std::string& name) {
    auto cl = ws.GetWorkspaceCLContainingFile(Utils::GenerateUID(name));
    return cl ? std::optional<uint64_t>(cl->Id) : std::nullopt;
  }
  static void ExpectFlags(const WorkspaceFile* file, const std::vector<Flag>& set,
                          const std::vector<Flag>& clear) {
    ASSERT_NE(file, nullptr);
    for (Flag flag : set) {
      EXPECT_TRUE(file->Has(flag)) << kWorkspaceFileFlags[static_cast<int>(flag)].name;
    }
    for (Flag flag : clear) {
      EXPECT_FALSE(file->Has(flag)) << kWorkspaceFileFlags[static_cast<int>(flag)].name;
    }
  }

  TempDir dir_;
  std::string data_dir_;
  fs::path root_;
  Workspace::InitializationParams params_;
};

enum class Disk { kNothing, kFile, kFolder };

TEST_F(WorkspaceFileOpsTest, EachKindSetsTheFlagsOfItsSide) {
  struct Case {
    const char* what;
    FileOperation op;
    Disk before;
    std::vector<Flag> set;
    std::vector<Flag> clear;
    std::optional<uint64_t> changelist;  // the workspace changelist holding the file afterwards
    bool on_disk_after;
  };
  const Case cases[] = {
      {"a local add of a missing file",
       Op(1, "add", "/src/missing.txt"),
       Disk::kNothing,
       {Flag::MarkedForAdd},
       {Flag::PresentOnWorkspace, Flag::MarkedForAddByOther, Flag::MarkedAsMoveDestination},
       0,
       false},
      {"a local delete removes the copy at once",
       Op(2, "delete", "/src/gone.txt"),
       Disk::kFile,
       {Flag::MarkedForDelete},
       {Flag::PresentOnWorkspace, Flag::MarkedForDeleteByOther, Flag::MarkedAsMoveSource},
       0,
       false},
      {"a local delete that fails leaves the copy present",
       Op(3, "delete", "/src/busy.txt"),
       Disk::kFolder,
       {Flag::MarkedForDelete, Flag::PresentOnWorkspace},
       {},
       0,
       true},
      {"another user's move: the source",
       WithDestination(Op(4, "delete", "/src/old.txt", "bob", "bob-pc"), "/src/new.txt"),
       Disk::kFile,
       {Flag::MarkedForDeleteByOther},
       {Flag::MarkedForDelete, Flag::MarkedAsMoveSource},
       std::nullopt,
       true},
      {"another user's move: the destination",
       WithSource(Op(5, "add", "/src/new.txt", "bob", "bob-pc"), "/src/old.txt"),
       Disk::kNothing,
       {Flag::MarkedForAddByOther},
       {Flag::MarkedForAdd, Flag::MarkedAsMoveDestination},
       std::nullopt,
       false},
      {"a local move: the source",
       WithDestination(Op(6, "delete", "/src/from.txt"), "/src/to.txt"),
       Disk::kFile,
       {Flag::MarkedForDelete, Flag::MarkedAsMoveSource},
       {Flag::PresentOnWorkspace},
       0,
       false},
      {"a local move: the destination",
       WithSource(Op(7, "add", "/src/to.txt"), "/src/from.txt"),
       Disk::kFile,
       {Flag::MarkedForAdd, Flag::MarkedAsMoveDestination, Flag::PresentOnWorkspace},
       {},
       0,
       true},
      {"the local user in another workspace counts as someone else",
       Op(8, "edit", "/src/laptop.txt", kFixtureUser, "alice-laptop"),
       Disk::kFile,
       {Flag::CheckedOutByOther},
       {Flag::CheckedOut, Flag::MarkedForRenameByOther},
       std::nullopt,
       true},
      {"a local rename",
       WithDestination(Op(9, "edit", "/src/ren.txt"), "/src/renamed.txt"),
       Disk::kFile,
       {Flag::CheckedOut, Flag::MarkedForRename},
       {Flag::CheckedOutByOther},
       0,
       true},
      {"a local lock",
       Op(10, "lock", "/src/locked.txt"),
       Disk::kFile,
       {Flag::Locked},
       {Flag::LockedByOther, Flag::CheckedOut},
       0,
       true},
      {"a kind the workspace does not know",
       Op(11, "frobnicate", "/src/odd.txt"),
       Disk::kFile,
       {},
       {Flag::MarkedForAdd, Flag::CheckedOut, Flag::MarkedForDelete, Flag::Locked},
       0,
       true},
  };
  FileOpsWorkspace ws;
  FakeBranch& game = ws.branches["Game"];
  for (const Case& c : cases) {
    game.ops[c.op.SID] = c.op;
    const fs::path disk = root_.string() + *c.op.F;
    if (c.before == Disk::kFile) WriteFile(disk, "content");
    if (c.before == Disk::kFolder) WriteFile(disk / "inside.txt", "in the way");
  }
  // Refused outright: a name that leaves the root (the file outside must survive a delete),
  // and a file that belongs to the nested link.
  WriteFile(dir_ / "escape.txt", "outside");
  game.ops[20] = Op(20, "delete", "/../escape.txt");
  game.ops[21] = Op(21, "edit", "/art/x.png");
  Start(ws);
  EXPECT_EQ(Refresh(ws), nullptr);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WorkspaceFile* file = File(ws, *c.op.F);
    ExpectFlags(file, c.set, c.clear);
    EXPECT_EQ(ChangeListOf(ws, *c.op.F), c.changelist);
    EXPECT_EQ(fs::exists(root_.string() + *c.op.F), c.on_disk_after);
    EXPECT_EQ(ws.GetAllFileOpsForWUID(Utils::GenerateUID(*c.op.F)).size(), 1u);
  }
  EXPECT_EQ(File(ws, "/src/ren.txt")->FileName(), "renamed.txt");
  EXPECT_TRUE(fs::exists(dir_ / "escape.txt"));
  EXPECT_EQ(File(ws, "/../escape.txt"), nullptr);
  EXPECT_EQ(File(ws, "/art/x.png"), nullptr);
  EXPECT_EQ(ws.FileOps().Count(), std::size(cases));
  EXPECT_NE(ws.FileOpsTimeStamp(), 0u);
  // The changelists were saved with the local files in the default changelist.
  const std::string saved =
      testing_util::ReadFile(FixtureMetadataFolder(data_dir_) / "workspacecls" / "cls.json");
  EXPECT_NE(saved.find(std::to_string(Utils::GenerateUID("/src/missing.txt"))), std::string::npos);
  // The reconcile's hint check hears of the local user's operations, any workspace's.
  EXPECT_TRUE(ws.AreThereFileOpsByLocalUserForWorkspaceFile(*File(ws, "/src/laptop.txt")));
  EXPECT_FALSE(ws.AreThereFileOpsByLocalUserForWorkspaceFile(*File(ws, "/src/locked.txt")));
  EXPECT_FALSE(ws.AreThereFileOpsByLocalUserForWorkspaceFile(*File(ws, "/src/old.txt")));
}

TEST_F(WorkspaceFileOpsTest, RefreshAppliesOnlyWhatChangedOnTheServer) {
  FileOpsWorkspace ws;
  FakeBranch& game = ws.branches["Game"];
  WriteFile(root_ / "src/both.txt", "x");
  WriteFile(root_ / "x/keep.txt", "x");
  game.ops[1] = Op(1, "edit", "/src/both.txt");
  game.ops[2] = Op(2, "lock", "/src/both.txt");
  game.ops[3] = Op(3, "add", "/a/b/c/only.txt", "bob", "bob-pc");
  game.ops[4] = Op(4, "add", "/x/y/only.txt", "bob", "bob-pc");
  game.ops[5] = Op(5, "edit", "/shared.txt", "bob", "bob-pc");
  game.ops[6] = Op(6, "edit", "/shared.txt", "carol", "carol-pc");
  game.ops[7] = Op(7, "lock", "/x/keep.txt", "carol", "carol-pc");
  // The same id twice in one answer.
  game.extra_json = {*Utils::SerializeObjectToJsonString(game.ops[1])};
  Start(ws);
  Refresh(ws);
  EXPECT_EQ(ws.FileOps().Count(), 7u);
  EXPECT_EQ(ws.GetAllFileOpsForWUID(Utils::GenerateUID("/src/both.txt")).size(), 2u);
  EXPECT_EQ(ChangeListOf(ws, "/src/both.txt"), 0u);
  EXPECT_EQ(ws.queries.load(), 2);  // one per link
  EXPECT_EQ(ws.fetches.load(), 2);

  // An unchanged time stamp asks for nothing.
  Refresh(ws);
  EXPECT_EQ(ws.queries.load(), 4);
  EXPECT_EQ(ws.fetches.load(), 2);

  // Delivered again, known or not: still recorded once.
  game.time_stamp = 101;
  game.resend_known = true;
  Refresh(ws);
  EXPECT_EQ(ws.fetches.load(), 3);
  EXPECT_EQ(ws.FileOps().Count(), 7u);
  EXPECT_EQ(ws.GetAllFileOpsForWUID(Utils::GenerateUID("/src/both.txt")).size(), 2u);
  auto cl = ws.GetWorkspaceCL(0);
  ASSERT_TRUE(cl.has_value());
  EXPECT_EQ(std::count(cl->FilesByWUID.begin(), cl->FilesByWUID.end(),
                       Utils::GenerateUID("/src/both.txt")),
            1);

  // The edit, both adds by bob and one of the two edits of the shared file go.
  game.ops.erase(1);
  game.ops.erase(3);
  game.ops.erase(4);
  game.ops.erase(5);
  game.time_stamp = 102;
  game.resend_known = false;
  game.extra_json.clear();
  Refresh(ws);
  // An edit removed while a lock remains: checked out no more, and out of its changelist.
  ExpectFlags(File(ws, "/src/both.txt"), {Flag::Locked}, {Flag::CheckedOut});
  EXPECT_EQ(ChangeListOf(ws, "/src/both.txt"), std::nullopt);
  // Carol still has the shared file open.
  ExpectFlags(File(ws, "/shared.txt"), {Flag::CheckedOutByOther}, {});
  // Added by another and reverted, on no disk: dropped, with every folder it left empty.
  EXPECT_EQ(File(ws, "/a/b/c/only.txt"), nullptr);
  for (const char* folder : {"/a/b/c", "/a/b", "/a", "/x/y"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(ws.Index().GetWorkspaceDirectoryByWUID(Utils::GenerateUID(folder)), nullptr);
  }
  const WorkspaceDirectory* x = ws.Index().GetWorkspaceDirectoryByWUID(Utils::GenerateUID("/x"));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->GetSubDirectories().size(), 0u);
  EXPECT_EQ(ws.Index().RootDirectory()->Counter(Flag::MarkedForAddByOther), 0);
  EXPECT_EQ(ws.FileOps().Count(), 3u);
}

TEST_F(WorkspaceFileOpsTest, AReconcileDropsFilesThatExistNowhere) {
  FileOpsWorkspace ws;
  ws.branches["Game"].ops[1] = Op(1, "add", "/kept/planned.txt");  // missing, but opened
  WriteFile(root_ / "tmp/scratch/new.txt", "x");
  Start(ws);
  Refresh(ws);
  auto reconcile_file = [&](const std::string& name) {
    auto single = std::make_shared<RequestReconcileFile>();
    single->WorkspaceFileName = name;
    Run(ws, single);
  };
  // A name that exists nowhere leaves no entry behind.
  reconcile_file("/nowhere/ghost.txt");
  EXPECT_EQ(File(ws, "/nowhere/ghost.txt"), nullptr);
  EXPECT_EQ(ws.Index().GetWorkspaceDirectoryByWUID(Utils::GenerateUID("/nowhere")), nullptr);

  auto walk = std::make_shared<RequestReconcileDirectory>();
  walk->Path = root_.string();
  walk->Recursive = true;
  walk->QueueSubdirectories = false;
  Run(ws, walk);
  ASSERT_NE(File(ws, "/tmp/scratch/new.txt"), nullptr);
  EXPECT_TRUE(File(ws, "/tmp/scratch/new.txt")->Has(Flag::HintExtra));
  // Deleted from disk while never on the depot: gone from the model with its folders; the
  // file opened for add stays although it is on no disk.
  fs::remove_all(root_ / "tmp");
  reconcile_file("/tmp/scratch/new.txt");
  reconcile_file("/kept/planned.txt");
  EXPECT_EQ(File(ws, "/tmp/scratch/new.txt"), nullptr);
  EXPECT_EQ(ws.Index().GetWorkspaceDirectoryByWUID(Utils::GenerateUID("/tmp")), nullptr);
  ExpectFlags(File(ws, "/kept/planned.txt"), {Flag::MarkedForAdd}, {Flag::PresentOnWorkspace});
}

TEST_F(WorkspaceFileOpsTest, ALinkWithoutAnAnswerIsFaultedAndLosesItsOperations) {
  struct Case {
    const char* what;
    bool answers;
    ResultCode fetch_code;
  };
  for (const Case& c :
       {Case{"no answer to the change query", false, ResultCode::Ok},
        Case{"a branch the server no longer knows", true, ResultCode::InvalidBranch}}) {
    SCOPED_TRACE(c.what);
    FileOpsWorkspace ws;
    ws.branches["Game"].ops[1] = Op(1, "add", "/src/new.txt");
    WriteFile(root_ / "src/new.txt", "x");
    Start(ws);
    Refresh(ws);
    ASSERT_TRUE(File(ws, "/src/new.txt")->Has(Flag::MarkedForAdd));

    ws.branches["Game"].answers = c.answers;
    ws.branches["Game"].fetch_code = c.fetch_code;
    ws.branches["Game"].time_stamp = 200;
    Refresh(ws);
    const RepositoryLink* game = ws.Links().Links().front();
    EXPECT_TRUE(game->Faulted());
    EXPECT_TRUE(ws.Links().Links().back()->Faulted());  // the nested link with it
    EXPECT_EQ(ws.FileOps().Count(), 0u);
    ExpectFlags(File(ws, "/src/new.txt"), {Flag::RepoLinkFaulted}, {Flag::MarkedForAdd});
    // Still pending on the server: the grouping and the stored copy stay for the next load.
    EXPECT_EQ(ChangeListOf(ws, "/src/new.txt"), 0u);
    EXPECT_NE(testing_util::ReadFile(OpsJson(*game)).find("/src/new.txt"), std::string::npos);
    // A faulted link is asked nothing more.
    const int queries = ws.queries.load();
    Refresh(ws);
    EXPECT_EQ(ws.queries.load(), queries);
    ws.Shutdown();
    fs::remove_all(root_ / "src");
  }
}

TEST_F(WorkspaceFileOpsTest, TheStoredCopyServesALoadWithoutTheServer) {
  fs::path ops_json;
  {
    FileOpsWorkspace ws;
    ws.branches["Game"].ops[1] = Op(1, "add", "/src/planned.txt");
    ws.branches["Game"].ops[2] = Op(2, "edit", "/src/shared.txt", "bob", "bob-pc");
    Start(ws);
    Refresh(ws);
    ops_json = OpsJson(*ws.Links().Links().front());
  }
  ASSERT_TRUE(fs::exists(ops_json));
  const std::string stored = testing_util::ReadFile(ops_json);

  // Nothing asked of the server: the flags and the grouping come from the stored copy.
  {
    FileOpsWorkspace ws;
    Start(ws);
    EXPECT_EQ(ws.queries.load(), 0);
    ExpectFlags(File(ws, "/src/planned.txt"), {Flag::MarkedForAdd}, {});
    ExpectFlags(File(ws, "/src/shared.txt"), {Flag::CheckedOutByOther}, {});
    EXPECT_EQ(ChangeListOf(ws, "/src/planned.txt"), 0u);
    // Every copy is known, so the fixture's entries without an operation are stale.
    Run(ws, std::make_shared<RequestEditWorkspaceCL>());
    EXPECT_EQ(ws.GetWorkspaceCL(1042)->FilesByWUID, std::vector<uint64_t>{});
    EXPECT_EQ(testing_util::ReadFile(ops_json), stored);  // unchanged, not rewritten
  }

  // Without a stored copy nothing is known yet, and a save keeps every entry.
  WriteFixtureMetadata(data_dir_);
  fs::remove(ops_json);
  {
    FileOpsWorkspace ws;
    Start(ws);
    Run(ws, std::make_shared<RequestEditWorkspaceCL>());
    EXPECT_EQ(ws.GetWorkspaceCL(1042)->FilesByWUID, (std::vector<uint64_t>{11, 12}));
  }
}

TEST_F(WorkspaceFileOpsTest, AnUnreadableOperationFailsTheRefreshAndIsAskedForAgain) {
  FileOpsWorkspace ws;
  ws.branches["Game"].extra_json = {"{\"SID\": \"not a number\""};
  ws.branches["Game"].ops[1] = Op(1, "lock", "/a.txt");
  Start(ws);
  auto failed = Refresh(ws);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->Code, ResultCode::Failed);
  EXPECT_FALSE(ws.Links().Links().front()->Faulted());
  const int fetches = ws.fetches.load();

  // The time stamp was not kept, so the same server state is fetched again.
  ws.branches["Game"].extra_json.clear();
  EXPECT_EQ(Refresh(ws), nullptr);
  EXPECT_EQ(ws.fetches.load(), fetches + 1);
  EXPECT_EQ(ws.FileOps().Count(), 1u);
}

TEST_F(WorkspaceFileOpsTest, ASubmittedOperationLeavesTheFileAtItsNewState) {
  struct Case {
    const char* kind;
    std::vector<Flag> set;
    std::vector<Flag> clear;
    bool write_time_recorded;
  };
  const Case cases[] = {
      {"add",
       {Flag::PresentOnDepot},
       {Flag::MarkedForAdd, Flag::NewRevisionAvailable, Flag::DeletedAtHead, Flag::Modified},
       true},
      // The edited copy's write time is recorded with its new revision, by the refresh that
      // takes it in.
      {"edit",
       {Flag::PresentOnDepot},
       {Flag::CheckedOut, Flag::NewRevisionAvailable, Flag::DeletedAtHead, Flag::Modified},
       false},
      {"delete",
       {Flag::PresentOnDepot, Flag::DeletedAtHead},
       {Flag::MarkedForDelete, Flag::CheckedOut, Flag::NewRevisionAvailable},
       false},
  };
  // A watched write would queue a reconcile that may record the time after the submission.
  params_.WatchFiles = false;
  FileOpsWorkspace ws;
  Start(ws);
  RepositoryLink* game = ws.Links().Links().front();
  uint64_t sid = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string name = std::string("/done/") + c.kind + ".txt";
    const uint64_t wuid = Utils::GenerateUID(name);
    WriteFile(root_.string() + name, "submitted");
    const FileOperation op = Op(sid++, c.kind, name);
    OnWorker(ws, [&] {
      ASSERT_TRUE(ws.AddFileOp(game, op, 1042));
      ws.Revisions().AddFileNotAtLatest(wuid);
      ws.Index().GetWorkspaceFileByWUID(wuid)->SetNewRevisionAvailable(true);
      ws.OnSuccessfullySubmittedFileOperation(*game, op.SID);
    });
    ExpectFlags(File(ws, name), c.set, c.clear);
    EXPECT_EQ(ws.GetFileOpById(op.SID), nullptr);
    EXPECT_EQ(ChangeListOf(ws, name), std::nullopt);
    // Listed as behind its head until a refresh takes the new revision in.
    EXPECT_TRUE(ws.Revisions().GetFilesNotAtLatest().contains(wuid));
    const std::optional<int64_t> lwt = LastWriteTimeTicks(root_.string() + name);
    EXPECT_EQ(ws.Revisions().GetLastAccessTime(wuid), c.write_time_recorded ? lwt.value_or(-1) : 0);
  }
}

TEST_F(WorkspaceFileOpsTest, ALocalOperationJoinsTheTargetChangeListOnlyWhenInNone) {
  FileOpsWorkspace ws;
  Start(ws);
  RepositoryLink* game = ws.Links().Links().front();
  WriteFile(root_ / "src/a.txt", "a");
  OnWorker(ws, [&] {
    EXPECT_TRUE(ws.AddFileOp(game, Op(1, "edit", "/src/a.txt"), 1042));
    EXPECT_TRUE(ws.AddFileOp(game, Op(2, "lock", "/src/a.txt"), 0));
    // Another link's operation is not this link's own.
    FileOperation elsewhere = Op(3, "add", "/src/b.txt");
    elsewhere.RL = 77;
    EXPECT_FALSE(ws.AddFileOp(game, elsewhere, 0));
    EXPECT_FALSE(ws.AddFileOp(nullptr, Op(4, "add", "/src/c.txt"), 0));
  });
  EXPECT_EQ(ChangeListOf(ws, "/src/a.txt"), 1042u);
  EXPECT_EQ(ChangeListOf(ws, "/src/b.txt"), std::nullopt);
  ASSERT_NE(ws.GetFileOpFromLocalUserForWUID(Utils::GenerateUID("/src/a.txt"), "lock"), nullptr);
  EXPECT_EQ(ws.GetFileOpFromLocalUserForWUID(Utils::GenerateUID("/src/a.txt"), "add"), nullptr);
  EXPECT_EQ(ws.GetAllLocalFileOpsForWUID(Utils::GenerateUID("/src/a.txt")).size(), 2u);
  EXPECT_TRUE(ws.GetAllLocalFileOpsForWUID(Utils::GenerateUID("/src/b.txt")).empty());
}

}  // namespace
}  // namespace vscm::testing
