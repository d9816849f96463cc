// The parts of the history commands that stand alone: a file's history ordered newest first
// and cut to the count, and the user and file filter of "ListOps".
#include "helper/commands/history_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "tests/helper/commands/helper_commands_test_util.h"

namespace vscm {
namespace {

// The description is derived from the id, so id 7 gives "cl 7", which the first test expects back
// on the newest entry. Workspace and branch are the same for each changelist, so the order can
// depend only on id, time and revision.
std::unique_ptr<ChangeList> MakeChangeList(uint64_t id, uint64_t ticks, const std::string& user) {
  auto cl = std::make_unique<ChangeList>();
  cl->Id = id;
  cl->T = ticks;
  cl->U = UserStrings::Intern(user);
  cl->W = WorkspaceStrings::Intern("desk");
  cl->B = BranchStrings::Intern("main");
  cl->D = "cl " + std::to_string(id);
  return cl;
}

// Checks the three sort keys one after the other. Changelist 7 leads by its time of 300; 6 and 5
// tie at 100, so the higher id goes first; inside 6, revision 3 comes before revision 2.
TEST(BuildFileHistoryTest, NewestFirstThenHigherChangelistThenHigherRevision) {
  // Changelist 7 is the newest; 5 and 6 share a time, and 6 holds two revisions of the file.
  std::vector<std::unique_ptr<ChangeList>> cls;
  // The changelists live behind unique_ptr, so the raw pointers taken from them below stay valid
  // while this vector is alive.
  cls.push_back(MakeChangeList(5, 100, "ann"));
  cls.push_back(MakeChangeList(6, 100, "bob"));
  cls.push_back(MakeChangeList(7, 300, "ann"));
  struct Revision {
    size_t cl;
    uint32_t r;
    const char* verb;
  };
  // The first number is an index into cls, not a changelist id: {1, 3, "edit"} is revision 3 made
  // in changelist 6. The rows run oldest first, so a history left in insertion order fails the
  // check.
  const Revision revisions[] = {{0, 1, "add"}, {1, 2, "edit"}, {1, 3, "edit"}, {2, 4, "delete"}};
  std::vector<ChangeList::Operation> ops;
  ops.reserve(std::size(revisions));
  for (const Revision& r : revisions) {
    ChangeList::Operation op;
    op.Op = OpStringConverter::Intern(r.verb);
    op.R = r.r;
    // The size follows the revision number, so the 40 expected on the newest entry proves that it
    // came from revision 4.
    op.FS = 10 * r.r;
    // The operation itself is given no id, time or user; the ones expected in the history are
    // reached through this pointer.
    op.OwnerChangeList = cls[r.cl].get();
    ops.push_back(op);
  }
  const std::string extension = ".txt";
  WorkspaceFile file(nullptr, "a.txt", 42, 43, &extension);
  // Addresses of the elements are handed out only once ops is complete. Adding to ops after this
  // point could move its elements and leave those addresses dangling.
  for (const auto& op : ops) file.AddOperation(&op);

  const auto history = BuildFileHistory(file, 50);
  EXPECT_EQ(history.WUID, 42u);
  EXPECT_EQ(history.Name, "/a.txt");
  std::vector<std::pair<uint64_t, uint32_t>> order;
  for (const auto& entry : *history.Revisions) order.emplace_back(entry.CLID, entry.Revision);
  EXPECT_EQ(order, (std::vector<std::pair<uint64_t, uint32_t>>{{7, 4}, {6, 3}, {6, 2}, {5, 1}}));
  const auto& newest = history.Revisions->front();
  EXPECT_EQ(newest.Operation, "delete");
  EXPECT_EQ(newest.FileSize, 40);
  EXPECT_EQ(newest.User, "ann");
  EXPECT_EQ(newest.Workspace, "desk");
  EXPECT_EQ(newest.Branch, "main");
  EXPECT_EQ(newest.Description, "cl 7");
  EXPECT_EQ(newest.TimeStamp, 300u);

  // The file has four revisions, so a count of 2 must cut the list.
  EXPECT_EQ(BuildFileHistory(file, 2).Revisions->size(), 2u);
}

TEST(PendingOperationFilterTest, UsersAndFileText) {
  auto op = [](std::optional<std::string> user, std::optional<std::string> file) {
    FileOperation o;
    o.U = std::move(user);
    o.F = std::move(file);
    return o;
  };
  // The list is split at commas and each piece is trimmed: "a", "", "A", "b". The blank piece is
  // dropped, and "A" repeats "a" when letter case is ignored, so the first spelling stays.
  const PendingOperationFilter filter(" a, ,A ,b ", std::nullopt);
  EXPECT_EQ(filter.Users(), (std::vector<std::string>{"a", "b"}));
  struct Case {
    PendingOperationFilter filter;
    FileOperation op;
    bool kept;
  };
  // A user filter rejects an operation whose user is absent or blank, and a file filter rejects
  // one without a file. The file text is trimmed and may match anywhere in the path in either
  // case, so " ART " finds "/Game/art/hero.png". With both filters set both must match, and a
  // blank filter counts as none.
  const Case cases[] = {
      {filter, op("A", "/x"), true},
      {filter, op("b", "/x"), true},
      {filter, op("c", "/x"), false},
      {filter, op(std::nullopt, "/x"), false},
      {filter, op(" ", "/x"), false},
      {PendingOperationFilter(std::nullopt, " ART "), op("c", "/Game/art/hero.png"), true},
      {PendingOperationFilter(std::nullopt, "ART"), op("c", "/code/main.cpp"), false},
      {PendingOperationFilter(std::nullopt, "art"), op("c", std::nullopt), false},
      {PendingOperationFilter("b", "art"), op("B", "/art/a"), true},
      {PendingOperationFilter("b", "art"), op("a", "/art/a"), false},
      {PendingOperationFilter("  ", "  "), op(std::nullopt, std::nullopt), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op.U.value_or("<none>") + " " + c.op.F.value_or("<none>"));
    EXPECT_EQ(c.filter.Keeps(c.op), c.kept);
  }
}

}  // namespace
}  // namespace vscm

