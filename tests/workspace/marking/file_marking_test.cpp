// Marking files for add, edit (with a lock), delete and add-or-edit against a real server: the
// server's pending operations, the workspace's copy, the file flags, the changelists and the
// disk after each step; the files each kind passes over; a selection of ignored files only; and
// a second link the server refuses, which leaves the first link's operations in place.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/workspace/ignore/ignore_test_util.h"
#include "tests/workspace/marking/hosted_workspace_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;

class FileMarkingTest : public HostedWorkspaceTest {
 protected:
  template <class R>
  std::shared_ptr<R> Select(std::vector<std::string> directories, std::vector<std::string> files) {
    auto request = std::make_shared<R>();
    for (const std::string& d : directories) request->Directories.push_back(d == "/" ? 0 : Uid(d));
    for (const std::string& f : files) request->Files.push_back(Uid(f));
    return request;
  }
  // Runs the mark into `result` and answers the operations the workspace's copy gained by it,
  // as "verb path rRevision".
  std::multiset<std::string> Recorded(const std::shared_ptr<Request>& request, ResultPtr& result) {
    const std::map<uint64_t, std::string> before = LocalOpsById();
    result = Run(request);
    std::multiset<std::string> gained;
    for (const auto& [sid, op] : LocalOpsById()) {
      if (!before.contains(sid)) gained.insert(op);
    }
    return gained;
  }
  std::map<uint64_t, std::string> LocalOpsById() {
    std::map<uint64_t, std::string> ops;
    OnWorker([&] {
      for (RepositoryLink* link : ws_->Links().Links()) {
        for (const auto& op : ws_->FileOps().OfLink(link->UID())) {
          if (ws_->IsFileOpFromLocalWorkspace(*op)) {
            ops[op->SID] = Describe(*op) + " r" + std::to_string(op->R);
          }
        }
      }
    });
    return ops;
  }
  void ReconcileAll() {
    auto reconcile = std::make_shared<RequestReconcileDirectory>();
    reconcile->Path = root_.string();
    reconcile->Recursive = true;
    (void)Run(reconcile);
  }
};

TEST_F(FileMarkingTest, AddEditWithLockAndDeleteReachTheServerAndTheDisk) {
  WriteLocal("/doc/new.txt", "new");
  auto add = Select<RequestMarkForAdd>({"/doc"}, {});
  add->Description = "my change";
  ResultPtr added;
  const std::multiset<std::string> recorded_add = Recorded(add, added);
  ASSERT_EQ(CodeOf(added), ResultCode::Ok);
  // Only the file that is not on the depot is added.
  EXPECT_EQ(recorded_add, (std::multiset<std::string>{"add /doc/new.txt r1"}));
  ExpectPending({"add /doc/new.txt"});
  EXPECT_TRUE(Has("/doc/new.txt", Flag::MarkedForAdd));
  // A new changelist with a server id holds it.
  ASSERT_TRUE(add->WorkspaceCL.has_value());
  EXPECT_GE(add->WorkspaceCL->Id, 1000u);
  const auto cl = ws_->GetWorkspaceCLContainingFile(Uid("/doc/new.txt"));
  ASSERT_TRUE(cl.has_value());
  EXPECT_EQ(cl->Id, add->WorkspaceCL->Id);
  EXPECT_EQ(cl->Description, "my change");

  fs::permissions(Local("/doc/a.txt"), fs::perms::owner_read, fs::perm_options::replace);
  auto edit = Select<RequestMarkForEdit>({}, {"/doc/a.txt"});
  edit->Lock = true;
  edit->WorkspaceCL = add->WorkspaceCL;
  ResultPtr edited;
  const std::multiset<std::string> recorded_edit = Recorded(edit, edited);
  ASSERT_EQ(CodeOf(edited), ResultCode::Ok);
  EXPECT_EQ(recorded_edit,
            (std::multiset<std::string>{"edit /doc/a.txt r2", "lock /doc/a.txt r1"}));
  ExpectPending({"add /doc/new.txt", "edit /doc/a.txt", "lock /doc/a.txt"});
  EXPECT_TRUE(Has("/doc/a.txt", Flag::CheckedOut));
  EXPECT_TRUE(Has("/doc/a.txt", Flag::Locked));
  EXPECT_NE(fs::status(Local("/doc/a.txt")).permissions() & fs::perms::owner_write,
            fs::perms::none);
  EXPECT_EQ(ws_->GetWorkspaceCLContainingFile(Uid("/doc/a.txt"))->Id, add->WorkspaceCL->Id);

  auto del = Select<RequestMarkForDelete>({}, {"/doc/b.txt"});
  del->WorkspaceCL = ws_->GetWorkspaceCL(0);
  ResultPtr deleted;
  const std::multiset<std::string> recorded_delete = Recorded(del, deleted);
  ASSERT_EQ(CodeOf(deleted), ResultCode::Ok);
  EXPECT_EQ(recorded_delete, (std::multiset<std::string>{"delete /doc/b.txt r2"}));
  ExpectPending({"add /doc/new.txt", "edit /doc/a.txt", "lock /doc/a.txt", "delete /doc/b.txt"});
  EXPECT_TRUE(Has("/doc/b.txt", Flag::MarkedForDelete));
  EXPECT_FALSE(Exists("/doc/b.txt"));
  EXPECT_EQ(ws_->GetWorkspaceCLContainingFile(Uid("/doc/b.txt"))->Id, 0u);
}

