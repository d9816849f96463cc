// The parts of the history commands that stand alone: a file's history ordered newest first
// and cut to the count, and the user and file filter of "ListOps".
#include "helper/commands/history_commands.h"

#include <gtest/gtest.h>

#include <memory>

namespace vscm {
namespace {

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

TEST(BuildFileHistoryTest, NewestFirstThenHigherChangelistThenHigherRevision) {
  // Changelist 7 is the newest; 5 and 6 share a time, and 6 holds two revisions of the file.
  std::vector<std::unique_ptr<ChangeList>> cls;
  cls.push_back(MakeChangeList(5, 100, "ann"));
  cls.push_back(MakeChangeList(6, 100, "bob"));
  cls.push_back(MakeChangeList(7, 300, "ann"));
  struct Revision {
    size_t cl;
    uint32_t r;
    const char* verb;
  };
  const Revision revisions[] = {{0, 1, "add"}, {1, 2, "edit"}, {1, 3, "edit"}, {2, 4, "delete"}};
  std::vector<ChangeList::Operation> ops;
  ops.reserve(std::size(revisions));
  for (const Revision& r : revisions) {
    ChangeList::Operation op;
    op.Op = OpStringConverter::Intern(r.verb);
    op.R = r.r;
    op.FS = 10 * r.r;
    op.OwnerChangeList = cls[r.cl].get();
    ops.push_back(op);
  }
  const std::string extension = ".txt";
  WorkspaceFile file(nullptr, "a.txt", 42, 43, &extension);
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

  EXPECT_EQ(BuildFileHistory(file, 2).Revisions->size(), 2u);
}

TEST(PendingOperationFilterTest, UsersAndFileText) {
  auto op = [](std::optional<std::string> user, std::optional<std::string> file) {
    FileOperation o;
    o.U = std::move(user);
    o.F = std::move(file);
    return o;
  };
  const PendingOperationFilter filter(" a, ,A ,b ", std::nullopt);
  EXPECT_EQ(filter.Users(), (std::vector<std::string>{"a", "b"}));
  struct Case {
    PendingOperationFilter filter;
    FileOperation op;
    bool kept;
  };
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
