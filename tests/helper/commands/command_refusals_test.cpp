// The refusals of the changelist, status and history commands: each bad parameter answers its
// own code and fixed message, on a workspace loaded from a real server.
#include <gtest/gtest.h>

#include "tests/helper/commands/helper_commands_test_util.h"

namespace vscm {
namespace {

// One row of a refusal table. The first two members go to ws.Run, the last two are what the answer
// must hold. The request is raw text rather than a built JSON value, so that a row can send
// something that does not parse, such as "not json" or "{". Rows are written positionally, so the
// tables depend on the order of the members.
struct Case {
  std::string command;
  std::string json;
  ResultCode code;
  // Compared whole with the answer's optional message, so letter case and the final full stop
  // count: "invalid request data." and the "Invalid request data." of MoveToChangelist are
  // different expectations. An empty string does not match an absent message either.
  std::optional<std::string> msg;  // none: the answer carries no message
};

// Nearly every row expects this one code, so the message is what tells one refusal from another.
constexpr ResultCode kInvalid = ResultCode::InvalidParameters;

// Runs the rows in order against the same loaded workspace, so a later row sees whatever an
// earlier one changed. Keep that in mind when adding a row that succeeds. The function must return
// void because ASSERT_NE leaves it with a plain return; that ends this table, not the calling
// test.
void ExpectAnswers(testing_util::LoadedHelper& ws, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A failure in the loop reports the same source line for every row, so the trace adds the
    // command and the request that were being tried.
    SCOPED_TRACE(c.command + " " + c.json);
    auto answer = ws.Run(c.command, c.json);
    // A null answer has to stop here, because the checks below dereference it. Those are EXPECTs,
    // so that a wrong code still lets the message and the remaining rows be checked.
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->Code, c.code) << answer->ToString();
    EXPECT_EQ(answer->Msg, c.msg);
  }
}

// Besides the messages, the rows pin how an id is read. "CL-3" is refused for its form, while
// "999" has the right form but names no changelist, and the commands answer that differently:
// DeleteChangelist without a message, ShowChangelist with "unknown changelist", MoveToChangelist
// with the same text as for "abc". Spaces around an id are ignored: " 0 " in EditChangelist is
// recognised as the default changelist.
TEST(CommandRefusalsTest, ChangelistCommands) {
  testing_util::LoadedHelper ws;
  // The table presumes a loaded workspace, so a failed load ends the test here instead of failing
  // again in each row.
  ASSERT_TRUE(ws.Load("refusals-cl"));
  // The rows at the end that expect Ok mark the border of the refusals: an empty object is enough
  // for UpdateChangelistsStatus and ListChangelists, and ShowChangelist takes " 0 ".
  ExpectAnswers(
      ws,
      {
          {"CreateChangelist", "not json", kInvalid, "invalid request data."},
          {"DeleteChangelist", "[]", kInvalid, "invalid request data."},
          {"DeleteChangelist", R"({"CLID":""})", kInvalid, "invalid CLID"},
          {"DeleteChangelist", R"({"CLID":"CL-3"})", kInvalid, "invalid CLID"},
          {"DeleteChangelist", R"({"CLID":"999"})", kInvalid, std::nullopt},
          {"EditChangelist", "{}", kInvalid, "missing CLID"},
          {"EditChangelist", R"({"CLID":"3","Description":"  "})", kInvalid, "missing description"},
          {"EditChangelist", R"({"CLID":"x","Description":"d"})", kInvalid, "invalid CLID"},
          {"EditChangelist", R"({"CLID":"999","Description":"d"})", kInvalid, std::nullopt},
          {"EditChangelist", R"({"CLID":" 0 ","Description":"d"})", kInvalid,
           "default changelist cannot be modified"},
          {"ListChangelists", "7", kInvalid, "invalid request data."},
          {"ShowChangelist", "{}", kInvalid, "missing CLID"},
          {"ShowChangelist", R"({"CLID":"CL-3"})", kInvalid, "invalid CLID"},
          {"ShowChangelist", R"({"CLID":"999"})", kInvalid, "unknown changelist"},
          {"MoveToChangelist", "{", kInvalid, "Invalid request data."},
          {"MoveToChangelist", R"({"CLID":"abc"})", kInvalid, "Invalid change list Id."},
          {"MoveToChangelist", R"({"CLID":"999"})", kInvalid, "Invalid change list Id."},
          {"SubmitWorkspaceChangelist", "x", kInvalid, "invalid request data."},
          {"SubmitWorkspaceChangelist", R"({"CLID":"CL-1"})", kInvalid, "invalid CLID"},
          {"SubmitWorkspaceChangelist", R"({"CLID":"999"})", kInvalid, std::nullopt},
          {"SubmitWorkspaceFiles", "{}", kInvalid, "no files were specified."},
          {"SubmitWorkspaceFiles", R"({"Files":["",""]})", kInvalid, "no files were specified."},
          {"UpdateChangelistsStatus", "x", kInvalid, "invalid request data."},
          {"UpdateChangelistsStatus", "{}", ResultCode::Ok, std::nullopt},
          {"ListChangelists", "{}", ResultCode::Ok, std::nullopt},
          {"ShowChangelist", R"({"CLID":" 0 "})", ResultCode::Ok, std::nullopt},
      });
}

