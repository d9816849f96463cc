// The main road through the helper alone, against `vscm host-server` in a process of its own: a
// workspace marks files, groups them in a new changelist and submits it; a second workspace
// syncs the same bytes, and the history, the revision and the pending operations show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "helper/records/change_list_records.h"
#include "tests/helper/commands/helper_commands_test_util.h"

namespace vscm {
namespace {

std::vector<std::string> Files(const ListOpsResult& listed) {
  std::vector<std::string> files;
  for (const UEFileOperation& op : *listed.Operations) files.push_back(op.F.value_or(""));
  std::sort(files.begin(), files.end());
  return files;
}

TEST(HelperMainRoadTest, SubmitAChangelistThenSyncItElsewhereAndFindItInTheHistory) {
  testing_util::LoadedHelper first;
  ASSERT_TRUE(first.Load("road-one"));
  const std::string small = "alpha bytes\n";
  const std::string large = std::string(300'000, 'x') + "the end";
  const std::string a = first.Write("road/a.txt", small);
  const std::string b = first.Write("road/deep/b.bin", large);
  first.ReconcileAll();
  auto marked = first.Run("MarkForAdd", R"({"Files":)" + testing_util::JsonList({a, b}) + "}");
  ASSERT_EQ(marked->Code, ResultCode::Ok) << marked->ToString();
  auto created =
      first.RunAs<UpdateChangelistsStatusResult>("CreateChangelist", R"({"Description":"Road"})");
  ASSERT_NE(created, nullptr);
  const std::string id = std::to_string(created->ChangeLists->back().Id);
  auto moved = first.Run("MoveToChangelist", R"({"CLID":")" + id + R"(","Files":)" +
                                                 testing_util::JsonList({a, b}) + "}");
  ASSERT_EQ(moved->Code, ResultCode::Ok) << moved->ToString();

  // Everyone's pending operations, kept by user and by file, letter case ignored.
  auto mine = first.RunAs<ListOpsResult>(
      "ListOps", R"({"Users":" nobody, ,ADMIN1 ,admin1","FileContains":" ROAD/ "})");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(Files(*mine), (std::vector<std::string>{"/road/a.txt", "/road/deep/b.bin"}));
  EXPECT_EQ(mine->OperationCount, 2);
  auto deep = first.RunAs<ListOpsResult>("ListOps", R"({"FileContains":"DEEP","Refresh":false})");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(Files(*deep), (std::vector<std::string>{"/road/deep/b.bin"}));
  auto others = first.RunAs<ListOpsResult>("ListOps", R"({"Users":"nobody"})");
  ASSERT_NE(others, nullptr);
  EXPECT_EQ(others->OperationCount, 0);

  auto submitted = first.Run("SubmitWorkspaceChangelist",
                             R"({"CLID":")" + id + R"(","Description":"Road submitted"})");
  ASSERT_EQ(submitted->Code, ResultCode::Ok) << submitted->ToString();
  auto after = first.RunAs<ListOpsResult>("ListOps", R"({"FileContains":"/road/"})");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->OperationCount, 0);

  // The history of the file and of its folder list the submitted changelist.
  auto history = first.RunAs<GetHistoryResult>("GetHistory", R"({"File":")" + a + R"("})");
  ASSERT_NE(history, nullptr);
  ASSERT_EQ(history->Entries->size(), 1u);
  const GetHistoryResult::HistoryEntry& entry = history->Entries->front();
  EXPECT_EQ(entry.Description, "Road submitted");
  EXPECT_EQ(entry.Operation, "add");
  EXPECT_EQ(entry.Revision, 1u);
  EXPECT_EQ(entry.FileSize, static_cast<int64_t>(small.size()));
  EXPECT_EQ(entry.User, testing_util::HostedServerForCommands::kAdmin);
  EXPECT_EQ(entry.Workspace, "road-one");
  auto folder = first.RunAs<GetHistoryResult>(
      "GetHistory", R"({"Directory":")" + first.Path("road/deep") + R"("})");
  ASSERT_NE(folder, nullptr);
  ASSERT_EQ(folder->Entries->size(), 1u);
  EXPECT_EQ(folder->Entries->front().CLID, entry.CLID);
  auto revision = first.RunAs<ShowRevisionResult>(
      "ShowRevision", R"({"CLID":")" + std::to_string(entry.CLID) + R"("})");
  ASSERT_NE(revision, nullptr);
  ASSERT_EQ(revision->OperationCount, 2);
  std::vector<std::string> names;
  for (const auto& op : *revision->Operations) names.push_back(op.F.value_or(""));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/road/a.txt", "/road/deep/b.bin"}));
  EXPECT_EQ(revision->Revision->D, "Road submitted");

  // A second workspace of the same branch gets the same bytes.
  testing_util::LoadedHelper second;
  ASSERT_TRUE(second.Load("road-two"));
  auto synced = second.Run("Sync", "{}");
  ASSERT_EQ(synced->Code, ResultCode::Ok) << synced->ToString();
  EXPECT_EQ(testing_util::ReadFileText(second.Path("road/a.txt")), small);
  EXPECT_EQ(testing_util::ReadFileText(second.Path("road/deep/b.bin")), large);
  auto seen = second.RunAs<GetHistoryResult>("GetHistory", R"({"Count":1})");
  ASSERT_NE(seen, nullptr);
  ASSERT_EQ(seen->Entries->size(), 1u);
  EXPECT_EQ(seen->Entries->front().CLID, entry.CLID);
}

}  // namespace
}  // namespace vscm
