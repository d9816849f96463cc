// The main road end to end: one workspace marks and submits a tree, a second one syncs it byte
// for byte; then an edit, a delete and a move submitted together reach the second workspace
// too, and the first one's have-revisions follow. Also the cases where what is submitted is
// decided by the history: an unchanged edit, and one half of a move.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include "foundation/crypto/uid.h"
#include "server/branches/branch.h"
#include "server/branches/repository.h"
#include "tests/workspace/submit/submit_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using testing_util::TempDir;

class SubmitEndToEndTest : public ::testing::Test {
 protected:
  using ResultPtr = std::shared_ptr<const VorlenResult>;

  void SetUp() override {
    ASSERT_TRUE(UseDataDirectoryBelow(dir_.path()));
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(desk_.Start(server_, "desk", Root(desk_), FileServer()));
  }
  void TearDown() override { Text::SetCurrentUICulture(std::nullopt); }

  std::string FileServer() const { return "127.0.0.1:" + std::to_string(server_.FileServerPort()); }
  fs::path Root(SubmitWorkspace& ws) const { return dir_ / (&ws == &desk_ ? "desk" : "laptop"); }
  void Write(SubmitWorkspace& ws, const std::string& name, const std::string& content) {
    WriteBytes(Root(ws) / name.substr(1), content);
  }
  static ResultCode CodeOf(const ResultPtr& r) { return r ? r->Code : ResultCode::Failed; }

  // A marking request of the files (or the whole root) into the default changelist.
  template <class R>
  ResultPtr Mark(SubmitWorkspace& ws, std::vector<uint64_t> files) {
    auto request = std::make_shared<R>();
    if (files.empty()) {
      request->Directories = {0};
    } else {
      request->Files = std::move(files);
    }
    request->WorkspaceCL = ws.GetWorkspaceCL(0);
    return ws.Run(request);
  }
  ResultPtr Refresh(SubmitWorkspace& ws) {
    return ws.Run(std::make_shared<RequestRefreshWorkspace>());
  }
  ResultPtr Sync(SubmitWorkspace& ws, uint64_t changelist) {
    auto request = std::make_shared<RequestSyncToRevision>();
    request->Directories = {0};
    request->ChangeListId = changelist;
    return ws.Run(request);
  }
  uint64_t Head() {
    const std::vector<ChangeList> history = server_.driver().History();
    return history.empty() ? 0 : history.back().Id;
  }
  // Every file below the workspace's root, by repository name.
  std::map<std::string, std::string> Tree(SubmitWorkspace& ws) {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(Root(ws))) {
      if (!e.is_regular_file()) continue;
      tree["/" + e.path().lexically_relative(Root(ws)).generic_string()] = ReadBytes(e.path());
    }
    return tree;
  }
  uint32_t HaveRevision(SubmitWorkspace& ws, const std::string& name) {
    uint32_t revision = 0;
    ws.OnWorker([&](Request&) {
      revision = ws.Index().GetCurrentFileRevisionNumberByWUID(Utils::GenerateUID(name));
    });
    return revision;
  }
  // Moves `from` to `to` in the default changelist, as the move command does.
  void MarkMove(const std::string& from, const std::string& to) {
    auto request = std::make_shared<RequestMove>();
    request->Files = {Utils::GenerateUID(from)};
    request->Source = from;
    request->Destination = to;
    request->WorkspaceCL = desk_.GetWorkspaceCL(0);
    auto result = desk_.Run(request);
    ASSERT_EQ(CodeOf(result), ResultCode::Ok) << ResultCodeToString(CodeOf(result));
    ASSERT_TRUE(fs::exists(Root(desk_) / to.substr(1)));
  }

  TempDir dir_;
  SubmitServer server_{dir_ / "server"};
  SubmitWorkspace desk_;
  SubmitWorkspace laptop_;
};