// Several rows depend on the order of the checks. UpdateStatus looks at the timestamp before the
// CLID: without FileOpTS it answers "invalid timestamp" although the CLID is good, while " +0 "
// passes as a timestamp and the empty CLID is refused next. For GetHistory the mere presence of a
// member counts: an empty Directory beside File, or an empty Files beside Directory, is already a
// conflict, and only a Directory standing alone is reported as missing when empty.
TEST(CommandRefusalsTest, StatusAndHistoryCommands) {
  testing_util::LoadedHelper ws;
  ASSERT_TRUE(ws.Load("refusals-status"));
  // Spliced into the JSON text below without escaping, so the path must not contain characters
  // that JSON would need escaped, such as quotes or backslashes.
  const std::string root = ws.Root().string();
  // The root with its letters in upper case, which Sync must refuse: "/tmp/ws" would become
  // "/TMP/WS", a different directory when case counts. The row means something only if the root
  // contains at least one lower-case letter; otherwise this would be the root itself.
  std::string upper_root = root;
  // std::toupper is undefined for negative values other than EOF, and char may be signed, so each
  // byte goes through unsigned char first.
  for (char& c : upper_root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The Sync row with root + "/../x" starts with the root's own text but leads out of it, so a
  // plain prefix comparison would not refuse it. In UndoRevision the target is trimmed before use:
  // " 77 " comes back in the message as 77, and " 0 " is accepted, which lets the request go on to
  // changelist 5.
  ExpectAnswers(
      ws,
      {
          {"UpdateStatus", "x", kInvalid, "Invalid request data."},
          {"UpdateStatus", R"({"CLID":"0"})", kInvalid, "invalid timestamp"},
          {"UpdateStatus", R"({"FileOpTS":"-1","CLID":"0"})", kInvalid, "invalid timestamp"},
          {"UpdateStatus", R"({"FileOpTS":" +0 ","CLID":""})", kInvalid, "Invalid CLID"},
          {"UpdateStatus", R"({"FileOpTS":"0","CLID":"CL-2"})", kInvalid, "Invalid CLID"},
          {"Sync", "x", kInvalid, "invalid request data."},
          {"Sync", R"({"CLID":"x"})", kInvalid, "invalid request data."},
          {"Sync", R"({"Directories":["/elsewhere"]})", kInvalid,
           "Directory must be under workspace root"},
          {"Sync", R"({"Directories":[")" + root + R"(/../x"]})", kInvalid,
           "Directory must be under workspace root"},
          {"Sync", R"({"Directories":[")" + upper_root + R"("]})", kInvalid,
           "Directory must be under workspace root"},
          {"Sync", R"({"SyncOnlyFilesFromChangeList":true})", kInvalid,
           "clid is required when syncing only files from a changelist"},
          {"CleanWorkspace", "x", kInvalid, "invalid request data."},
          {"CleanWorkspace", R"({"CLID":"x"})", kInvalid, "invalid request data."},
          {"EditWorkspace", "x", kInvalid, "invalid request data."},
          {"EditWorkspace", R"({"PrimaryFSName":" ","SecondaryFSEndpoint":""})", kInvalid,
           "no edit options were specified."},
          {"GetHistory", "x", kInvalid, "invalid request data."},
          {"GetHistory", R"({"Directory":"","File":"/x"})", kInvalid,
           "file and directory cannot both be specified."},
          {"GetHistory", R"({"Directory":"/x","Files":[]})", kInvalid,
           "file and directory cannot both be specified."},
          {"GetHistory", R"({"Count":0})", kInvalid,
           "Invalid value for: count (expected an integer > 0)."},
          {"GetHistory", R"({"Count":-1})", kInvalid,
           "Invalid value for: count (expected an integer > 0)."},
          {"GetHistory", R"({"Directory":""})", kInvalid, "Missing required option: directory"},
          {"GetHistory", R"({"Directory":"/elsewhere"})", kInvalid,
           "Directory is not within this workspace."},
          {"GetHistory", R"({"Files":[]})", kInvalid, "no files were specified."},
          {"GetHistory", R"({"Files":["/a"," "]})", kInvalid, "Missing required option: files"},
          {"GetHistory", R"({"File":" "})", kInvalid, "Missing required option: file"},
          {"ShowRevision", "x", kInvalid, "invalid request data."},
          {"ShowRevision", R"({"CLID":" "})", kInvalid, "missing CLID"},
          {"ShowRevision", R"({"CLID":"CL-2"})", kInvalid, "invalid CLID"},
          {"ListOps", "x", kInvalid, "invalid request data."},
          {"UndoRevision", "x", kInvalid, "invalid request data."},
          {"UndoRevision", "{}", kInvalid, "missing clid"},
          {"UndoRevision", R"({"CLID":"0"})", kInvalid, "invalid clid"},
          {"UndoRevision", R"({"CLID":"abc"})", kInvalid, "invalid clid"},
          {"UndoRevision", R"({"CLID":"5","TargetCLID":"x"})", kInvalid, "invalid target clid"},
          {"UndoRevision", R"({"CLID":"5","TargetCLID":" 77 "})", kInvalid,
           "unknown target changelist: 77"},
          // Checked parameters reach the engine, which knows no changelist 5.
          {"UndoRevision", R"({"CLID":"5","TargetCLID":" 0 "})", kInvalid, "Unknown changelist: 5"},
      });
}

// The stash commands refuse what they can tell from the parameters and the stashes the
// workspace knows (none here), before any engine work.
TEST(CommandRefusalsTest, StashCommands) {
  testing_util::LoadedHelper ws;
  // The test creates no stash, so for a request with an Id, "stash not found" is the answer once
  // the parameter checks have passed.
  ASSERT_TRUE(ws.Load("refusals-stash"));
  // Rows that carry two faults show which check comes first. With the CLID "default", the replace
  // flag without an id is reported first; without the flag, the CLID's form is. A ConflictAction
  // without a BoundChangeListAction is answered with "invalid boundcl". The accepted scopes differ
  // by command: "all" is offered for listing and retrieving but refused for stashing, editing and
  // deleting. Case and surrounding spaces do not matter, as " LOCAL " and " New " show.
  ExpectAnswers(
      ws,
      {
          {"StashChangelist", "x", kInvalid, "invalid request data."},
          {"StashChangelist", R"({"Description":"d"})", kInvalid, "missing CLID"},
          {"StashChangelist", R"({"CLID":"0","Description":" "})", kInvalid, "missing description"},
          {"StashChangelist", R"({"CLID":"0","Description":"d","Scope":"all"})", kInvalid,
           "invalid scope (expected: local|remote)."},
          // The replace flag needs an id before the changelist is even looked at.
          {"StashChangelist", R"({"CLID":"default","Description":"d","ReplaceExistingStash":true})",
           kInvalid, "replace requires a stash id."},
          {"StashChangelist", R"({"CLID":"default","Description":"d"})", kInvalid,
           "invalid changelist id (expected a numeric ID)"},
          {"StashChangelist", R"({"CLID":"999","Description":"d"})", kInvalid,
           "unknown changelist"},
          {"StashChangelist", R"({"CLID":"0","Description":"d","Id":5})", kInvalid,
           "stash not found: 5"},
          {"ListStashes", "[]", kInvalid, "invalid request data."},
          {"ListStashes", R"({"Scope":"both"})", kInvalid,
           "invalid scope (expected: all|local|remote)."},
          {"ListStashes", R"({"Scope":" LOCAL "})", ResultCode::Ok, std::nullopt},
          {"ListStashes", R"({"Scope":"Remote"})", ResultCode::Ok, std::nullopt},
          {"EditStash", "x", kInvalid, "invalid request data."},
          {"EditStash", R"({"Description":"d"})", kInvalid, "missing id"},
          {"EditStash", R"({"Id":5})", kInvalid, "missing description or replace-tag"},
          {"EditStash", R"({"Id":5,"Description":"d","ReplaceTag":"t"})", kInvalid,
           "use either description or replace-tag (not both)"},
          {"EditStash", R"({"Id":5,"Description":"d","Scope":"all"})", kInvalid,
           "invalid scope (expected: local|remote)."},
          {"EditStash", R"({"Id":5,"ReplaceTag":"#"})", kInvalid, "stash not found."},
          {"DeleteStash", "x", kInvalid, "invalid request data."},
          {"DeleteStash", "{}", kInvalid, "missing id"},
          {"DeleteStash", R"({"Id":5,"Scope":"all"})", kInvalid,
           "invalid scope (expected: local|remote)."},
          {"DeleteStash", R"({"Id":5,"Scope":"LOCAL"})", kInvalid, "stash not found."},
          {"DeleteStash", R"({"Id":5,"Scope":"remote"})", kInvalid, "stash not found."},
          {"RetrieveStash", "x", kInvalid, "invalid request data."},
          {"RetrieveStash", R"({"BoundChangeListAction":"new"})", kInvalid, "missing stash id."},
          {"RetrieveStash", R"({"Id":5,"Scope":"elsewhere"})", kInvalid,
           "invalid scope (expected: all|local|remote)."},
          {"RetrieveStash", R"({"Id":5,"ConflictAction":"backup"})", kInvalid,
           "invalid boundcl (expected: replace|new)."},
          {"RetrieveStash", R"({"Id":5,"BoundChangeListAction":" New ","ConflictAction":"keep"})",
           kInvalid, "invalid conflicts action (expected: backup|overwrite)."},
          {"RetrieveStash",
           R"({"Id":5,"BoundChangeListAction":"REPLACE","ConflictAction":"Overwrite"})", kInvalid,
           "stash not found."},
      });
}

// The attachment commands check the owner first, then the members the operation needs, then
// the stash GUID's form, then the key; the engine is asked only once all passed.
TEST(CommandRefusalsTest, AttachmentCommandsInTheirOrder) {
  testing_util::LoadedHelper ws;
  ASSERT_TRUE(ws.Load("refusals-attach"));
  // Too long to pass as a stash GUID, whereas the one-letter "g" in the DeleteStashAttachment row
  // gets past that check and fails on its key. It is sent twice: without a SourcePath the missing
  // member is reported, with one the GUID is.
  const std::string long_guid(65, 'a');
  // A CLID of 0 counts as missing here, unlike in the changelist commands, where 0 is the default
  // changelist. An upload without a Key is judged by its file name: "/tmp/name." is refused as a
  // key for its trailing dot, and "/tmp/dir/" has no file name at all. "CON" is a reserved device
  // name on Windows, and "a|b" holds a character Windows does not allow in file names.
  ExpectAnswers(
      ws,
      {
          {"UploadStashAttachment", "x", kInvalid, "invalid request data."},
          {"ListChangeListAttachments", "{}", kInvalid, "missing CLID"},
          {"ListWorkspaceChangeListAttachments", R"({"CLID":0})", kInvalid, "missing CLID"},
          {"ListStashAttachments", R"({"StashGUID":"  "})", kInvalid, "missing stash guid"},
          {"DownloadStashAttachment", R"({"StashGUID":"","Key":""})", kInvalid,
           "missing stash guid"},
          {"DownloadStashAttachment", R"({"StashGUID":"g","Key":" "})", kInvalid, "missing key"},
          {"DownloadChangeListAttachment", R"({"CLID":3,"Key":"a.txt"})", kInvalid,
           "missing output path"},
          {"DeleteWorkspaceChangeListAttachment", R"({"CLID":3})", kInvalid, "missing key"},
          {"UploadWorkspaceChangeListAttachment", R"({"CLID":3})", kInvalid, "missing source path"},
          // The GUID's form is checked after the other members are there.
          {"UploadStashAttachment", R"({"StashGUID":")" + long_guid + R"("})", kInvalid,
           "missing source path"},
          {"UploadStashAttachment",
           R"({"StashGUID":")" + long_guid + R"(","SourcePath":"/tmp/a.txt"})", kInvalid,
           "invalid stash guid"},
          {"UploadChangeListAttachment", R"({"CLID":3,"SourcePath":"/tmp/dir/"})", kInvalid,
           "invalid source path"},
          {"UploadChangeListAttachment", R"({"CLID":3,"SourcePath":"/tmp/a.txt","Key":"b.txt"})",
           kInvalid, "key must match filename"},
          {"UploadChangeListAttachment", R"({"CLID":3,"SourcePath":"/tmp/CON","Key":"con"})",
           kInvalid, "invalid key"},
          {"UploadWorkspaceChangeListAttachment", R"({"CLID":3,"SourcePath":"/tmp/name."})",
           kInvalid, "invalid key"},
          {"DownloadWorkspaceChangeListAttachment", R"({"CLID":3,"Key":"..","OutputPath":"/o"})",
           kInvalid, "invalid key"},
          {"DeleteStashAttachment", R"({"StashGUID":"g","Key":"a|b"})", kInvalid, "invalid key"},
      });
}

}  // namespace
}  // namespace vscm
