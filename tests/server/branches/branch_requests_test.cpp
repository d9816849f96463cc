// Branch requests through the real client against a real server on loopback: recording file
// operations all or nothing, locks, rights on one file, UIDs that disagree with their paths,
// branch names that cannot be folders, and pending operations across a restart.
#include <gtest/gtest.h>

#include "foundation/files/file_persistence.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/records/repository_records.h"
#include "protocol/records/upload_records.h"
#include "tests/server/branches/branch_test_util.h"
#include "tests/server/intake_test_util.h"

namespace vscm {
namespace {
using testing_util::Ask;
using testing_util::CLOp;
using testing_util::ErrorCodes;
using testing_util::Hash;
using testing_util::MakeCL;
using testing_util::MoveOps;
using testing_util::PendingOp;
using testing_util::StartedServer;
using testing_util::TempDir;

// SetUp writes users, rules, a repository description and one changelist to a temporary folder,
// and only then starts a server on it, so the server finds everything on disk as after a restart.
// Tests then act through logged-in clients and check the answers, the pending operations another
// user sees, or the stored ops file.
class BranchRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Client() builds each password as the user name plus "-secret", so a user added here has to
    // follow that pattern.
    testing_util::SeedServer(dir_.path(), {{"alice", "alice-secret", "Staff"},
                                           {"bob.b", "bob.b-secret", "Staff"},
                                           {"carol", "carol-secret", "Guests"}});
    // "Staff" write on "Proj", "Guests" read and write on /src/a.txt only; "main" holds
    // /src/a.txt, /src/b.txt, /src/c.txt and /src/d.txt.
    ServerState state;
    const ServerPaths paths =
        ServerPaths::ForBase(*ServerPaths::BasePathFor(dir_.path().string(), "VORLEN"));
    ASSERT_TRUE(state.Open(paths, "VORLEN").ok());
    RepositoryRules repo;
    repo.Name = "Proj";
    repo.AccessPerGroup.insert_or_assign(Hash("Staff"), AccessLevel::Write);
    BranchRules main;
    main.Name = "main";
    // Guests may read the whole branch, and the file rule below raises that to write for a single
    // file. Rules for files are keyed by the UID of the path, those for branches and repositories
    // by the hash of the name.
    main.AccessPerGroup.insert_or_assign(Hash("Guests"), AccessLevel::Read);
    FileRules one;
    one.AccessPerGroup.insert_or_assign(Hash("Guests"), AccessLevel::Write);
    main.Files.insert_or_assign(Utils::GenerateUID("/src/a.txt"), one);
    repo.Branches.insert_or_assign(Hash("main"), main);
    state.store().rules().Repositories.insert_or_assign(Hash("Proj"), repo);
    // The edits above change only this local store. The server started at the end of SetUp has its
    // own state and learns of the rules through the saved file.
    ASSERT_TRUE(state.store().SaveRules());
    ASSERT_TRUE(testing_util::SaveRepositoryDescription(paths, "Proj"));
    // Only the changelist's own file is written, without a digest, so the branch has to rebuild
    // the digest when it loads.
    auto cl = MakeCL(1001, {CLOp("add", "/src/a.txt"), CLOp("add", "/src/b.txt"),
                            CLOp("add", "/src/c.txt"), CLOp("add", "/src/d.txt")});
    const std::string file = paths.Repositories + "Proj/Branches/main/" + ChangeListFilePath(1001);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    ASSERT_TRUE(Utils::SerializeAndSaveToFile(*cl, file, nullptr, true).ok());
    ops_file_ = paths.Repositories + "Proj/Branches/main/FileOps/ops.json";
    Start();
  }
  void Start() {
    // The old server is destroyed before the new one is built, so two servers never work on the
    // same folder when a test calls Start() again.
    server_.reset();
    server_ = std::make_unique<StartedServer>(testing_util::TestServerParams(dir_.path()));
    ASSERT_EQ(server_->Outcome, VorlenServerStatus::Running);
  }
  VorlenServer& server() { return *server_->Server; }

