// Pending file operations: the per-kind rules, locks, moves, all-or-nothing recording, the
// queries, and the server's own updates.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "foundation/files/file_persistence.h"
#include "protocol/records/repository_records.h"
#include "tests/server/branches/branch_test_util.h"

namespace vscm {
namespace {
using testing_util::BranchWorld;
using testing_util::CLOp;
using testing_util::ErrorCodes;
using testing_util::MakeCL;
using testing_util::MoveOps;
using testing_util::PendingOp;
using testing_util::Request;

// "Staff" may write, "Readers" may read, "Leads" are super users of "main".
class BranchFileOpsTest : public ::testing::Test {
 protected:
  // Users and group rules go into the world before Build makes the first branch. The three groups
  // give the tests one user below write access, two with it and one above it.
  void SetUp() override {
    world_.AddUser("alice", "Staff");
    world_.AddUser("bob.b", "Staff");
    world_.AddUser("viewer", "Readers");
    world_.AddUser("boss", "Leads");
    auto& rules = world_.BranchRulesOf("main");
    rules.AccessPerGroup.insert_or_assign(testing_util::Hash("Staff"), AccessLevel::Write);
    rules.AccessPerGroup.insert_or_assign(testing_util::Hash("Readers"), AccessLevel::Read);
    rules.AccessPerGroup.insert_or_assign(testing_util::Hash("Leads"), AccessLevel::SuperUser);
    Build();
  }
  // A fresh "main" with nothing pending.
  void Build() {
    // The order matters: the old branch goes first, then its folder, then a new branch is made. A
    // branch made on a folder that still holds "FileOps/ops.json" would load the operations
    // pending there, and the cases would no longer start from nothing.
    branch_.reset();
    std::filesystem::remove_all(world_.BranchFolder());
    branch_ = world_.Make();
    // The history gives one file in each state the rules tell apart: "/src/a.txt" is present at
    // revision 1, "/src/gone.txt" is deleted at revision 2, and "/src/moved.txt" has a "move" as
    // its head at revision 2.
    auto move = CLOp("move", "/src/moved.txt", 2);
    branch_->AddChangeList(MakeCL(1001, {CLOp("add", "/src/a.txt"), CLOp("add", "/src/gone.txt"),
                                         CLOp("add", "/src/moved.txt")}));
    branch_->AddChangeList(MakeCL(1002, {CLOp("delete", "/src/gone.txt", 2), move}));
  }
  // Calls the handler directly, so these tests see the rules for file operations without the
  // dispatch in ProcessRequest, which has tests of its own below.
  std::shared_ptr<FileOpResult> Do(const std::string& user, std::vector<FileOperation> ops) {
    return branch_->OnFileOpRequest(user, Request(std::move(ops)));
  }
  std::string OpsFile() const { return (world_.BranchFolder() / "FileOps/ops.json").string(); }

