// The workspace-changelist commands on a workspace loaded from a real server: a changelist made
// with a server id, shown, edited, listed and deleted, each answer showing the state after it.
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/crypto/uid.h"
#include "helper/records/change_list_records.h"
#include "helper/records/stash_records.h"
#include "tests/helper/commands/helper_commands_test_util.h"

namespace vscm {
namespace {

// The ids and descriptions of the changelists of a status answer, in order.
std::vector<std::pair<uint64_t, std::optional<std::string>>> Listed(
    const UpdateChangelistsStatusResult& status) {
  std::vector<std::pair<uint64_t, std::optional<std::string>>> listed;
  for (const UEWorkspaceCL& cl : *status.ChangeLists) listed.emplace_back(cl.Id, cl.Description);
  return listed;
}

TEST(ChangelistCommandsTest, CreateShowEditListAndDelete) {
  testing_util::LoadedHelper ws;
  ASSERT_TRUE(ws.Load("cl-life"));

  auto created = ws.RunAs<UpdateChangelistsStatusResult>("CreateChangelist",
                                                         R"({"Description":"Title screen"})");
  ASSERT_NE(created, nullptr);
  ASSERT_EQ(created->ChangeLists->size(), 2u);
  const UEWorkspaceCL& made = created->ChangeLists->back();
  EXPECT_GT(made.Id, 0u);  // a server-wide id
  EXPECT_EQ(made.Description, "Title screen");
  EXPECT_EQ(made.Id_AsString(), std::to_string(made.Id));
  EXPECT_EQ(created->RepositoryFileOps->size(), 1u);  // one link, no operations yet
  const std::string id = std::to_string(made.Id);

  // Without a description the changelist has none.
  auto bare = ws.RunAs<UpdateChangelistsStatusResult>("CreateChangelist", "{}");
  ASSERT_NE(bare, nullptr);
  ASSERT_EQ(bare->ChangeLists->size(), 3u);
  EXPECT_EQ(bare->ChangeLists->back().Description, std::nullopt);
  EXPECT_GT(bare->ChangeLists->back().Id, made.Id);

  // Blanks around the id are accepted, the display form is not.
  auto shown = ws.RunAs<ShowChangelistResult>("ShowChangelist", R"({"CLID":" )" + id + R"( "})");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->ChangeList->Id, made.Id);
  EXPECT_EQ(shown->OperationCount, 0);
  EXPECT_EQ(ws.Run("ShowChangelist", R"({"CLID":"CL-)" + id + R"("})")->Msg, "invalid CLID");

  // The description goes as given, blanks included.
  auto edited = ws.RunAs<UpdateChangelistsStatusResult>(
      "EditChangelist", R"({"CLID":")" + id + R"(","Description":" Menus "})");
  ASSERT_NE(edited, nullptr);
  EXPECT_EQ(Listed(*edited)[1].second, " Menus ");

  auto listed = ws.RunAs<ListChangelistsResult>("ListChangelists", "{}");
  ASSERT_NE(listed, nullptr);
  ASSERT_EQ(listed->ChangeLists->size(), 3u);
  EXPECT_EQ((*listed->ChangeLists)[0].Name(), "default");
  EXPECT_EQ((*listed->ChangeLists)[1].Description, " Menus ");

  // Deleting the default changelist leaves it in place; deleting a numbered one removes it.
  auto kept = ws.RunAs<UpdateChangelistsStatusResult>("DeleteChangelist", R"({"CLID":"0"})");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->ChangeLists->size(), 3u);
  auto deleted =
      ws.RunAs<UpdateChangelistsStatusResult>("DeleteChangelist", R"({"CLID":")" + id + R"("})");
  ASSERT_NE(deleted, nullptr);
  ASSERT_EQ(deleted->ChangeLists->size(), 2u);
  EXPECT_NE(deleted->ChangeLists->back().Id, made.Id);
  EXPECT_EQ(ws.Run("ShowChangelist", R"({"CLID":")" + id + R"("})")->Msg, "unknown changelist");

  // The same state answers the plain status command.
  auto status = ws.RunAs<UpdateChangelistsStatusResult>("UpdateChangelistsStatus", "{}");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(Listed(*status), Listed(*deleted));
  EXPECT_TRUE(status->Stashes->empty());
}