namespace vscm {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the entries, so a comparison with the result checks the sorting as well as
// the ids. It serves both the flat Entries and the revisions of a single file.
std::vector<uint64_t> Ids(const std::vector<GetHistoryResult::HistoryEntry>& entries) {
  std::vector<uint64_t> ids;
  for (const auto& entry : entries) ids.push_back(entry.CLID);
  return ids;
}

// The order of the steps matters: the workspace loads between two submits of another client, so it
// starts one changelist behind and a refresh becomes visible. Sync comes last because it first
// needs the file server's endpoint in the workspace's settings.
TEST(HistoryCommandsTest, HistoryRevisionsAndSyncOfWhatAnotherWorkspaceSubmitted) {
  testing_util::SeededHelperServer server;
  ASSERT_TRUE(server.Start());
  const uint64_t first = server.Submit({{"/doc/a.txt", "alpha"}, {"/art/hero.png", "hero"}}, "one");
  ASSERT_NE(first, 0u);
  testing_util::LoadedHelper ws;
  ASSERT_TRUE(ws.Load("history", server.Access(), server.Folder("history"), "Proj"));
  // Changes only a.txt, so the folder "art" keeps a history of one changelist while the root has
  // two.
  const uint64_t second = server.Submit({{"/doc/a.txt", "alpha two"}}, "two");
  ASSERT_GT(second, first);
  // Held by reference so that the later checks read the current description after each command.
  const Workspace& engine = ws.Helper().LoadedWorkspace();
  const std::string root = ws.Root().string();

  // A count below 1 is refused before anything is fetched from the server.
  const uint64_t known = engine.Description().MostRecentCLID;
  EXPECT_EQ(ws.Run("GetHistory", R"({"Count":0})")->Code, ResultCode::InvalidParameters);
  EXPECT_EQ(engine.Description().MostRecentCLID, known);
  // Without this gap the check above would prove nothing, as a refresh would have had no newer
  // changelist to bring in.
  EXPECT_LT(known, second);

  // Nothing named: the root's history, newest first, after a refresh.
  auto all = ws.RunAs<GetHistoryResult>("GetHistory", R"({"Count":5})");
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->TargetType, "directory");
  EXPECT_EQ(all->TargetPath, root);
  EXPECT_EQ(Ids(*all->Entries), (std::vector<uint64_t>{second, first}));
  EXPECT_EQ(all->Entries->front().Description, "two");
  EXPECT_EQ(engine.Description().MostRecentCLID, second);
  // Neither the trailing slash nor the absent count stands in the way, and the second changelist
  // is left out because it touched nothing under this folder.
  auto art = ws.RunAs<GetHistoryResult>("GetHistory", R"({"Directory":")" + root + R"(/art/"})");
  ASSERT_NE(art, nullptr);
  EXPECT_EQ(Ids(*art->Entries), (std::vector<uint64_t>{first}));
  auto one = ws.RunAs<GetHistoryResult>("GetHistory", R"({"Count":1})");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(Ids(*one->Entries), (std::vector<uint64_t>{second}));

