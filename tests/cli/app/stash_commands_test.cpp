// What the stash commands send from their options, what they refuse before any workspace is
// loaded, the choice of one stash revision, and the listings of list-stashes and show-stash.
#include "cli/app/stash_commands.h"

#include <gtest/gtest.h>

#include "foundation/crypto/vorlen_string_extension.h"
#include "helper/records/stash_records.h"
#include "protocol/model/user_database.h"
#include "protocol/records/stash_records.h"
#include "tests/cli/app/workspace_call_test_util.h"

namespace vscm {
namespace {

using namespace stash_commands;
using testing_util::Args;
using testing_util::CapturedConsole;
using testing_util::ParamsOf;

// Turns a command line into the call for the helper, or into the status that refuses it. The first
// argument picks the function, so the list must not be empty.
Result<WorkspaceCall> Prepare(const std::vector<std::string>& args) {
  const ParsedArgs parsed = Args(args);
  const std::string& command = args.front();
  if (command == "list-stashes") return PrepareListStashes(parsed);
  if (command == "stash-changelist") return PrepareStashChangelist(parsed);
  if (command == "edit-stash") return PrepareEditStash(parsed);
  if (command == "delete-stash") return PrepareDeleteStash(parsed);
  if (command == "retrieve-stash") return PrepareRetrieveStash(parsed);
  // Reached for show-stash, which has no request of its own: its options are read into a selector,
  // a listing is requested, and the stash is picked from the answer afterwards. A bad selector
  // ends here, before any call exists.
  const Result<StashSelector> selector = ReadStashSelector(parsed);
  if (!selector.ok()) return selector.status();
  return ListForSelector(*selector);
}

// Some rows break two rules at once and so fix the order of the checks. For show-stash a bad scope
// is reported before a bad id, and for retrieve-stash a bad or missing boundcl before conflicts.
TEST(StashCommandLineTest, RefusalsComeBeforeAnyWorkspaceIsLoaded) {
  // The same text answers a missing id, 0, and forms that are no plain number, such as ST-3,
  // although the listings print ids that way. Under stash-changelist the id is optional, so a bad
  // one gets an "Invalid value" message instead.
  const std::string id = "Missing required option: id (expected a numeric stash ID)";
  // Commands that write to one stash need one definite place and refuse "all"; listing, showing
  // and retrieving accept it.
  const std::string one_place = "Invalid value for: scope (expected: local|remote)";
  const std::string any = "Invalid value for: scope (expected: all|local|remote)";
  testing_util::ExpectRefusals(
      {
          {{"list-stashes", "--scope:both"}, any},
          {{"list-stashes", "--tags:[1]"},
           "Invalid value for: tags (expected CSV like a,b or JSON list [\"a\",\"b\"])"},
          {{"show-stash", "--scope:x", "--id:0"}, any},
          {{"show-stash", "--id:0"}, id},
          {{"show-stash", "--id:ST-3"}, id},
          {{"show-stash", "--id:3", "--revision:-1"},
           "Invalid value for: revision (expected an integer >= 0)"},
          {{"show-stash", "--id:3", "--revision:two"},
           "Invalid value for: revision (expected an integer >= 0)"},
          {{"stash-changelist", "--description:d"}, "Missing required option: clid"},
          {{"stash-changelist", "--clid:0"}, "Missing required option: description"},
          {{"stash-changelist", "--clid:0", "--description:d", "--scope:all"}, one_place},
          {{"stash-changelist", "--clid:0", "--description:d", "--id:0"},
           "Invalid value for: id (expected a numeric stash ID)"},
          {{"stash-changelist", "--clid:0", "--description:d", "--replace:yes"},
           "Invalid boolean value for: replace (expected true/false or 1/0)"},
          // A bare boolean is never silently read as false.
          {{"stash-changelist", "--clid:0", "--description:d", "--replace"},
           "Invalid option format: --replace (use --replace:true)"},
          {{"stash-changelist", "--clid:0", "--description:d", "--updatecldesc:2"},
           "Invalid boolean value for: updatecldesc (expected true/false or 1/0)"},
          {{"stash-changelist", "--clid:0", "--description:d", "--owners:[1]"},
           "Invalid value for: users (expected CSV like alice,bob or JSON list "
           "[\"alice\",\"bob\"])"},
          {{"edit-stash", "--description:d"}, id},
          {{"edit-stash", "--id:5", "--description:"},
           "Missing required option: description or replace-tag"},
          {{"edit-stash", "--id:5", "--description:d", "--replace-tag:t"},
           "Invalid options: use either description or replace-tag (not both)"},
          {{"edit-stash", "--id:5", "--description:d", "--scope:all"}, one_place},
          {{"delete-stash", "--id:x"}, id},
          {{"delete-stash", "--id:5", "--scope:all"}, one_place},
          {{"retrieve-stash"}, id},
          {{"retrieve-stash", "--id:5", "--scope:none"}, any},
          {{"retrieve-stash", "--id:5", "--conflicts:backup"},
           "Missing required option: boundcl (expected: replace|new)"},
          {{"retrieve-stash", "--id:5", "--boundcl:keep"},
           "Invalid value for: boundcl (expected: replace|new)"},
          {{"retrieve-stash", "--id:5", "--boundcl:new"},
           "Missing required option: conflicts (expected: backup|overwrite)"},
          {{"retrieve-stash", "--id:5", "--boundcl:new", "--conflicts:merge"},
           "Invalid value for: conflicts (expected: backup|overwrite)"},
      },
      &Prepare);
}

// Checks the parameters handed to the helper: what is trimmed, which defaults are filled in, and
// where an absent option differs from an empty one.
TEST(StashCommandLineTest, WhatTheCallsCarry) {
  Result<WorkspaceCall> call = Prepare({"list-stashes", "--scope: Remote ", "--createdby: al ",
                                        "--repomap:Game-main", "--tags:Review,urgent"});
  EXPECT_EQ(call->command, "ListStashes");
  const auto list = ParamsOf<ListStashesParams>(call);
  EXPECT_EQ(list.Scope, "Remote");  // trimmed, its letter case kept
  EXPECT_EQ(list.CreatedBy, "al");
  EXPECT_EQ(list.RepoMap, "Game-main");
  // Tags are lowered to small letters here, unlike the scope.
  EXPECT_EQ(list.Tags, (std::vector<std::string>{"review", "urgent"}));
  // Without --scope a listing covers all stashes, while stashing and editing default to "local".
  EXPECT_EQ(ParamsOf<ListStashesParams>(Prepare({"list-stashes"})).Scope, "all");

  call = Prepare({"stash-changelist", "--clid:default", "--description: d ", "--owners:alice,Team",
                  "--replace:true", "--id:4", "--scope:REMOTE"});
  const auto stash = ParamsOf<StashChangelistParams>(call);
  EXPECT_EQ(call->command, "StashChangelist");
  EXPECT_EQ(stash.CLID, "default");  // the helper refuses it
  EXPECT_EQ(stash.Description, "d");
  EXPECT_EQ(stash.Scope, "REMOTE");
  EXPECT_EQ(stash.Id, 4u);
  EXPECT_TRUE(stash.ReplaceExistingStash);
  EXPECT_FALSE(stash.UpdateCLDescription);
  // Owner names travel as hashes computed from the text as typed, in the order given. No user
  // database is consulted here, so an unknown name is not noticed at this point.
  EXPECT_EQ(stash.Owners, (std::vector<int32_t>{VorlenStringExtension::VorlenHashCode("alice"),
                                                VorlenStringExtension::VorlenHashCode("Team")}));
  // Absent viewers are an empty list here. In edit-stash the same absence is nullopt, because
  // there it has to mean "leave as it is".
  EXPECT_EQ(stash.Viewers, std::vector<int32_t>());
  EXPECT_EQ(
      ParamsOf<StashChangelistParams>(Prepare({"stash-changelist", "--clid:0", "--description:d"}))
          .Scope,
      "local");

  // --owners: present but empty clears the owners; no --viewers keeps the stash's.
  call = Prepare({"edit-stash", "--id:5", "--replace-tag:#review", "--tag-value:", "--owners:"});
  // A description and a tag replacement exclude each other, so Description stays nullopt. The
  // empty --tag-value: arrives as an empty string, not as an absent value.
  const auto edit = ParamsOf<EditStashParams>(call);
  EXPECT_EQ(call->command, "EditStash");
  EXPECT_EQ(edit.Id, 5u);
  EXPECT_EQ(edit.Scope, "local");
  EXPECT_EQ(edit.Description, std::nullopt);
  EXPECT_EQ(edit.ReplaceTag, "#review");
  EXPECT_EQ(edit.TagValue, "");
  EXPECT_EQ(edit.Owners, std::vector<int32_t>());
  EXPECT_EQ(edit.Viewers, std::nullopt);
  // The counterpart of the call above: a description instead of a tag, viewers given and owners
  // left out, so nullopt now falls on the owners.
  const auto described = ParamsOf<EditStashParams>(
      Prepare({"edit-stash", "--id:5", "--description:New text", "--viewers:bob"}));
  EXPECT_EQ(described.Description, "New text");
  EXPECT_EQ(described.Owners, std::nullopt);
  EXPECT_EQ(described.Viewers,
            (std::vector<int32_t>{VorlenStringExtension::VorlenHashCode("bob")}));

  call = Prepare({"delete-stash", "--id: 9 ", "--scope:Remote"});
  EXPECT_EQ(call->command, "DeleteStash");
  EXPECT_EQ(ParamsOf<DeleteStashParams>(call).Id, 9u);
  EXPECT_EQ(ParamsOf<DeleteStashParams>(call).Scope, "Remote");

  // --revision is a GUID here: "2" goes as text.
  call = Prepare(
      {"retrieve-stash", "--id:9", "--boundcl: Replace ", "--conflicts:BACKUP", "--revision: 2 "});
  // The two choices are accepted in any letter case and passed on trimmed but otherwise as typed:
  // " Replace " becomes "Replace". The scope defaults to "all", unlike that of edit-stash.
  const auto retrieve = ParamsOf<RetrieveStashParams>(call);
  EXPECT_EQ(call->command, "RetrieveStash");
  EXPECT_EQ(retrieve.Scope, "all");
  EXPECT_EQ(retrieve.BoundChangeListAction, "Replace");
  EXPECT_EQ(retrieve.ConflictAction, "BACKUP");
  EXPECT_EQ(retrieve.RevisionGuid, "2");
  // Without --revision no GUID is sent at all, rather than an empty one.
  EXPECT_EQ(ParamsOf<RetrieveStashParams>(
                Prepare({"retrieve-stash", "--id:9", "--boundcl:new", "--conflicts:overwrite"}))
                .RevisionGuid,
            std::nullopt);
}

// Builds a stash without owner, map, description or operations. A time of 0 is printed as
// <unknown-time>, which keeps the expected listings free of real dates.
StashChangeList Stash(uint64_t id, const char* guid, int64_t time, bool local = true) {
  StashChangeList s;
  s.Id = id;
  s.GUID = guid;
  s.Timestamp = time;
  s.IsLocal = local;
  return s;
}

// The head and its earlier revisions are put in one row by time. Here aaa (100) becomes revision
// 1, bbb (250) revision 2 and the head ccc (300) revision 3; AAA (50) is a repeat and gets no
// number.
TEST(StashCommandLineTest, RevisionsAreNumberedByTimeAndChosenByNumber) {
  // Stored out of time order, with a repeated GUID that differs only in letter case.
  StashChangeList head = Stash(7, "ccc", 300);
  head.PreviousRevisions->push_back(Stash(5, "bbb", 250));
  head.PreviousRevisions->push_back(Stash(6, "aaa", 100));
  head.PreviousRevisions->push_back(Stash(8, "AAA", 50));
  // The wanted stash stands second, so taking the first one would be noticed.
  const std::vector<StashChangeList> stashes = {Stash(1, "x", 10), head};

  StashSelection selection;
  StashSelector selector;
  selector.id = 5;  // an earlier revision's id selects the stash
  {
    CapturedConsole console;
    ASSERT_EQ(SelectStashRevision(stashes, selector, &selection), 0);
  }
  // The selection points into the vector passed in and holds no copies, so that vector must stay
  // alive and unchanged as long as the selection is used.
  EXPECT_EQ(selection.stash, &stashes[1]);
  ASSERT_EQ(selection.revisions.size(), 3u);
  EXPECT_EQ(selection.revisions[0]->Id, 6u);  // "aaa" kept, "AAA" dropped
  EXPECT_EQ(selection.revisions[1]->Id, 5u);
  EXPECT_EQ(selection.revisions[2]->Id, 7u);
  // An index from 0, while users count revisions from 1: index 2 is revision 3, the latest, which
  // is taken when the selector names no revision.
  EXPECT_EQ(selection.selected, 2u);
  selector.revision = 1;
  // Revision 1 is index 0, the oldest. The same selection object is filled again, so results of
  // the earlier call must not linger in it.
  ASSERT_EQ(SelectStashRevision(stashes, selector, &selection), 0);
  EXPECT_EQ(selection.revisions[selection.selected]->GUID, "aaa");

  // Each row brings its own stashes. In the first the limit is 3, not 4, because the repeated GUID
  // is not counted. In the last the two stashes share the id and differ in scope, so the message
  // lists both, with <no-guid> for the empty GUID.
  const struct {
    uint64_t id;
    int32_t revision;
    std::vector<StashChangeList> stashes;
    std::string err;
  } refusals[] = {
      {7, 4, stashes, "Invalid value for: revision (expected 0..3)\n"},
      {2, 0, stashes, "Stash not found.\n"},
      // One id in a local and a remote stash.
      {1,
       0,
       {Stash(1, "x", 10), Stash(1, "", 20, false)},
       "Multiple stashes matched. Use --scope to disambiguate.\n  local  id:ST-1  guid:x\n"
       "  remote  id:ST-1  guid:<no-guid>\n"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.err);
    // A new capture for each row, so that the error text compared below holds the output of one
    // call.
    CapturedConsole console;
    selector.id = r.id;
    selector.revision = r.revision;
    // A selection that fails returns 2, the exit code of a usage error, even when the stash is
    // simply not there.
    EXPECT_EQ(SelectStashRevision(r.stashes, selector, &selection), 2);
    EXPECT_EQ(console.err(), r.err);
  }
}

TEST(StashCommandLineTest, Listing) {
  ListStashesResult answer;
  StashChangeList older = Stash(3, "g3", 0, false);
  // The line break must become a space, so that a stash stays on one line. #Review and #review are
  // one tag, listed once in small letters, while the description keeps its own spelling.
  older.Description = "Line one\nline two #Review #urgent x #review";
  older.User = " alice ";
  older.RepositoryMap = RepositoryMap();
  older.RepositoryMap->Name = "Game-main";
  // Two blank operations are enough, since the listing shows just their number.
  older.StashOperations->resize(2);
  older.PreviousRevisions->push_back(Stash(2, "g2", 0));
  StashChangeList newer = Stash(4, "g4", 0);
  newer.Timestamp = 0;
  // Given as 3, 0, 4 with equal times and printed as 4, 3, 0, so the higher id comes first. Id 0
  // is shown as <no-id>.
  answer.Stashes = {older, Stash(0, "g0", 0), newer};
  {
    CapturedConsole console;
    EXPECT_EQ(PrintListStashes(&answer, WorkspaceShown{"ws1", "/w"}), 0);
    // The revision count includes the head: ST-3 has one earlier revision and shows revs:2, the
    // others show revs:1.
    EXPECT_EQ(console.out(),
              "Workspace: ws1  (/w)\n"
              "Stashes:\n"
              "local  <unknown-time>  id:ST-4  user:<unknown-user>  map:<no-repomap>  ops:0  "
              "revs:1  tags:<none>  <no description>\n"
              "remote  <unknown-time>  id:ST-3  user:alice  map:Game-main  ops:2  revs:2  "
              "tags:review,urgent  Line one line two #Review #urgent x #review\n"
              "local  <unknown-time>  id:<no-id>  user:<unknown-user>  map:<no-repomap>  ops:0  "
              "revs:1  tags:<none>  <no description>\n");
  }
  {
    CapturedConsole console;
    answer.Stashes->clear();
    // An empty workspace path drops the parentheses after the name instead of printing them empty.
    EXPECT_EQ(PrintListStashes(&answer, WorkspaceShown{"ws1", ""}), 0);
    EXPECT_EQ(console.out(), "Workspace: ws1\nNo stashes found.\n");
    // A refusal arrives as a plain VorlenResult, not as a listing, and a lost answer as null. Both
    // end with 1 and must not be taken for an empty list.
    const VorlenResult refused(ResultCode::InvalidParameters, "invalid scope");
    EXPECT_EQ(PrintListStashes(&refused, WorkspaceShown{"ws1", ""}), 1);
    EXPECT_EQ(PrintListStashes(nullptr, WorkspaceShown{"ws1", ""}), 1);
  }
}

// Shows one stash in full, first its latest revision with a user database, then an earlier
// revision without one.
TEST(StashCommandLineTest, ShowStashWithRevisionsOwnersAndOperations) {
  UserDatabase db;
  // A stash stores ids, not names. The users get the hash of their name as id, the same value that
  // the options send, so that the database can turn it back into a name.
  const int32_t alice = VorlenStringExtension::VorlenHashCode("alice");
  const int32_t artists = VorlenStringExtension::VorlenHashCode("Artists");
  db.Users.push_back(std::make_unique<User>());
  db.Users.back()->Name = "alice";
  db.Users.back()->Id = alice;
  db.UserGroups.push_back(std::make_unique<UserGroup>());
  db.UserGroups.back()->Name = "Artists";
  db.UserGroups.back()->Id = artists;
  db.Initialize();

  StashChangeList head = Stash(7, "g7", 0);
  head.Description = "Head #wip";
  // Alice is given twice and 99 belongs to nobody. The line becomes "<unknown:99>,alice": the
  // repeat is dropped, and the entries are sorted by their text, where '<' comes before letters.
  head.Owners = {alice, alice, 99};
  head.Reviewers = {artists};
  StashChangeList::Operation op;
  op.Op = "edit";
  op.WorkspaceFile = "/b.txt";
  op.Repository = "Game";
  op.Branch = "main";
  StashChangeList::Operation add = op;
  add.Op = "add";
  // Without a workspace path the operation has to be shown by its File instead. Stored second, it
  // is printed first, because the operations are listed by path: /A.txt before /b.txt.
  add.WorkspaceFile.reset();
  add.File = "/A.txt";
  head.StashOperations = {op, add};
  head.PreviousRevisions->push_back(Stash(6, "g6", 0));
  ListStashesResult answer;
  answer.Stashes = {head};

  StashSelector selector;
  selector.id = 7;
  {
    CapturedConsole console;
    EXPECT_EQ(PrintShowStash(&answer, WorkspaceShown{"ws1", ""}, selector, &db), 0);
    // Compared whole, so the order of the blocks and the padding of the labels count too. There is
    // no "Revision:" block, because the latest revision is the one selected.
    EXPECT_EQ(console.out(),
              "Workspace:\n"
              "  Name: ws1\n"
              "  Path: <none>\n"
              "Stash:\n"
              "  ID               : ST-7\n"
              "  GUID             : g7\n"
              "  Scope            : local\n"
              "  User             : <unknown-user>\n"
              "  Repository map   : <no-repomap>\n"
              "  Timestamp        : <unknown-time>\n"
              "  Owners           : <unknown:99>,alice\n"
              "  Viewers          : group:Artists\n"
              "  Operations       : 2\n"
              "  Revisions        : 2\n"
              "  Selected revision: 2\n"
              "  Tags             : wip\n"
              "  Description      : Head #wip\n"
              "\n"
              "Revisions:\n"
              "* <unknown-time>  rev:2  (latest)  id:ST-7  guid:g7  ops:2\n"
              "  <unknown-time>  rev:1  id:ST-6  guid:g6  ops:0\n"
              "\n"
              "Operations:\n"
              "  add  /A.txt  (Game/main)\n"
              "  edit  /b.txt  (Game/main)\n");
  }
  // Revision 1 is the older g6, which has no operations, while the head has two.
  selector.revision = 1;
  {
    CapturedConsole console;
    // A missing user database is allowed: ids are then printed as unknown and the command still
    // ends with 0.
    EXPECT_EQ(PrintShowStash(&answer, WorkspaceShown{"ws1", "/w"}, selector, nullptr), 0);
    const std::string out = console.out();
    EXPECT_NE(out.find("  Owners           : <unknown:"), std::string::npos) << out;
    EXPECT_NE(out.find("  Selected revision: 1\n"), std::string::npos) << out;
    // An earlier revision gets a block with its own details, since the "Stash:" part describes the
    // stash as a whole.
    EXPECT_NE(out.find("Revision:\n  Revision   : 1\n  GUID       : g6\n"), std::string::npos)
        << out;
    // The star moves to the selected revision, while "(latest)" stays with revision 2.
    EXPECT_NE(out.find("  <unknown-time>  rev:2  (latest)  id:ST-7"), std::string::npos) << out;
    EXPECT_NE(out.find("* <unknown-time>  rev:1  id:ST-6"), std::string::npos) << out;
    // The operations are those of the selected revision, not of the head; otherwise two lines
    // would stand here.
    EXPECT_NE(out.find("\nOperations:\n  <none>\n"), std::string::npos) << out;
  }
}

// One capture spans all the calls, so the comparison at the end also checks their order and that
// the failed ones add nothing to the output.
TEST(StashCommandLineTest, StashAndDeleteAnswers) {
  CapturedConsole console;
  StashChangeListResult made(ResultCode::Ok, Stash(12, "g12", 1, false));
  made.NewStashChangeList->PreviousRevisions->push_back(Stash(11, "g11", 0));
  EXPECT_EQ(PrintStashChangelist(&made), 0);
  // Printing leaves the answer as it was: the second call gives the same line, with the same count
  // of 2 revisions.
  EXPECT_EQ(PrintStashChangelist(&made), 0);
  // A success that carries no stash still gets a confirmation, without id or GUID.
  StashChangeListResult plain(ResultCode::Ok);
  EXPECT_EQ(PrintStashChangelist(&plain), 0);
  const VorlenResult refused(ResultCode::InvalidParameters, "unknown changelist");
  // The helper's refusals are failures of the run, not usage errors.
  EXPECT_EQ(PrintStashChangelist(&refused), 1);
  // A null answer counts as a failed run, like a refusal.
  EXPECT_EQ(PrintDeleteStash(nullptr), 1);
  EXPECT_EQ(PrintDeleteStash(&refused), 1);
  const VorlenResult ok(ResultCode::Ok);
  EXPECT_EQ(PrintDeleteStash(&ok), 0);
  // Four lines from seven calls: the two refusals and the null answer print nothing here.
  EXPECT_EQ(console.out(),
            "Stash: remote  id:ST-12  guid:g12  ops:0  revs:2\n"
            "Stash: remote  id:ST-12  guid:g12  ops:0  revs:2\n"
            "Stash created.\n"
            "Stash deleted.\n");
}

}  // namespace
}  // namespace vscm