  std::unique_ptr<VorlenClient> Client(const std::string& user) {
    ResultCode code = ResultCode::Failed;
    auto client = testing_util::LogInClient(server(), user, user + "-secret", &code);
    // A non-fatal check, because the ASSERT macros of GoogleTest need a function that returns
    // void.
    EXPECT_EQ(code, ResultCode::Ok) << user;
    return client;
  }
  // All operations travel in one list and so form one request, which is the unit that is accepted
  // or refused as a whole.
  static std::shared_ptr<FileOpResult> Do(VorlenClient& c, std::vector<FileOperation> ops,
                                          const std::string& branch = "main") {
    FileOperationList list;
    list.FileOps = std::move(ops);
    return c.FileOp("Proj", branch, list);
  }
  static size_t Pending(VorlenClient& c, const std::string& branch = "main") {
    // With an empty id list the answer names all pending operations of the branch, whoever made
    // them: bob counts those of alice.
    auto r = c.RequestFileOps("Proj", branch, std::vector<uint64_t>());
    EXPECT_TRUE(r && r->IsOk());
    // Zero stands for a failed request as well as for no operations; the check above tells the two
    // apart.
    return r && r->FileOpIDs ? r->FileOpIDs->size() : 0;
  }

  // Members are destroyed in reverse order, so the server goes before the folder it works in.
  TempDir dir_;
  std::unique_ptr<StartedServer> server_;
  std::string ops_file_;
};

TEST_F(BranchRequestsTest, FileOperationsAreRecordedAllOrNothing) {
  auto alice = Client("alice");
  auto bob = Client("bob.b");
  std::vector<FileOperation> ops = {
      PendingOp("add", "/src/new.txt"), PendingOp("edit", "/src/a.txt"),
      PendingOp("delete", "/src/b.txt"), PendingOp("lock", "/src/c.txt")};
  // A move consists of two operations, one for each path, which brings the four above to the six
  // expected below.
  for (FileOperation& half : MoveOps("/src/d.txt", "/src/e.txt")) ops.push_back(half);
  auto done = Do(*alice, ops);
  ASSERT_EQ(done->Code, ResultCode::Ok);
  ASSERT_EQ(done->FileOpsToAdd->size(), 6u);
  for (const FileOperation& op : *done->FileOpsToAdd) EXPECT_EQ(op.U, "alice");
  EXPECT_EQ(Pending(*bob), 6u);

  // A lock held by another user, or by the same user in another workspace, refuses the whole
  // request, including its operations that would pass.
  auto refused = Do(
      *bob, {PendingOp("edit", "/src/c.txt", "ws-bob"), PendingOp("lock", "/src/c.txt", "ws-bob")});
  EXPECT_EQ(refused->Code, ResultCode::Failed);
  // One code for two operations: editing a file that alice has locked would pass, and only the
  // lock is refused. The edit is still not recorded, as the count of six further down shows.
  EXPECT_EQ(ErrorCodes(*refused), std::vector<ResultCode>{ResultCode::FileLockedByOtherUser});
  EXPECT_EQ(ErrorCodes(*Do(*alice, {PendingOp("lock", "/src/c.txt", "ws-two")})),
            std::vector<ResultCode>{ResultCode::FileLockedByOtherUser});
  // A UID that is not its path's is refused: rights are checked on the file acted on.
  FileOperation disguised = PendingOp("edit", "/src/a.txt", "ws-bob");
  // Staff may write to both files, so the refusal comes from the mismatch of path and UID and not
  // from missing rights.
  disguised.RUID = Utils::GenerateUID("/src/d.txt");
  EXPECT_EQ(ErrorCodes(*Do(*bob, {disguised})),
            std::vector<ResultCode>{ResultCode::InvalidFileOperation});
  EXPECT_EQ(Pending(*bob), 6u);

  // Read while the server is still running: accepted operations have to be on disk by now, not
  // only after an orderly stop.
  auto stored = Utils::LoadAndDeserializeFromFile<FileOperationArray>(ops_file_, nullptr, false);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 6u);
}

