// What add, edit, delete, move, revert and list-ops send from their options, what they refuse
// before any workspace is loaded, and the listing of list-ops.
#include "cli/app/file_commands.h"

#include <gtest/gtest.h>

#include "helper/records/change_list_records.h"
#include "helper/records/file_command_records.h"
#include "tests/cli/app/workspace_call_test_util.h"

namespace vscm {
namespace {

using namespace file_commands;
using testing_util::Args;
using testing_util::CapturedConsole;
using testing_util::FromCurrentDirectory;
using testing_util::ParamsOf;

using Prepare = Result<WorkspaceCall> (*)(const ParsedArgs&);

// Looks up the Prepare function for the first word of a command line, so that one table of
// refusals can cover all six commands. They fit one map because they share the signature Prepare
// names: parsed options in, a WorkspaceCall or an error out. A word that is not a key makes
// map::at throw, so a mistyped command fails the test rather than exercising some other command.
Prepare PrepareOf(const std::string& command) {
  const std::map<std::string, Prepare> prepares = {
      {"add", &PrepareMarkForAdd}, {"edit", &PrepareMarkForEdit}, {"delete", &PrepareMarkForDelete},
      {"move", &PrepareMove},      {"revert", &PrepareRevert},    {"list-ops", &PrepareListOps}};
  return prepares.at(command);
}

// Each row pairs a command line with the message expected for it. Rows with two faults also pin
// the order of the checks. For edit, the sources come first, then lock, then clid: `--lock:yes
// --clid:x` with a file reports lock. For move, the source count comes before the destination.
// Reordering the checks in a Prepare function changes which message the user sees and fails here.
TEST(FileCommandLineTest, RefusalsComeBeforeAnyWorkspaceIsLoaded) {
  const std::string sources = "Missing required option: file/files/directory";
  // Zero is a valid id here because it stands for the default changelist. An option given with an
  // empty or blank value is refused, not treated as left out: `--clid:` gives this message, while
  // no --clid at all sends "0".
  const std::string clid = "Invalid value for: clid (expected an integer >= 0)";
  // Move counts the entries, not the options: `--files:a,b` is two sources and is refused, while a
  // list holding one path passes in the MoveAndRevert test.
  const std::string one_source = "Move requires exactly one source --file or --directory option.";
  testing_util::ExpectRefusals(
      {
          {{"add"}, sources},
          {{"add", "--files:"}, sources},
          {{"add", "--files:[]"}, sources},
          {{"add", "--directory:[a,b]"}, sources},  // an unreadable list names no directory
          {{"add", "--file:a", "--clid:"}, clid},
          {{"add", "--file:a", "--clid:CL-3"}, clid},
          {{"add", "--file:a", "--clid:default"}, clid},
          {{"add", "--file:a", "--clid:-1"}, clid},
          {{"add", "--file:a", "--clid:3x"}, clid},
          {{"delete", "--clid:1"}, sources},
          {{"delete", "--file:a", "--clid:  "}, clid},
          {{"edit", "--lock:yes"}, sources},  // the sources are checked first
          {{"edit", "--file:a", "--lock:yes", "--clid:x"},
           "Invalid boolean value for: lock (expected true/false or 1/0)"},
          {{"edit", "--file:a", "--lock"}, "Invalid option format: --lock (use --lock:true)"},
          {{"edit", "--file:a", "--LOCK", "--lock:false"},
           "Invalid option format: --lock (use --lock:true)"},
          {{"edit", "--file:a", "--clid:CL-1"}, clid},
          {{"move"}, one_source},  // no destination either: only the source count is reported
          {{"move", "--files:a,b", "--destination:c"}, one_source},
          {{"move", "--files:[\"a\",\"b\"]", "--destination:c"}, one_source},
          {{"move", "--file:a", "--directory:d", "--destination:c"}, one_source},
          {{"move", "--file:a"}, "Missing required option: destination"},
          {{"move", "--file:a", "--destination:  "}, "Missing required option: destination"},
          {{"move", "--file:a", "--destination:b", "--clid:CL-1"}, clid},
          {{"revert"}, sources},
          {{"revert", "--file:a", "--unchanged:2"},
           "Invalid boolean value for: unchanged (expected true/false or 1/0)"},
          {{"revert", "--file:a", "--unchanged"},
           "Invalid option format: --unchanged (use --unchanged:true)"},
          {{"list-ops", "--refresh:maybe"},
           "Invalid boolean value for: refresh (expected true/false or 1/0)"},
          {{"list-ops", "--refresh"}, "Invalid option format: --refresh (use --refresh:true)"},
          {{"list-ops", "--refresh:false", "--refresh"},
           "Invalid option format: --refresh (use --refresh:true)"},
      },
      [](const std::vector<std::string>& args) { return PrepareOf(args.front())(Args(args)); });
}

// Covers the three marking commands. Relative paths are resolved against the current directory
// before they are sent.
TEST(FileCommandLineTest, MarkingSendsAbsolutePathsAndTheChangelistText) {
  Result<WorkspaceCall> call = PrepareMarkForAdd(Args({"add", "--file:dir/a b.txt"}));
  auto add = ParamsOf<MarkForAddParams>(call);
  EXPECT_EQ(call->command, "MarkForAdd");
  EXPECT_TRUE(call->refresh_after_load);
  // Of the commands in this file, add and move ask for a reconcile first; edit, delete and revert
  // do not. The tests check the flag for each of them, so a change to it shows up here.
  EXPECT_TRUE(call->reconcile_first);
  EXPECT_EQ(add.CLID, "0");  // the default changelist
  EXPECT_EQ(add.Files, std::vector<std::string>{FromCurrentDirectory("dir/a b.txt")});
  EXPECT_EQ(add.Directories, std::vector<std::string>());

  // The --file value and the --files list end up in one Files list, with --file first: /abs/x,
  // then y, then ../z. An absolute path goes unchanged. The quoted id `" 3 "` loses both its
  // quotes and its blanks and is sent as 3.
  add = ParamsOf<MarkForAddParams>(PrepareMarkForAdd(Args(
      {"add", "--file:/abs/x", "--files:[\"y\",\"../z\"]", "--directory:d", "--clid:\" 3 \""})));
  EXPECT_EQ(add.CLID, "3");  // trimmed
  EXPECT_EQ(add.Files, (std::vector<std::string>{"/abs/x", FromCurrentDirectory("y"),
                                                 FromCurrentDirectory("../z")}));
  EXPECT_EQ(add.Directories, std::vector<std::string>{FromCurrentDirectory("d")});

  // The id text goes as typed: the helper decides whether such a changelist exists.
  EXPECT_EQ(
      ParamsOf<MarkForAddParams>(PrepareMarkForAdd(Args({"add", "--file:a", "--clid:007"}))).CLID,
      "007");

  // Boolean values are read without regard to case, so TRUE counts as true. Without the option
  // Lock is false. A bare --lock is accepted beside --lock:1, but beside --lock:false it
  // contradicts the value and is refused, as the refusal table shows.
  call = PrepareMarkForEdit(Args({"edit", "--file:a", "--lock:TRUE", "--clid:2"}));
  const auto edit = ParamsOf<MarkForEditParams>(call);
  EXPECT_EQ(call->command, "MarkForEdit");
  EXPECT_FALSE(call->reconcile_first);
  EXPECT_TRUE(edit.Lock);
  EXPECT_EQ(edit.CLID, "2");
  EXPECT_FALSE(ParamsOf<MarkForEditParams>(PrepareMarkForEdit(Args({"edit", "--file:a"}))).Lock);
  // A bare --lock beside a true value asks for the same thing.
  EXPECT_TRUE(ParamsOf<MarkForEditParams>(
                  PrepareMarkForEdit(Args({"edit", "--file:a", "--lock", "--lock:1"})))
                  .Lock);

  // --directory takes a list as well as a single path, provided the entries are quoted. The
  // unquoted `[a,b]` in the refusal table counts as no source at all.
  call = PrepareMarkForDelete(Args({"delete", "--directory:[\"d1\",\"d2\"]"}));
  const auto del = ParamsOf<MarkForDeleteParams>(call);
  EXPECT_EQ(call->command, "MarkForDelete");
  EXPECT_FALSE(call->reconcile_first);
  EXPECT_EQ(del.Directories,
            (std::vector<std::string>{FromCurrentDirectory("d1"), FromCurrentDirectory("d2")}));
}

TEST(FileCommandLineTest, MoveAndRevert) {
  // A --files list with one entry satisfies the rule of exactly one source, so it is sent just as
  // a --file would be.
  Result<WorkspaceCall> call =
      PrepareMove(Args({"move", "--files:[\"src/a.txt\"]", "--destination:dst/b.txt"}));
  const auto move = ParamsOf<MoveParams>(call);
  EXPECT_EQ(call->command, "Move");
  EXPECT_TRUE(call->reconcile_first);
  EXPECT_EQ(move.CLID, "0");
  EXPECT_EQ(move.Files, std::vector<std::string>{FromCurrentDirectory("src/a.txt")});
  EXPECT_EQ(move.Destination, FromCurrentDirectory("dst/b.txt"));
  // An absolute destination is kept as typed, while dst/b.txt above is resolved against the
  // current directory.
  EXPECT_EQ(ParamsOf<MoveParams>(PrepareMove(Args({"move", "--directory:d", "--destination:/e"})))
                .Destination,
            "/e");

  // --unchanged narrows the revert to unchanged files through UnchangedOnly, and 1 is read as
  // true. Left out, it is false and the revert covers the changed files too.
  call = PrepareRevert(Args({"revert", "--file:a", "--unchanged:1"}));
  const auto revert = ParamsOf<RevertParams>(call);
  EXPECT_EQ(call->command, "Revert");
  EXPECT_TRUE(call->refresh_after_load);
  EXPECT_FALSE(call->reconcile_first);
  EXPECT_TRUE(revert.UnchangedOnly);
  EXPECT_FALSE(ParamsOf<RevertParams>(PrepareRevert(Args({"revert", "--file:a"}))).UnchangedOnly);
}

// The --user and --users values are joined with commas into one filter, --user first: u1 and u2,u3
// become "u1,u2,u3". A blank --users adds nothing, not even a trailing comma.
TEST(FileCommandLineTest, ListOpsFilters) {
  const struct {
    std::vector<std::string> args;
    // An unset optional means that no filter is sent, which the comparison keeps apart from an
    // empty string.
    std::optional<std::string> users;
    std::optional<std::string> contains;
    bool refresh;
  } cases[] = {
      {{"list-ops"}, std::nullopt, std::nullopt, true},
      {{"list-ops", "--user:u1", "--users:u2,u3"}, "u1,u2,u3", std::nullopt, true},
      {{"list-ops", "--users:u2"}, "u2", std::nullopt, true},
      {{"list-ops", "--user:u1", "--users:  "}, "u1", std::nullopt, true},
      {{"list-ops", "--contains:Src/", "--refresh:0"}, std::nullopt, "Src/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result<WorkspaceCall> call = PrepareListOps(Args(c.args));
    const auto params = ParamsOf<ListOpsParams>(call);
    EXPECT_EQ(call->command, "ListOps");
    // Refreshing is left to the ListOps command itself: the option travels in params.Refresh, true
    // by default, and the flag on the call stays false whatever --refresh says.
    EXPECT_FALSE(call->refresh_after_load);
    EXPECT_EQ(params.Users, c.users);
    EXPECT_EQ(params.FileContains, c.contains);
    EXPECT_EQ(params.Refresh, c.refresh);
  }
}

// Builds one operation in repository "Game". A null branch leaves B untouched and "" sets it to
// empty, so the listing test can check that both are printed as <branch>.
UEFileOperation Op(const char* op, const char* file, const char* user, const char* branch) {
  FileOperation o;
  o.Op = op;
  o.F = file;
  o.U = user;
  o.Repo = "Game";
  if (branch != nullptr) o.B = branch;
  return UEFileOperation(o);
}

TEST(FileCommandLineTest, ListOpsListing) {
  const WorkspaceShown shown{"ws1", "/home/u/ws1"};
  ListOpsResult answer;
  // The input is deliberately out of order. The listing sorts by path without regard to case
  // (/a.txt before /B.txt, which byte order would reverse), then by operation (add before edit),
  // then by user (Al before bob).
  answer.Operations = {Op("edit", "/B.txt", "zed", "main"), Op("edit", "/a.txt", "bob", "main"),
                       Op("add", "/a.txt", "zoe", ""), Op("edit", "/a.txt", "Al", nullptr)};
  answer.OperationCount = 4;
  {
    CapturedConsole console;
    EXPECT_EQ(PrintListOps(&answer, shown), 0);
    EXPECT_EQ(console.out(),
              "Workspace: ws1  (/home/u/ws1)\n"
              "Operations:\n"
              "  add  /a.txt  user:zoe  (Game/<branch>)\n"
              "  edit  /a.txt  user:Al  (Game/<branch>)\n"
              "  edit  /a.txt  user:bob  (Game/main)\n"
              "  edit  /B.txt  user:zed  (Game/main)\n");
    EXPECT_EQ(console.err(), "");
  }
  // An answer without operations is a success: exit code 0 and a sentence in place of the
  // "Operations:" heading. The empty path also drops the parentheses after the workspace name.
  ListOpsResult none;
  {
    CapturedConsole console;
    EXPECT_EQ(PrintListOps(&none, WorkspaceShown{"ws1", ""}), 0);
    EXPECT_EQ(console.out(), "Workspace: ws1\nNo active operations found.\n");
  }
  ListOpsResult refused;
  refused.Code = ResultCode::InvalidParameters;
  const VorlenResult plain(ResultCode::InvalidParameters, "invalid request data.");
  {
    CapturedConsole console;
    // Three kinds of failure share one console: a typed result with a failing code, a plain result
    // and no result at all. Each returns 1 and leaves standard output empty. The expected error
    // text has two lines for the three calls, so one of them returns 1 without writing anything.
    EXPECT_EQ(PrintListOps(&refused, shown), 1);  // the helper refused it: not a usage error
    EXPECT_EQ(PrintListOps(&plain, shown), 1);    // every failure of the helper is a plain result
    EXPECT_EQ(PrintListOps(nullptr, shown), 1);
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(console.err(), "Failed to list operations.\nFailed to list operations.\n");
  }
}

}  // namespace
}  // namespace vscm