TEST_F(FileMarkingTest, FilesAKindPassesOverAreNotSent) {
  // Opened once, each file is passed over the second time: add and add-or-edit then send
  // nothing for the link; delete and edit send the empty list, which the server refuses.
  WriteLocal("/doc/new.txt", "new");
  ASSERT_EQ(CodeOf(Run(Select<RequestMarkForAdd>({}, {}))), ResultCode::InvalidFileOperation);
  auto add = Select<RequestMarkForAdd>({"/doc"}, {});
  add->WorkspaceCL = ws_->GetWorkspaceCL(0);
  ASSERT_EQ(CodeOf(Run(add)), ResultCode::Ok);
  auto edit = Select<RequestMarkForEdit>({}, {"/doc/a.txt"});
  edit->WorkspaceCL = ws_->GetWorkspaceCL(0);
  ASSERT_EQ(CodeOf(Run(edit)), ResultCode::Ok);
  const std::multiset<std::string> opened = {"add /doc/new.txt", "edit /doc/a.txt"};
  ExpectPending(opened);

  struct Case {
    const char* what;
    std::shared_ptr<Request> request;
    ResultCode code;
  };
  auto again_add = Select<RequestMarkForAdd>({}, {"/doc/new.txt", "/doc/a.txt"});
  again_add->WorkspaceCL = ws_->GetWorkspaceCL(0);
  auto again_edit = Select<RequestMarkForEdit>({}, {"/doc/a.txt", "/doc/new.txt"});
  again_edit->WorkspaceCL = ws_->GetWorkspaceCL(0);
  auto delete_new = Select<RequestMarkForDelete>({}, {"/doc/new.txt"});
  delete_new->WorkspaceCL = ws_->GetWorkspaceCL(0);
  auto again_both = Select<RequestAddOrEdit>({}, {"/doc/new.txt", "/doc/a.txt"});
  const Case cases[] = {
      {"add of an added and a depot file", again_add, ResultCode::Ok},
      {"edit of a checked-out and a new file", again_edit, ResultCode::FailedParameterValidation},
      {"delete of a file not on the depot", delete_new, ResultCode::FailedParameterValidation},
      {"add-or-edit of opened files", again_both, ResultCode::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResultPtr result;
    EXPECT_TRUE(Recorded(c.request, result).empty());
    EXPECT_EQ(CodeOf(result), c.code);
    ExpectPending(opened);
  }
}

TEST_F(FileMarkingTest, AddOrEditDecidesPerFile) {
  WriteLocal("/doc/new.txt", "new");
  fs::remove(Local("/doc/b.txt"));
  ReconcileAll();
  ASSERT_TRUE(Has("/doc/b.txt", Flag::HintMissing));
  // A file already checked out only changes changelist.
  auto edit = Select<RequestMarkForEdit>({}, {"/Tex/Tex.png"});
  edit->WorkspaceCL = ws_->GetWorkspaceCL(0);
  ASSERT_EQ(CodeOf(Run(edit)), ResultCode::Ok);
  const WorkspaceCL numbered = ws_->CreateWorkspaceCL(4242, std::string("saved"));

  auto save =
      Select<RequestAddOrEdit>({}, {"/doc/a.txt", "/doc/new.txt", "/doc/b.txt", "/Tex/Tex.png"});
  save->WorkspaceCL = numbered;
  ResultPtr result;
  const std::multiset<std::string> recorded = Recorded(save, result);
  ASSERT_EQ(CodeOf(result), ResultCode::Ok);
  EXPECT_EQ(recorded, (std::multiset<std::string>{"edit /doc/a.txt r2", "add /doc/new.txt r1",
                                                  "delete /doc/b.txt r1"}));
  ExpectPending({"edit /doc/a.txt", "add /doc/new.txt", "delete /doc/b.txt", "edit /Tex/Tex.png"});
  for (const char* name : {"/doc/a.txt", "/doc/new.txt", "/doc/b.txt", "/Tex/Tex.png"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ws_->GetWorkspaceCLContainingFile(Uid(name))->Id, 4242u);
  }
}

TEST_F(FileMarkingTest, ASelectionOfIgnoredFilesOnlySendsNothing) {
  WriteIgnoreFile(root_.string(), {{"", {}, {}, {".tmp"}}});
  WriteLocal("/junk/a.tmp", "x");
  WriteLocal("/junk/b.tmp", "y");
  (void)Run(std::make_shared<RequestReloadIgnoreRules>());
  ReconcileAll();
  ASSERT_TRUE(Has("/junk/a.tmp", Flag::Ignore));
  for (auto request : {Select<RequestMarkForAdd>({"/junk"}, {"/junk/a.tmp"}),
                       Select<RequestMarkForAdd>({}, {"/junk/b.tmp"})}) {
    request->WorkspaceCL = ws_->GetWorkspaceCL(0);
    EXPECT_EQ(CodeOf(Run(request)), ResultCode::InvalidFileOperation);
  }
  ExpectPending({});
}

// A second link to the same branch at "/other", which has seen none of its history: a file
// there that the branch already has is new to it, and the server refuses its add.
class TwoLinkMarkingTest : public FileMarkingTest {
 protected:
  // The login's branch check would fault the link; without it the server refuses the link's
  // operations itself.
  TwoLinkMarkingTest() { check_branches_on_login_ = false; }
  // The refused link must come second in the order of link UIDs.
  static std::string SecondPath() {
    const uint64_t first = RepositoryLink::ComputeUID("Proj", "main", "");
    for (const char* path : {"/other", "/mirror", "/second", "/copy", "/again", "/twin"}) {
      if (RepositoryLink::ComputeUID("Proj", "main", path) > first) return path;
    }
    return "";
  }
  std::vector<std::array<std::string, 3>> Links() const override {
    return {{"Proj", "main", ""}, {"Proj", "main", SecondPath()}};
  }
};

TEST_F(TwoLinkMarkingTest, ARefusedSecondLinkLeavesTheFirstApplied) {
  const std::string second = SecondPath();
  ASSERT_FALSE(second.empty());
  WriteLocal("/doc/new.txt", "new");
  WriteLocal(second + "/doc/a.txt", "already on the branch");
  auto add = Select<RequestMarkForAdd>({"/"}, {});
  add->WorkspaceCL = ws_->GetWorkspaceCL(0);
  ResultPtr result = Run(add);
  EXPECT_EQ(CodeOf(result), ResultCode::Failed);
  auto* refusal = dynamic_cast<const FileOpResult*>(result.get());
  ASSERT_NE(refusal, nullptr);
  ASSERT_TRUE(refusal->Errors.has_value());
  ASSERT_EQ(refusal->Errors->size(), 1u);
  EXPECT_EQ(refusal->Errors->front().ErrorCode, ResultCode::FileAlreadyPresentAtHead);
  ExpectPending({"add /doc/new.txt"});
  EXPECT_TRUE(Has("/doc/new.txt", Flag::MarkedForAdd));
  EXPECT_FALSE(Has(second + "/doc/a.txt", Flag::MarkedForAdd));
}

}  // namespace
}  // namespace vscm::testing