TEST(ChangelistCommandsTest, MoveFilesShowTheirOperationsAndDeleteBackToDefault) {
  testing_util::LoadedHelper ws;
  ASSERT_TRUE(ws.Load("cl-move"));
  const std::string a = ws.Write("doc/a.txt", "alpha");
  const std::string b = ws.Write("doc/b.txt", "bravo");
  ws.ReconcileAll();
  auto marked = ws.Run("MarkForAdd", R"({"Files":)" + testing_util::JsonList({a, b}) + "}");
  ASSERT_EQ(marked->Code, ResultCode::Ok) << marked->ToString();
  auto created = ws.RunAs<UpdateChangelistsStatusResult>("CreateChangelist", "{}");
  ASSERT_NE(created, nullptr);
  const std::string id = std::to_string(created->ChangeLists->back().Id);

  // The same file twice moves once; the description becomes the target's.
  auto moved = ws.RunAs<UpdateChangelistsStatusResult>(
      "MoveToChangelist", R"({"CLID":")" + id + R"(","Files":)" +
                              testing_util::JsonList({a, a, "", b}) + R"(,"Description":"Docs"})");
  ASSERT_NE(moved, nullptr);
  const UEWorkspaceCL& target = moved->ChangeLists->back();
  EXPECT_EQ(target.Description, "Docs");
  EXPECT_EQ(*target.FilesByWUID_AsStrings,
            (std::vector<std::string>{std::to_string(Utils::GenerateUID("/doc/a.txt")),
                                      std::to_string(Utils::GenerateUID("/doc/b.txt"))}));
  EXPECT_TRUE(moved->ChangeLists->front().FilesByWUID.empty());
  ASSERT_EQ(moved->RepositoryFileOps->front().Ops->size(), 2u);

  auto counted = ws.RunAs<ShowChangelistResult>("ShowChangelist", R"({"CLID":")" + id + R"("})");
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(counted->OperationCount, 2);
  EXPECT_TRUE(counted->Operations->empty());
  auto shown = ws.RunAs<ShowChangelistResult>(
      "ShowChangelist", R"({"CLID":")" + id + R"(","IncludeOperations":true})");
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->OperationCount, 2);
  std::vector<std::string> files;
  for (const FileOperation& op : *shown->Operations) {
    EXPECT_EQ(op.Op, "add");
    EXPECT_EQ(op.U, testing_util::HostedServerForCommands::kAdmin);
    files.push_back(op.F.value_or(""));
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"/doc/a.txt", "/doc/b.txt"}));

  // A move into the default changelist leaves its description alone.
  auto back = ws.RunAs<UpdateChangelistsStatusResult>(
      "MoveToChangelist",
      R"({"CLID":"0","Files":)" + testing_util::JsonList({a}) + R"(,"Description":"ignored"})");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->ChangeLists->front().FilesByWUID.size(), 1u);
  EXPECT_NE(back->ChangeLists->front().Description, "ignored");

  // Deleting the changelist puts its files back in the default one, still pending.
  auto deleted =
      ws.RunAs<UpdateChangelistsStatusResult>("DeleteChangelist", R"({"CLID":")" + id + R"("})");
  ASSERT_NE(deleted, nullptr);
  ASSERT_EQ(deleted->ChangeLists->size(), 1u);
  EXPECT_EQ(deleted->ChangeLists->front().FilesByWUID.size(), 2u);
  EXPECT_EQ(deleted->RepositoryFileOps->front().Ops->size(), 2u);
}

// A local revision of the default changelist, saved by the engine (no command asks for one):
// the commands then show the numbered changelist that holds the work and names the revision,
// "ListStashes" never lists a changelist's revision, and deleting the changelist deletes it.
TEST(ChangelistCommandsTest, ALocalRevisionShowsInItsChangelistAndGoesWithIt) {
  testing_util::LoadedHelper ws;
  ASSERT_TRUE(ws.Load("cl-revision"));
  const std::string a = ws.Write("doc/a.txt", "alpha");
  ws.ReconcileAll();
  auto marked = ws.Run("MarkForAdd", R"({"Files":)" + testing_util::JsonList({a}) + "}");
  ASSERT_EQ(marked->Code, ResultCode::Ok) << marked->ToString();

  auto save = std::make_shared<RequestSaveLocalChangeListRevision>();
  save->Description = "Before the rewrite";
  auto saved = ws.Helper().QueueAndWait(save);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(saved->Code, ResultCode::Ok) << saved->ToString();

  auto listed = ws.RunAs<ListChangelistsResult>("ListChangelists", "{}");
  ASSERT_NE(listed, nullptr);
  ASSERT_EQ(listed->ChangeLists->size(), 2u);
  EXPECT_TRUE(listed->ChangeLists->front().FilesByWUID.empty());
  const WorkspaceCL& made = listed->ChangeLists->back();
  EXPECT_EQ(made.Description, "Before the rewrite");
  EXPECT_EQ(made.FilesByWUID, std::vector<uint64_t>{Utils::GenerateUID("/doc/a.txt")});
  EXPECT_EQ(made.RevisionCount, 1);
  ASSERT_TRUE(made.RevisionStashGUID);
  const std::string guid = *made.RevisionStashGUID;
  const Workspace& engine = ws.Helper().LoadedWorkspace();
  ASSERT_TRUE(engine.GetStashItemByGuid(guid));
  EXPECT_TRUE(engine.GetStashItemByGuid(guid)->IsChangeListRevision);
  auto stashes = ws.RunAs<ListStashesResult>("ListStashes", R"({"Scope":"local"})");
  ASSERT_NE(stashes, nullptr);
  EXPECT_TRUE(stashes->Stashes->empty());

  const std::string id = std::to_string(made.Id);
  auto deleted =
      ws.RunAs<UpdateChangelistsStatusResult>("DeleteChangelist", R"({"CLID":")" + id + R"("})");
  ASSERT_NE(deleted, nullptr);
  ASSERT_EQ(deleted->ChangeLists->size(), 1u);
  EXPECT_EQ(deleted->ChangeLists->front().FilesByWUID.size(), 1u);  // back in the default, pending
  EXPECT_FALSE(engine.GetStashItemByGuid(guid));
}

}  // namespace
}  // namespace vscm