TEST_F(SubmitEndToEndTest, ATreeAndThenAnEditADeleteAndAMoveReachASecondWorkspace) {
  std::map<std::string, std::string> tree = SizeClassTree();
  for (const auto& [name, content] : tree) Write(desk_, name, content);
  ASSERT_EQ(CodeOf(Mark<RequestMarkForAdd>(desk_, {})), ResultCode::Ok);
  ASSERT_EQ(desk_.LocalOpCount(), tree.size());
  ASSERT_EQ(CodeOf(desk_.SubmitFiles({}, {0})), ResultCode::Ok);
  ASSERT_EQ(CodeOf(Refresh(desk_)), ResultCode::Ok);
  const uint64_t first = Head();
  ASSERT_NE(first, 0u);
  EXPECT_EQ(HaveRevision(desk_, "/big/large.bin"), 1u);
  EXPECT_EQ(HaveRevision(desk_, "/empty.bin"), 1u);

  ASSERT_TRUE(laptop_.Start(server_, "laptop", Root(laptop_), FileServer()));
  ASSERT_EQ(CodeOf(Refresh(laptop_)), ResultCode::Ok);
  auto synced = Sync(laptop_, first);
  ASSERT_EQ(CodeOf(synced), ResultCode::Ok) << (synced ? synced->Msg.value_or("") : "");
  EXPECT_TRUE(Tree(laptop_) == tree) << "the second workspace's tree differs";

  // An edit, a delete and a move, submitted together.
  ASSERT_EQ(CodeOf(Mark<RequestMarkForEdit>(desk_, {Utils::GenerateUID("/one.bin")})),
            ResultCode::Ok);
  Write(desk_, "/one.bin", "edited");
  ASSERT_EQ(CodeOf(Mark<RequestMarkForDelete>(desk_, {Utils::GenerateUID("/empty.bin")})),
            ResultCode::Ok);
  MarkMove("/many/d2/f7.txt", "/moved/f7.txt");
  ASSERT_EQ(desk_.LocalOpCount(), 4u);
  auto result = desk_.SubmitFiles({}, {0});
  ASSERT_EQ(CodeOf(result), ResultCode::Ok) << ResultCodeToString(CodeOf(result));
  ASSERT_EQ(CodeOf(Refresh(desk_)), ResultCode::Ok);
  const std::vector<ChangeList> history = server_.driver().History();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history.back().O->size(), 4u);
  EXPECT_EQ(desk_.LocalOpCount(), 0u);
  EXPECT_TRUE(desk_.GetWorkspaceCL(0)->FilesByWUID.empty());
  EXPECT_EQ(HaveRevision(desk_, "/one.bin"), 2u);
  EXPECT_EQ(HaveRevision(desk_, "/moved/f7.txt"), 1u);
  EXPECT_EQ(HaveRevision(desk_, "/big/large.bin"), 1u);

  tree["/one.bin"] = "edited";
  tree["/moved/f7.txt"] = tree["/many/d2/f7.txt"];
  tree.erase("/many/d2/f7.txt");
  tree.erase("/empty.bin");
  EXPECT_TRUE(Tree(desk_) == tree);
  ASSERT_EQ(CodeOf(Refresh(laptop_)), ResultCode::Ok);
  ASSERT_EQ(CodeOf(Sync(laptop_, history.back().Id)), ResultCode::Ok);
  EXPECT_TRUE(Tree(laptop_) == tree) << "the second workspace's tree differs";
}