  BranchWorld world_;
  std::unique_ptr<Branch> branch_;
};

TEST_F(BranchFileOpsTest, EachKindPassesOrFailsWithItsCode) {
  struct Case {
    const char* name;
    std::string user;
    FileOperation op;
    ResultCode code;  // Ok: recorded (or, for unlock, accepted)
  };
  // An obliterate is an ordinary delete with a flag set. The same operation is used for two users,
  // so only their access level can decide between RequiresWriteAccess and Ok.
  FileOperation obliterate = PendingOp("delete", "/src/a.txt");
  obliterate.Obliterate = true;
  // The path names "/src/a.txt" but the UID belongs to "/src/gone.txt". The branch must compare
  // the two, or a request could pass the checks on one file and be recorded for another.
  FileOperation wrong_uid = PendingOp("edit", "/src/a.txt");
  wrong_uid.RUID = Utils::GenerateUID("/src/gone.txt");
  // A head "move" is treated differently by verb: adding over "/src/moved.txt" fails because the
  // file counts as present, while editing it fails because it counts as deleted. A real delete at
  // the head, as for "/src/gone.txt", does let a new add through.
  const std::vector<Case> cases = {
      {"add new", "alice", PendingOp("add", "/src/new.txt"), ResultCode::Ok},
      {"add present", "alice", PendingOp("add", "/src/a.txt"),
       ResultCode::FileAlreadyPresentAtHead},
      {"add over deleted", "alice", PendingOp("add", "/src/gone.txt"), ResultCode::Ok},
      {"add over moved", "alice", PendingOp("add", "/src/moved.txt"),
       ResultCode::FileAlreadyPresentAtHead},
      {"delete missing", "alice", PendingOp("delete", "/src/none.txt"),
       ResultCode::FileDoesNotExist},
      {"delete deleted", "alice", PendingOp("delete", "/src/gone.txt"),
       ResultCode::FileAlreadyDeletedAtHead},
      {"delete present", "alice", PendingOp("delete", "/src/a.txt"), ResultCode::Ok},
      {"edit missing", "alice", PendingOp("edit", "/src/none.txt"), ResultCode::FileDoesNotExist},
      {"edit deleted", "alice", PendingOp("edit", "/src/gone.txt"),
       ResultCode::FileAlreadyDeletedAtHead},
      {"edit moved away", "alice", PendingOp("edit", "/src/moved.txt"),
       ResultCode::FileAlreadyDeletedAtHead},
      {"edit present", "alice", PendingOp("edit", "/src/a.txt"), ResultCode::Ok},
      {"lock", "alice", PendingOp("lock", "/src/a.txt"), ResultCode::Ok},
      {"unlock unlocked", "alice", PendingOp("unlock", "/src/a.txt"), ResultCode::Ok},
      {"revert nothing", "alice", PendingOp("revert", "/src/a.txt"),
       ResultCode::InvalidFileOperation},
      {"move verb", "alice", PendingOp("move", "/src/a.txt"), ResultCode::InvalidFileOperation},
      {"unknown verb", "alice", PendingOp("rename", "/src/a.txt"),
       ResultCode::InvalidFileOperation},
      {"obliterate with write", "alice", obliterate, ResultCode::RequiresWriteAccess},
      {"obliterate as super user", "boss", obliterate, ResultCode::Ok},
      {"edit read only", "viewer", PendingOp("edit", "/src/a.txt"),
       ResultCode::RequiresWriteAccess},
      {"uid of another path", "alice", wrong_uid, ResultCode::InvalidFileOperation},
      {"dot-dot segment", "alice", PendingOp("add", "/src/../etc/x"),
       ResultCode::InvalidFileOperation},
      {"relative path", "alice", PendingOp("add", "src/x"), ResultCode::InvalidFileOperation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own branch, since an operation recorded by one case, such as the lock,
    // would change the answer to the next.
    Build();
    auto r = Do(c.user, {c.op});
    ASSERT_TRUE(r);
    if (c.code == ResultCode::Ok) {
      EXPECT_EQ(r->Code, ResultCode::Ok);
      // An unlock only takes a lock away, so even when accepted it adds no operation. With no lock
      // to remove it still succeeds.
      const bool recorded = c.op.Op != "unlock";
      ASSERT_EQ(r->FileOpsToAdd->size(), recorded ? 1u : 0u);
      EXPECT_EQ(branch_->PendingOperations().size(), recorded ? 1u : 0u);
      if (recorded) {
        const FileOperation& op = r->FileOpsToAdd->front();
        EXPECT_NE(op.SID, 0u);
        EXPECT_EQ(op.U, c.user);
        // The pending list and the index by file must agree: the UID of the file leads to exactly
        // the SID handed back to the client.
        const auto ids = branch_->PendingIdsOfFile(op.RUID);
        EXPECT_EQ(std::vector<uint64_t>(ids.begin(), ids.end()), std::vector<uint64_t>{op.SID});
      }
    } else {
      // The result as a whole says Failed, and the reason stands in the error of the single
      // operation. A caller that looks only at Code cannot tell the cases apart.
      EXPECT_EQ(r->Code, ResultCode::Failed);
      EXPECT_EQ(ErrorCodes(*r), std::vector<ResultCode>{c.code});
      EXPECT_TRUE(branch_->PendingOperations().empty());
    }
  }
}

TEST_F(BranchFileOpsTest, LockByAnotherUserOrWorkspaceIsRefused) {
  auto first = Do("alice", {PendingOp("lock", "/src/a.txt")});
  ASSERT_EQ(first->Code, ResultCode::Ok);
  const uint64_t lock_id = first->FileOpsToAdd->at(0).SID;

  EXPECT_EQ(ErrorCodes(*Do("bob.b", {PendingOp("lock", "/src/a.txt")})),
            std::vector<ResultCode>{ResultCode::FileLockedByOtherUser});
  // A lock belongs to a user and a workspace together. The same user in "ws-two" is refused with
  // the same code as another user, although the name matches.
  EXPECT_EQ(ErrorCodes(*Do("alice", {PendingOp("lock", "/src/a.txt", "ws-two")})),
            std::vector<ResultCode>{ResultCode::FileLockedByOtherUser});
  // The same lock again from the same workspace is dropped quietly.
  auto again = Do("alice", {PendingOp("lock", "/src/a.txt")});
  // Repeating a held lock succeeds but returns no operation, so a client must not expect a new SID
  // after every Ok.
  EXPECT_EQ(again->Code, ResultCode::Ok);
  EXPECT_TRUE(again->FileOpsToAdd->empty());
  // Only the holder unlocks.
  EXPECT_EQ(ErrorCodes(*Do("bob.b", {PendingOp("unlock", "/src/a.txt")})),
            std::vector<ResultCode>{ResultCode::FileLockedByOtherUser});
  auto unlocked = Do("alice", {PendingOp("unlock", "/src/a.txt")});
  EXPECT_EQ(unlocked->Code, ResultCode::Ok);
  EXPECT_TRUE(unlocked->FileOpsToAdd->empty());
  // The answer names the SID of the lock that was removed, which lets the client drop its own
  // copy. This is why lock_id was kept from the first answer.
  EXPECT_EQ(*unlocked->FileOpIDsToRemove, std::vector<uint64_t>{lock_id});
  EXPECT_TRUE(branch_->PendingOperations().empty());
}

TEST_F(BranchFileOpsTest, MovesArePairedAndReplacedAsAPair) {
  // MoveOps returns the delete half first and the add half second. Taking off the last one leaves
  // a delete that points to a destination no operation in the request creates.
  auto lone_delete = MoveOps("/src/a.txt", "/src/b.txt");
  lone_delete.pop_back();
  EXPECT_EQ(ErrorCodes(*Do("alice", lone_delete)),
            std::vector<ResultCode>{ResultCode::MissingMatchingMoveOp});

  // The pair is put together by hand so that both halves still refer to each other by UID. The
  // refusal then comes from the destination being present, not from a missing partner, and each
  // half reports its own error.
  auto onto_present = MoveOps("/src/a.txt", "/src/b.txt");
  onto_present[0].MD->UID = Utils::GenerateUID("/src/moved.txt");
  onto_present[1] = PendingOp("add", "/src/moved.txt");
  onto_present[1].MS = ChangeList::MoveInformation{"main", "/src/a.txt", onto_present[0].RUID, 1};
  EXPECT_EQ(ErrorCodes(*Do("alice", onto_present)),
            (std::vector<ResultCode>{ResultCode::InvalidMoveDestination,
                                     ResultCode::FileAlreadyPresentAtHead}));
  // With a deleted source both halves fail again: the delete because its file is gone at the head,
  // the add because its source is not valid.
  EXPECT_EQ(ErrorCodes(*Do("alice", MoveOps("/src/gone.txt", "/src/c.txt"))),
            (std::vector<ResultCode>{ResultCode::FileAlreadyDeletedAtHead,
                                     ResultCode::InvalidMoveSource}));
  EXPECT_TRUE(branch_->PendingOperations().empty());

  auto first = Do("alice", MoveOps("/src/a.txt", "/src/b.txt"));
  ASSERT_EQ(first->Code, ResultCode::Ok);
  ASSERT_EQ(first->FileOpsToAdd->size(), 2u);
  // Moving on to another name replaces both halves of the earlier move.
  auto second = Do("alice", MoveOps("/src/a.txt", "/src/c.txt"));
  // The second move starts from the same file, so the pending move to "/src/b.txt" gives way: two
  // operations are removed and two added, leaving two. Removing only the delete half would leave
  // an add of "/src/b.txt" with no source, which the index check below rules out.
  ASSERT_EQ(second->Code, ResultCode::Ok) << testing::PrintToString(ErrorCodes(*second));
  EXPECT_EQ(*second->FileOpIDsToRemove, (std::vector<uint64_t>{first->FileOpsToAdd->at(0).SID,
                                                               first->FileOpsToAdd->at(1).SID}));
  EXPECT_EQ(branch_->PendingOperations().size(), 2u);
  EXPECT_TRUE(branch_->PendingIdsOfFile(Utils::GenerateUID("/src/b.txt")).empty());
}

TEST_F(BranchFileOpsTest, OneRefusedOperationRecordsNothing) {
  ASSERT_EQ(Do("alice", {PendingOp("edit", "/src/a.txt")})->Code, ResultCode::Ok);
  const std::string before = testing_util::ReadFile(OpsFile());
  // The first and third operations would pass alone, the second and fourth cannot. The errors come
  // back in request order, so the client can report both files at once instead of learning of them
  // one by one.
  auto r = Do("alice", {PendingOp("add", "/src/new.txt"), PendingOp("edit", "/src/none.txt"),
                        PendingOp("lock", "/src/a.txt"), PendingOp("delete", "/src/gone.txt")});
  EXPECT_EQ(r->Code, ResultCode::Failed);
  // Every error of the first pass comes back, each with its file.
  ASSERT_EQ(ErrorCodes(*r), (std::vector<ResultCode>{ResultCode::FileDoesNotExist,
                                                     ResultCode::FileAlreadyDeletedAtHead}));
  EXPECT_EQ(r->Errors->at(0).File, "/src/none.txt");
  EXPECT_EQ(branch_->PendingOperations().size(), 1u);
  // The saved file must be the same byte for byte, as a partly recorded request would otherwise
  // reappear after a restart.
  EXPECT_EQ(testing_util::ReadFile(OpsFile()), before);
}

// Names that differ only in case share one UID: the operations of one request are checked
// against each other as against those pending before, so one file is never recorded twice.
TEST_F(BranchFileOpsTest, OneUidTwiceInOneRequestIsRecordedOnce) {
  struct Case {
    const char* name;
    std::vector<FileOperation> ops;
    std::vector<std::string> recorded;  // the F of each recorded operation; empty when refused
    std::vector<ResultCode> errors;
  };
  // The first spelling wins: of "/src/New.txt" and "/src/new.txt" only the former is recorded, and
  // the repeat is dropped without an error. A conflict, such as a lock from "ws-two", refuses the
  // request including its first lock. An edit and a lock are different kinds and may both stand
  // for one file.
  const std::vector<Case> cases = {
      {"adds differing in case",
       {PendingOp("add", "/src/New.txt"), PendingOp("add", "/src/new.txt")},
       {"/src/New.txt"},
       {}},
      {"the same add twice",
       {PendingOp("add", "/src/new.txt"), PendingOp("add", "/src/new.txt")},
       {"/src/new.txt"},
       {}},
      {"locks differing in case",
       {PendingOp("lock", "/src/a.txt"), PendingOp("lock", "/src/A.txt")},
       {"/src/a.txt"},
       {}},
      {"a lock from a second workspace",
       {PendingOp("lock", "/src/a.txt"), PendingOp("lock", "/src/a.txt", "ws-two")},
       {},
       {ResultCode::FileLockedByOtherUser}},
      {"an edit beside a lock",
       {PendingOp("edit", "/src/a.txt"), PendingOp("lock", "/src/a.txt")},
       {"/src/a.txt", "/src/a.txt"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    auto r = Do("alice", c.ops);
    ASSERT_TRUE(r);
    EXPECT_EQ(ErrorCodes(*r), c.errors);
    std::vector<std::string> recorded;
    // A refused request may carry no list of added operations, so the pointer is tested first and
    // "recorded" then stays empty, as the case expects.
    if (r->FileOpsToAdd) {
      for (const FileOperation& op : *r->FileOpsToAdd) recorded.push_back(op.F.value_or(""));
    }
    EXPECT_EQ(recorded, c.recorded);
    EXPECT_EQ(branch_->PendingOperations().size(), c.recorded.size());
  }
}

// Each revert removes one pending operation of the file: two in one request remove an edit and
// its lock, as the workspace's revert sends them.
TEST_F(BranchFileOpsTest, TwoRevertsOfOneFileInOneRequestRemoveBothOperations) {
  Build();
  ASSERT_EQ(Do("alice", {PendingOp("edit", "/src/a.txt"), PendingOp("lock", "/src/a.txt")})->Code,
            ResultCode::Ok);
  ASSERT_EQ(branch_->PendingOperations().size(), 2u);
  // The two reverts are identical, so the second must see the state the first leaves: two pending,
  // then one, then none. If both were checked against the starting state they could pick the same
  // operation, and the other would stay pending.
  auto r = Do("alice", {PendingOp("revert", "/src/a.txt"), PendingOp("revert", "/src/a.txt")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Code, ResultCode::Ok);
  EXPECT_EQ(ErrorCodes(*r), std::vector<ResultCode>());
  EXPECT_TRUE(branch_->PendingOperations().empty());
}

TEST_F(BranchFileOpsTest, ListingDeletionAndServerUpdates) {
  ASSERT_EQ(Do("alice", {PendingOp("edit", "/src/a.txt")})->Code, ResultCode::Ok);
  const uint64_t stamp = branch_->OnQueryFileOpsChangedRequest("alice")->TimeStamp;
  auto bobs = Do("bob.b", {PendingOp("add", "/src/bob.txt", "ws-bob")});
  ASSERT_EQ(bobs->Code, ResultCode::Ok);
  // Equal stamps are accepted here; the test only requires that the stamp does not go backwards
  // after another user's change.
  EXPECT_GE(branch_->OnQueryFileOpsChangedRequest("alice")->TimeStamp, stamp);
  // A name the branch does not know gets InvalidUser, while a known user without rights gets
  // RequiresReadAccess further down.
  EXPECT_EQ(branch_->OnQueryFileOpsChangedRequest("nobody")->Code, ResultCode::InvalidUser);

  const uint64_t alice_id = branch_->PendingOperations().begin()->first;
  // The caller sends the ids it already holds. The answer lists both pending ids, so that it can
  // drop those that are gone, but carries the text of only the one it lacks: 2 ids, 1 text.
  auto listed = branch_->OnRequestFileOpsRequest(
      "viewer", RequestFileOpsRequest("Proj", "main", std::vector<uint64_t>{alice_id}));
  ASSERT_EQ(listed->Code, ResultCode::Ok);
  EXPECT_EQ(listed->FileOpIDs->size(), 2u);
  ASSERT_EQ(listed->JsonFileOps->size(), 1u);
  auto parsed = Utils::DeserializeFromJsonString<FileOperation>(listed->JsonFileOps->at(0));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->U, "bob.b");
  EXPECT_EQ(parsed->SID, bobs->FileOpsToAdd->at(0).SID);

  // Listing, and asking when the list changed, need read rights on the branch; deleting needs a
  // super user.
  world_.AddUser("outsider", "Strangers");
  // Building again after adding the user clears the earlier operations, so exactly the two
  // recorded below are pending for the rights and deletion checks.
  Build();
  ASSERT_EQ(Do("alice", {PendingOp("edit", "/src/a.txt")})->Code, ResultCode::Ok);
  ASSERT_EQ(Do("bob.b", {PendingOp("lock", "/src/a.txt", "ws-bob")})->Code, ResultCode::Ok);
  EXPECT_EQ(
      branch_->OnRequestFileOpsRequest("outsider", RequestFileOpsRequest("Proj", "main", {}))->Code,
      ResultCode::RequiresReadAccess);
  EXPECT_EQ(branch_->OnQueryFileOpsChangedRequest("outsider")->Code,
            ResultCode::RequiresReadAccess);
  EXPECT_EQ(branch_->OnQueryFileOpsChangedRequest("viewer")->Code, ResultCode::Ok);
  // The ids are collected once and used for two deletions: the refused one by "alice" here and the
  // one by "boss" at the end, when one of them is no longer pending.
  std::vector<uint64_t> ids;
  for (const auto& [id, op] : branch_->PendingOperations()) ids.push_back(id);
  EXPECT_EQ(branch_->OnDeleteFileOpRequest("alice", DeleteFileOpRequest("Proj", "main", ids))->Code,
            ResultCode::RequiresSuperUserAccess);

  // A user deleted on the server loses its pending operations; only the server may hand over.
  UserDatabase next =
      *Utils::DeserializeFromJsonString<UserDatabase>(*Utils::SerializeJson(world_.users(), true));
  // The copy was made by writing the database as JSON and reading it back, so removing "bob.b"
  // from it does not touch the users held by the world.
  std::erase_if(next.Users, [](const auto& u) { return u->Name == "bob.b"; });
  UpdateUserDatabaseRequest update(*Utils::SerializeJson(next, true));
  // The name "Admin" gives no right to hand over a user database. This context and the next differ
  // only in IsInternal, so that flag alone decides, and the refused update must leave both
  // operations pending.
  RequestContext outside("Admin", std::make_unique<UpdateUserDatabaseRequest>(update));
  EXPECT_EQ(branch_->ProcessRequest(outside)->Code, ResultCode::Failed);
  EXPECT_EQ(branch_->PendingOperations().size(), 2u);
  RequestContext inside("Admin", std::make_unique<UpdateUserDatabaseRequest>(update));
  inside.IsInternal = true;
  EXPECT_EQ(branch_->ProcessRequest(inside)->Code, ResultCode::Ok);
  ASSERT_EQ(branch_->PendingOperations().size(), 1u);
  EXPECT_EQ(branch_->PendingOperations().begin()->second.U, "alice");

  // The list still contains the id of the operation that went with "bob.b". An id that is no
  // longer pending does not make the deletion fail.
  EXPECT_EQ(branch_->OnDeleteFileOpRequest("boss", DeleteFileOpRequest("Proj", "main", ids))->Code,
            ResultCode::Ok);
  EXPECT_TRUE(branch_->PendingOperations().empty());
  // Removing the last operation writes an empty array rather than leaving the old file in place,
  // or the deleted operations would return at the next start.
  auto stored = Utils::LoadAndDeserializeFromFile<FileOperationArray>(OpsFile(), nullptr, false);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->empty());
}

TEST_F(BranchFileOpsTest, PendingOperationsSurviveARestart) {
  auto r = Do("alice", {PendingOp("edit", "/src/a.txt"), PendingOp("lock", "/src/a.txt")});
  ASSERT_EQ(r->Code, ResultCode::Ok);
  const auto before =
      branch_->OnRequestFileOpsRequest("alice", RequestFileOpsRequest("Proj", "main", {}));
  // The second branch is made on the same folder while the first still exists, so what it knows
  // can only come from the saved file.
  auto again = world_.Make();
  auto after = again->OnRequestFileOpsRequest("alice", RequestFileOpsRequest("Proj", "main", {}));
  EXPECT_EQ(*after->FileOpIDs, *before->FileOpIDs);
  EXPECT_EQ(*after->JsonFileOps, *before->JsonFileOps);
  // Numbering goes on after the highest stored SID: if the last one was 2, the next is 3. Starting
  // over would give a new operation the id of one still pending.
  EXPECT_EQ(again->NextOperationId(), r->FileOpsToAdd->back().SID + 1);
  EXPECT_EQ(again->PendingIdsOfFile(Utils::GenerateUID("/src/a.txt")).size(), 2u);

  // A branch with no FileOps folder starts empty.
  auto other = world_.Make("dev");
  // With nothing stored, the list is empty and numbering starts at 1.
  EXPECT_TRUE(other->PendingOperations().empty());
  EXPECT_EQ(other->NextOperationId(), 1u);
}

// A null entry in the stored list hides no other: the readable ones stay pending after a
// restart, and the damaged file is kept aside for whoever looks into it.
TEST_F(BranchFileOpsTest, ANullStoredEntryKeepsTheRestAndACopyAside) {
  ASSERT_EQ(Do("alice", {PendingOp("edit", "/src/a.txt")})->Code, ResultCode::Ok);
  ASSERT_EQ(Do("bob.b", {PendingOp("lock", "/src/gone.txt")})->Code, ResultCode::Ok);
  const std::string saved = testing_util::ReadFile(OpsFile());
  // The next line cuts off exactly one character, so the text must begin with the bracket. The
  // damaged text is then still a valid JSON array, with a null in front of the two real entries.
  ASSERT_EQ(saved.rfind("[", 0), 0u) << saved;
  const std::string damaged = "[\n  null," + saved.substr(1);
  { std::ofstream(OpsFile(), std::ios::binary | std::ios::trunc) << damaged; }
  branch_.reset();
  auto again = world_.Make();
  // Two of the three array entries survive, and the index by file is built from them as well.
  EXPECT_EQ(again->PendingOperations().size(), 2u);
  EXPECT_EQ(again->PendingIdsOfFile(Utils::GenerateUID("/src/a.txt")).size(), 1u);
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(world_.BranchFolder() / "FileOps")) {
    if (entry.path().filename().string().rfind("ops.json.corrupt-", 0) == 0) {
      copies.push_back(testing_util::ReadFile(entry.path()));
    }
  }
  // Comparing whole vectors checks two things at once: there is exactly one copy set aside, and it
  // holds the damaged text unchanged, including the null.
  EXPECT_EQ(copies, std::vector<std::string>{damaged});
}

// The file is laid out from the texts kept per operation: it must be the indented array a writer
// of the whole list makes, moves and all, also after a removal and for no operation at all.
TEST_F(BranchFileOpsTest, SavedFileIsTheIndentedArrayOfThePendingOperations) {
  // Binary mode keeps the bytes as they are, so a difference in line ends would show up in the
  // comparison.
  const auto file_text = [&] {
    std::ifstream in(OpsFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // The expected text is made afresh from the operations in memory, in the order the branch holds
  // them. The saved file must match it in order, indentation and separators.
  const auto pending = [&] {
    std::vector<FileOperation> ops;
    for (const auto& [id, op] : branch_->PendingOperations()) ops.push_back(op);
    return *Utils::SerializeJson(ops, /*indented=*/true);
  };
  // Quotes and braces inside a file name must not be taken for JSON structure when the kept texts
  // are indented. The two move halves also bring nested objects, which need a deeper indent.
  const auto move = MoveOps("/src/a.txt", "/src/b \"quoted\" {x}.txt");
  ASSERT_EQ(Do("alice", {PendingOp("lock", "/src/gone.txt"), move[0], move[1]})->Code,
            ResultCode::Ok);
  ASSERT_EQ(Do("bob.b", {PendingOp("edit", "/src/a.txt")})->Code, ResultCode::Ok);
  EXPECT_EQ(file_text(), pending());
  // Removing the lock takes one element out of a list of four, so the file must be laid out again
  // without a stray comma or gap.
  ASSERT_EQ(Do("alice", {PendingOp("unlock", "/src/gone.txt")})->Code, ResultCode::Ok);
  EXPECT_EQ(file_text(), pending());
  branch_->RemoveAllFileOperationsFromUser("alice");
  branch_->RemoveAllFileOperationsFromUser("bob.b");
  // With no operations left the file is just the two brackets, with no line break between or after
  // them.
  EXPECT_EQ(file_text(), "[]");
}

TEST_F(BranchFileOpsTest, UnknownRequestIsAnsweredFailed) {
  // A repository request has no row in the branch's table.
  RequestContext c("alice", std::make_unique<DeleteBranchRequest>("Proj", "main"));
  // A request type the branch does not handle still gets a result object, so the caller can read a
  // code instead of meeting a null pointer.
  EXPECT_EQ(branch_->ProcessRequest(c)->Code, ResultCode::Failed);
}

}  // namespace
}  // namespace vscm