TEST_F(BranchRequestsTest, RightsOnOneFileAllowThatFileOnly) {
  auto carol = Client("carol");
  EXPECT_EQ(Do(*carol, {PendingOp("edit", "/src/a.txt")})->Code, ResultCode::Ok);
  EXPECT_EQ(ErrorCodes(*Do(*carol, {PendingOp("edit", "/src/b.txt")})),
            std::vector<ResultCode>{ResultCode::RequiresWriteAccess});
  // The right is tied to the UID of "/src/a.txt" and does not spread to its folder or to similar
  // names, nor does it allow adding new files.
  EXPECT_EQ(ErrorCodes(*Do(*carol, {PendingOp("add", "/src/a2.txt")})),
            std::vector<ResultCode>{ResultCode::RequiresWriteAccess});
  EXPECT_EQ(Pending(*carol), 1u);
}

TEST_F(BranchRequestsTest, BranchesNamedDotAreRefusedAndNewBranchesServe) {
  auto alice = Client("alice");
  // Branch creation is sent over a raw connection, which has to pass the login challenge itself
  // before it may ask for anything. The client above has its own session and sends the file
  // operations.
  auto c = testing_util::ConnectRaw(server());
  auto login = testing_util::SendAuth(*c, "alice");
  ASSERT_TRUE(login && login->PW);
  ASSERT_TRUE(Ask<LogInChallengeResponseResult>(
      *c, testing_util::PasswordAnswer(*login, "alice", "alice-secret")));
  // A branch lives in "Branches/<name>", so "." would be the Branches folder itself and ".." the
  // folder of the repository.
  for (const char* name : {".", ".."}) {
    auto r = Ask<VorlenResult>(*c, CreateBranchRequest("Proj", "main", name, 1001));
    ASSERT_TRUE(r) << name;
    EXPECT_NE(r->Code, ResultCode::Ok) << name;
  }
  // 1001 is the one changelist of "main", so "dev" inherits its four files and an edit of
  // /src/a.txt finds its file there.
  auto made = Ask<VorlenResult>(*c, CreateBranchRequest("Proj", "main", "dev", 1001));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Code, ResultCode::Ok);
  // The exact list also shows that the two refused names left no branch behind.
  EXPECT_EQ(server().FindRepository("Proj")->BranchNames(),
            (std::vector<std::string>{"main", "dev"}));
  EXPECT_EQ(Do(*alice, {PendingOp("edit", "/src/a.txt")}, "dev")->Code, ResultCode::Ok);
  // Pending operations belong to one branch: the edit in "dev" does not show up in "main",
  // although both hold the file.
  EXPECT_EQ(Pending(*alice, "dev"), 1u);
  EXPECT_EQ(Pending(*alice, "main"), 0u);
  EXPECT_EQ(Do(*alice, {PendingOp("edit", "/src/a.txt")}, "nope")->Code,
            ResultCode::InvalidRepository);
}