TEST_F(SubmitEndToEndTest, TheHistoryDecidesWhatAnEditOrHalfAMoveSubmits) {
  for (const char* name : {"/same.txt", "/from.txt", "/other.txt"}) Write(desk_, name, name);
  ASSERT_EQ(CodeOf(Mark<RequestMarkForAdd>(desk_, {})), ResultCode::Ok);
  ASSERT_EQ(CodeOf(desk_.SubmitFiles({}, {0})), ResultCode::Ok);
  ASSERT_EQ(CodeOf(Refresh(desk_)), ResultCode::Ok);

  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string submitted;  // the one file named in the request
    ResultCode code;
    size_t pending_after;         // local operations left
    size_t operations_in_new_cl;  // 0: no new changelist
  };
  const Case cases[] = {
      {"an edit of an unchanged file alone submits nothing and stays pending",
       [&] { Mark<RequestMarkForEdit>(desk_, {Utils::GenerateUID("/same.txt")}); }, "/same.txt",
       ResultCode::NoFilesToSubmit, 1, 0},
      {"the delete half of a move brings its add half", [&] { MarkMove("/from.txt", "/to.txt"); },
       "/from.txt", ResultCode::Ok, 1, 2},
  };
  size_t changelists = server_.driver().History().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    auto result = desk_.SubmitFiles({Utils::GenerateUID(c.submitted)});
    EXPECT_EQ(CodeOf(result), c.code) << ResultCodeToString(CodeOf(result));
    EXPECT_EQ(desk_.LocalOpCount(), c.pending_after);
    const std::vector<ChangeList> history = server_.driver().History();
    if (c.operations_in_new_cl == 0) {
      EXPECT_EQ(history.size(), changelists);
    } else {
      ASSERT_EQ(history.size(), changelists + 1);
      EXPECT_EQ(history.back().O->size(), c.operations_in_new_cl);
    }
    changelists = history.size();
    Refresh(desk_);
  }
}

// Revision numbers are the server's to give: a changelist that names the highest one there is,
// 4294967295, as a file's next revision is synced like any other, and the sync ends. No
// submission reaches that number, so the changelist goes into the branch as the server takes
// one in. The file is edited on disk without a checkout, so the sync keeps the edit and pulls
// nothing.
TEST_F(SubmitEndToEndTest, ASyncToAFileAtTheHighestRevisionNumberEndsAndKeepsTheLocalEdit) {
  Write(desk_, "/top.txt", "first");
  ASSERT_EQ(CodeOf(Mark<RequestMarkForAdd>(desk_, {})), ResultCode::Ok);
  ASSERT_EQ(CodeOf(desk_.SubmitFiles({}, {0})), ResultCode::Ok);
  ASSERT_EQ(CodeOf(Refresh(desk_)), ResultCode::Ok);
  const std::vector<ChangeList> history = server_.driver().History();
  ASSERT_FALSE(history.empty());
  ASSERT_EQ(HaveRevision(desk_, "/top.txt"), 1u);

  const std::string edited = "edited without a checkout";
  Write(desk_, "/top.txt", edited);
  auto top = std::make_shared<ChangeList>();
  top->Id = history.back().Id + 1;
  top->T = history.back().T + 1;
  top->R = RepositoryStrings::Intern("Proj");
  top->B = BranchStrings::Intern("main");
  top->U = UserStrings::Intern("alice");
  top->W = WorkspaceStrings::Intern("elsewhere");
  top->D = "at the top";
  ChangeList::Operation edit;
  edit.Op = OpStringConverter::Verb("edit");
  edit.F = "/top.txt";
  edit.RUID = Utils::GenerateUID("/top.txt");
  edit.R = std::numeric_limits<uint32_t>::max();
  edit.FS = 7;
  top->O = std::vector<ChangeList::Operation>{edit};
  Repository* repository = server_.server().FindRepository("Proj");
  ASSERT_NE(repository, nullptr);
  const std::shared_ptr<Branch> branch = repository->GetBranchByName("main");
  ASSERT_NE(branch, nullptr);
  // Nothing else asks the server anything meanwhile.
  branch->AddChangeList(top);

  ASSERT_EQ(CodeOf(Refresh(desk_)), ResultCode::Ok);
  auto synced = Sync(desk_, top->Id);
  ASSERT_TRUE(synced != nullptr) << "the sync did not end";
  EXPECT_EQ(synced->Code, ResultCode::Ok) << synced->ToString();
  EXPECT_EQ(ReadBytes(Root(desk_) / "top.txt"), edited);
  EXPECT_EQ(HaveRevision(desk_, "/top.txt"), 1u);
}

}  // namespace
}  // namespace vscm::testing
