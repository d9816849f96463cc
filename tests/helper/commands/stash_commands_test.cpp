// The text and matching rules of the stash commands: the tag rewrite of "EditStash", the scope
// words, a stash matched by its own or an earlier revision's id, and visibility by owners,
// viewers and groups; and a remote stash of a bad changelist, refused before any refresh.
#include "helper/commands/stash_commands.h"

#include <gtest/gtest.h>

#include "foundation/crypto/vorlen_string_extension.h"
#include "helper/records/stash_records.h"
#include "protocol/model/user_database.h"
#include "tests/helper/commands/helper_commands_test_util.h"

namespace vscm {
namespace {

TEST(StashTagReplacementTest, MovesOrRemovesTheTag) {
  const struct {
    std::optional<std::string> description;
    std::string tag;
    std::string value;
    std::string expected;
  } cases[] = {
      // Both occurrences go, with their values; the new value is appended once.
      {"Fix #review alice and #REVIEW bob now", "review", "carol", "Fix and now #review carol"},
      // A blank value removes the tag; the blanks left behind collapse.
      {"Fix  #review alice   the door", "review", "  ", "Fix the door"},
      {"#review alice", "review", "", ""},
      // A dot in the tag is a dot, not "any character".
      {"#v.2 old #vx2 keep", "v.2", "new", "#vx2 keep #v.2 new"},
      // Only whole tag names: "#reviewer" is another tag.
      {"#reviewer bob", "review", "x", "#reviewer bob #review x"},
      // Line structure stays; blanks around line breaks go.
      {"first #tag a \n  second", "tag", "", "first\nsecond"},
      {std::nullopt, "tag", "v", "#tag v"},
      {"keep me", "  ", "v", "keep me"},
      // Pattern characters in the tag are taken literally.
      {"a #c++ b", "c++", "", "a #c++ b"},
      {"a #x(y b", "x(y", "z", "a #x(y z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description.value_or("<none>") + " / " + c.tag);
    EXPECT_EQ(ApplyTagReplacement(c.description, c.tag, c.value), c.expected);
  }
}

TEST(StashMatchingTest, ScopesIdsAndVisibility) {
  EXPECT_EQ(ReadStashScope(" LOCAL ", StashScope::All, true), StashScope::Local);
  EXPECT_EQ(ReadStashScope("Remote", StashScope::Local, false), StashScope::Remote);
  EXPECT_EQ(ReadStashScope("  ", StashScope::Local, false), StashScope::Local);
  EXPECT_EQ(ReadStashScope(std::nullopt, StashScope::All, true), StashScope::All);
  EXPECT_EQ(ReadStashScope("all", StashScope::Local, false), std::nullopt);
  EXPECT_EQ(ReadStashScope("both", StashScope::All, true), std::nullopt);

  StashChangeList stash;
  stash.Id = 7;
  StashChangeList earlier;
  earlier.Id = 3;
  stash.PreviousRevisions->push_back(earlier);
  EXPECT_TRUE(MatchesStashId(stash, 7));
  EXPECT_TRUE(MatchesStashId(stash, 3));
  EXPECT_FALSE(MatchesStashId(stash, 4));
  stash.IsChangeListRevision = true;
  EXPECT_FALSE(MatchesStashId(stash, 7));

  StashChangeList shared;
  shared.Owners = {11};
  shared.Reviewers = {22, 500};
  EXPECT_TRUE(StashVisibility().IsVisible(shared));  // nobody signed in
  EXPECT_TRUE(StashVisibility(11, {}).IsVisible(shared));
  EXPECT_TRUE(StashVisibility(22, {}).IsVisible(shared));
  EXPECT_TRUE(StashVisibility(33, {400, 500}).IsVisible(shared));
  EXPECT_FALSE(StashVisibility(33, {400}).IsVisible(shared));
  EXPECT_FALSE(StashVisibility(33, {}).IsVisible(StashChangeList()));
}

}  // namespace
}  // namespace vscm

namespace vscm {
namespace {

using testing_util::HostedServerForCommands;

StashChangeList Made(uint64_t id, std::string guid, std::string user, std::string description,
                     std::vector<int32_t> owners, std::vector<int32_t> viewers = {}) {
  StashChangeList s;
  s.IsLocal = true;
  s.Id = id;
  s.GUID = std::move(guid);
  s.User = std::move(user);
  s.Description = std::move(description);
  s.Owners = std::move(owners);
  s.Reviewers = std::move(viewers);
  s.StashBinding = "binding-" + std::to_string(id);
  s.RepositoryMap = RepositoryMap("Game-main");
  return s;
}

// Stashes put straight into the workspace's local list: the filters and visibility of
// "ListStashes", and the refusals of the commands that pick one stash, none of which reach the
// engine's stash work.
TEST(StashCommandsOnWorkspaceTest, ListingFiltersAndChoosingOneStash) {
  testing_util::LoadedHelper ws;
  ASSERT_TRUE(ws.Load("stash-choice"));
  const int32_t me = VorlenStringExtension::VorlenHashCode(HostedServerForCommands::kAdmin);
  const int32_t admins = UserDatabase::AdminGroupId();
  const int32_t other = VorlenStringExtension::VorlenHashCode("someone");
  StashChangeList revised = Made(20, "g-20", "Alice", "Revised #Review 2", {me});
  revised.PreviousRevisions->push_back(Made(19, "g-19", "Alice", "older", {me}));
  StashChangeList cl_revision = Made(30, "g-30", "admin1", "a changelist's revision", {me});
  cl_revision.IsChangeListRevision = true;
  StashChangeList no_guid = Made(40, "", "admin1", "no guid", {me});
  StashChangeList other_map = Made(50, "g-50", "bob", "#urgent", {other}, {admins});
  other_map.RepositoryMap->Name = "Other-main";
  StashLists::Map local;
  for (const StashChangeList& s :
       {revised, cl_revision, no_guid, other_map, Made(60, "g-60", "bob", "hidden", {other}),
        Made(70, "g-70a", "x", "twin one", {me}), Made(70, "g-70b", "x", "twin two", {me})}) {
    local.insert_or_assign(s.GUID.value_or("") + std::to_string(s.Id), s);
  }
  ASSERT_EQ(ws.Helper().RunOnWorker([&](Workspace& w) -> WorkspaceHelper::ResultPtr {
    w.Stashes().SetLocal(local);
    return nullptr;
  }),
            nullptr);

  const auto ids = [&](const std::string& json) {
    std::vector<uint64_t> listed;
    auto answer = ws.RunAs<ListStashesResult>("ListStashes", json);
    if (answer) {
      for (const StashChangeList& s : *answer->Stashes) listed.push_back(s.Id);
    }
    return listed;
  };
  // Never a changelist revision, never a stash that names neither the user nor her groups.
  EXPECT_EQ(ids(R"({"Scope":"local"})"), (std::vector<uint64_t>{20, 40, 50, 70, 70}));
  EXPECT_EQ(ids(R"({"Scope":"LOCAL","CreatedBy":" LIC "})"), (std::vector<uint64_t>{20}));
  EXPECT_EQ(ids(R"({"Scope":"local","RepoMap":"other-MAIN"})"), (std::vector<uint64_t>{50}));
  EXPECT_EQ(ids(R"({"Scope":"local","Tags":[" REVIEW ","nothing"]})"), (std::vector<uint64_t>{20}));
  EXPECT_EQ(ids(R"({"Scope":"local","Tags":["urgent"]})"), (std::vector<uint64_t>{50}));
  EXPECT_EQ(ids(R"({"Scope":"remote"})"), std::vector<uint64_t>());

  const ResultCode invalid = ResultCode::InvalidParameters;
  const struct {
    std::string command;
    std::string json;
    std::string msg;
  } refusals[] = {
      {"DeleteStash", R"({"Id":70})", "multiple stashes matched; refine id or scope."},
      {"DeleteStash", R"({"Id":40})", "stash guid missing."},
      {"DeleteStash", R"({"Id":30})", "stash not found."},
      {"EditStash", R"({"Id":19,"ReplaceTag":" # "})", "invalid replace-tag"},
      {"EditStash", R"({"Id":40,"Description":"d"})", "stash guid missing."},
      {"RetrieveStash", R"({"Id":70,"BoundChangeListAction":"new","ConflictAction":"backup"})",
       "multiple stashes matched; specify a scope."},
      {"RetrieveStash", R"({"Id":60,"BoundChangeListAction":"new","ConflictAction":"backup"})",
       "stash not found."},
      {"RetrieveStash",
       R"({"Id":19,"BoundChangeListAction":"new","ConflictAction":"backup","RevisionGuid":"2"})",
       "stash revision not found."},
      {"RetrieveStash", R"({"Id":19,"BoundChangeListAction":"replace","ConflictAction":"backup"})",
       "stash is not bound to a local changelist."},
      // The default changelist is not bound to stash 20.
      {"StashChangelist", R"({"CLID":"0","Description":"d","Id":20})", "stash not found: 20"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.command + " " + r.json);
    auto answer = ws.Run(r.command, r.json);
    EXPECT_EQ(answer->Code, invalid) << answer->ToString();
    EXPECT_EQ(answer->Msg, r.msg);
  }
}

// A remote stash's changelist is checked before the workspace is refreshed from the server:
// a refusal leaves the history the workspace knows as it was.
TEST(StashCommandsOnWorkspaceTest, ARemoteStashOfABadChangelistIsRefusedBeforeARefresh) {
  testing_util::SeededHelperServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_NE(server.Submit({{"/doc/a.txt", "alpha"}}, "one"), 0u);
  testing_util::LoadedHelper ws;
  ASSERT_TRUE(ws.Load("stash-remote-checks", server.Access(), server.Folder("stash"), "Proj"));
  const uint64_t later = server.Submit({{"/doc/a.txt", "alpha two"}}, "two");
  ASSERT_NE(later, 0u);
  const Workspace& engine = ws.Helper().LoadedWorkspace();
  const uint64_t known = engine.Description().MostRecentCLID;
  ASSERT_LT(known, later);
  const struct {
    std::string clid;
    std::string msg;
  } refusals[] = {
      {"default", "invalid changelist id (expected a numeric ID)"},
      {"999", "unknown changelist"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.clid);
    auto answer = ws.Run("StashChangelist",
                         R"({"CLID":")" + r.clid + R"(","Description":"d","Scope":"remote"})");
    EXPECT_EQ(answer->Code, ResultCode::InvalidParameters) << answer->ToString();
    EXPECT_EQ(answer->Msg, r.msg);
    EXPECT_EQ(engine.Description().MostRecentCLID, known);
  }
}

}  // namespace
}  // namespace vscm