  // The same file twice, in other letters: one history, also in Entries.
  const std::string a = ws.Path("doc/a.txt");
  auto file = ws.RunAs<GetHistoryResult>(
      "GetHistory", R"({"File":")" + a + R"(","Files":[")" + ws.Path("DOC/A.TXT") + R"("]})");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->TargetType, "file");
  // The target keeps the spelling given in "File", not the upper-case one from "Files".
  EXPECT_EQ(file->TargetPath, a);
  ASSERT_EQ(file->FileHistories->size(), 1u);
  const auto& revisions = *file->FileHistories->front().Revisions;
  EXPECT_EQ(Ids(revisions), (std::vector<uint64_t>{second, first}));
  EXPECT_EQ(revisions.front().Operation, "edit");
  EXPECT_EQ(revisions.front().Revision, 2u);
  // "alpha two" is 9 bytes long.
  EXPECT_EQ(revisions.front().FileSize, 9);
  EXPECT_EQ(revisions.back().Operation, "add");
  EXPECT_EQ(Ids(*file->Entries), Ids(revisions));

  // Two files: two histories in order, no single target; a file the server never had, in a
  // mapped folder, has an empty history.
  auto two = ws.RunAs<GetHistoryResult>(
      "GetHistory", R"({"Files":)" +
                        testing_util::JsonList({ws.Path("art/hero.png"), ws.Path("doc/new.txt")}) +
                        "}");
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->TargetType, "files");
  EXPECT_EQ(two->TargetPath, std::nullopt);
  ASSERT_EQ(two->FileHistories->size(), 2u);
  EXPECT_EQ(two->FileHistories->at(0).Name, "/art/hero.png");
  EXPECT_EQ(Ids(*two->FileHistories->at(0).Revisions), (std::vector<uint64_t>{first}));
  EXPECT_TRUE(two->FileHistories->at(1).Revisions->empty());
  // With several files the revisions are found only in FileHistories; the flat list is filled for
  // a single file.
  EXPECT_TRUE(two->Entries->empty());
  EXPECT_EQ(ws.Run("GetHistory", R"({"File":"/elsewhere/x.txt"})")->Msg,
            "File not found in workspace: /elsewhere/x.txt");

  // A revision with its operations named by their repository paths.
  auto shown = ws.RunAs<ShowRevisionResult>("ShowRevision",
                                            R"({"CLID":" )" + std::to_string(first) + R"( "})");
  // The id was sent with a blank on each side, so this also shows that the number is trimmed
  // before it is read.
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->Revision->Id, first);
  ASSERT_EQ(shown->OperationCount, 2);
  std::vector<std::string> names;
  for (const auto& op : *shown->Operations) names.push_back(op.F.value_or(""));
  // Sorted here so that the check doesn't depend on the order in which the operations are
  // returned.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/art/hero.png", "/doc/a.txt"}));
  EXPECT_EQ(ws.Run("ShowRevision", R"({"CLID":"999999"})")->Msg, "unknown revision");

  // Sync: the newest by default into the workspace, from the file server the settings name;
  // an older one into another folder.
  auto edited = ws.Run("EditWorkspace", R"({"PrimaryFSName":"FS-DEFAULT","PrimaryFSEndpoint":")" +
                                            server.FileServerEndpoint() + R"("})");
  ASSERT_EQ(edited->Code, ResultCode::Ok) << edited->ToString();
  EXPECT_EQ(engine.Description().PrimaryFS->Endpoint, server.FileServerEndpoint());
  // One past the newest changelist is refused rather than taken as the newest.
  EXPECT_EQ(ws.Run("Sync", R"({"CLID":")" + std::to_string(second + 1) + R"("})")->Msg,
            "Invalid CLID");
  auto synced = ws.Run("Sync", "{}");
  ASSERT_EQ(synced->Code, ResultCode::Ok) << synced->ToString();
  EXPECT_EQ(testing_util::ReadFileText(ws.Path("doc/a.txt")), "alpha two");
  // The second changelist didn't touch this file, so a sync to the newest state must also bring
  // files last changed earlier.
  EXPECT_EQ(testing_util::ReadFileText(ws.Path("art/hero.png")), "hero");
  // Only the folder "elsewhere" exists at this point; the sync has to create "new/deeper" itself,
  // or the directory iterator below would throw.
  const fs::path elsewhere = server.Folder("elsewhere") / "new" / "deeper";
  auto old = ws.Run("Sync", R"({"CLID":")" + std::to_string(first) + R"(","Files":[")" + a +
                                R"("],"DestinationPath":" )" + elsewhere.string() + R"( "})");
  ASSERT_EQ(old->Code, ResultCode::Ok) << old->ToString();
  std::vector<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(elsewhere)) {
    if (entry.is_regular_file()) written.push_back(testing_util::ReadFileText(entry.path()));
  }
  // The first changelist also holds hero.png, but "Files" names only a.txt, so one file is
  // written, with the content of its first revision.
  EXPECT_EQ(written, (std::vector<std::string>{"alpha"}));
  // Syncing an older revision into another folder must leave the workspace's own copy at the newer
  // one.
  EXPECT_EQ(testing_util::ReadFileText(ws.Path("doc/a.txt")), "alpha two");
}

}  // namespace
}  // namespace vscm