TEST_F(BranchRequestsTest, AUserDeletedOnTheServerLosesItsOperationsInEveryBranch) {
  RepositoryDesc other;
  other.Name = "Other";
  BranchDesc main;
  main.Name = "main";
  main.RepositoryName = "Other";
  main.ParentBranchName = "root";
  other.Branches.push_back(main);
  ASSERT_NE(server().AddRepository(other), nullptr);
  // A repository name can be taken once; a second attempt answers with null.
  EXPECT_EQ(server().AddRepository(other), nullptr);
  auto bob = Client("bob.b");
  auto alice = Client("alice");
  ASSERT_EQ(Do(*bob, {PendingOp("lock", "/src/a.txt", "ws-bob")})->Code, ResultCode::Ok);
  ASSERT_EQ(Do(*alice, {PendingOp("edit", "/src/b.txt")})->Code, ResultCode::Ok);
  FileOperationList lock;
  lock.FileOps = {PendingOp("lock", "/x.txt", "ws-bob")};
  // Do() is bound to "Proj", so this list is built by hand and its operation is pointed at the
  // other repository.
  lock.FileOps->at(0).Repo = "Other";
  // "Other" has no rules: even its lock is refused, but the request reached its branch.
  EXPECT_EQ(ErrorCodes(*bob->FileOp("Other", "main", lock)),
            std::vector<ResultCode>{ResultCode::RequiresWriteAccess});

  // The server hands the new user database to every branch of every repository.
  UserDatabase next =
      *Utils::DeserializeFromJsonString<UserDatabase>(*server().store().UserDatabaseText());
  // Bob is removed from a parsed copy only. The branches learn of it from the serialized text in
  // the requests below, not from the server's store.
  std::erase_if(next.Users, [](const auto& u) { return u->Name == "bob.b"; });
  const std::string text = *Utils::SerializeJson(next, true);
  std::vector<std::shared_ptr<RequestContext>> pushed;
  server().ForEachRepository([&](Repository& repo) {
    for (const std::string& branch : repo.BranchNames()) {
      // Each branch needs its own request, since a request names one repository and one branch and
      // its context takes ownership of it.
      auto request = std::make_unique<UpdateUserDatabaseRequest>(text);
      request->RepositoryName = repo.Name();
      request->BranchName = branch;
      auto context = std::make_shared<RequestContext>("Admin", std::move(request));
      context->IsInternal = true;
      repo.AddRequest(context);
      // The contexts are kept because the requests are finished asynchronously, after AddRequest
      // has returned.
      pushed.push_back(context);
    }
  });
  ASSERT_EQ(pushed.size(), 2u);
  for (const auto& c : pushed) {
    // The result may be read only once the request has completed; the time limit turns a lost
    // request into a failure instead of a hang.
    ASSERT_TRUE(c->WaitCompleted(std::chrono::seconds(30)));
    EXPECT_EQ(c->Result()->Code, ResultCode::Ok);
  }
  auto left = alice->RequestFileOps("Proj", "main", std::vector<uint64_t>());
  // Of the two operations recorded in "main", bob's lock is gone and alice's edit remains.
  ASSERT_EQ(left->JsonFileOps->size(), 1u);
  EXPECT_NE(left->JsonFileOps->at(0).find("\"alice\""), std::string::npos);
}

TEST_F(BranchRequestsTest, PendingOperationsAndTheirIdsSurviveARestart) {
  // Declared outside the block, so the ids outlive alice's client, which is closed before the
  // server stops.
  std::vector<uint64_t> before;
  {
    auto alice = Client("alice");
    auto r = Do(*alice, {PendingOp("edit", "/src/a.txt"), PendingOp("lock", "/src/b.txt")});
    ASSERT_EQ(r->Code, ResultCode::Ok);
    before = *alice->RequestFileOps("Proj", "main", std::vector<uint64_t>())->FileOpIDs;
  }
  server_->Stop();
  Start();
  auto bob = Client("bob.b");
  auto after = bob->RequestFileOps("Proj", "main", std::vector<uint64_t>());
  ASSERT_TRUE(after && after->IsOk());
  // Comparing the whole vectors checks the ids and their order, not just how many came back.
  EXPECT_EQ(*after->FileOpIDs, before);
  // The lock has to be in force after the restart as well, not merely listed.
  EXPECT_EQ(ErrorCodes(*Do(*bob, {PendingOp("lock", "/src/b.txt", "ws-bob")})),
            std::vector<ResultCode>{ResultCode::FileLockedByOtherUser});
  auto added = Do(*bob, {PendingOp("edit", "/src/c.txt", "ws-bob")});
  ASSERT_EQ(added->Code, ResultCode::Ok);
  // New ids continue after the stored ones. If counting began again, a new operation could get the
  // id of one that is still pending.
  EXPECT_GT(added->FileOpsToAdd->at(0).SID, before.back());
}

}  // namespace
}  // namespace vscm
