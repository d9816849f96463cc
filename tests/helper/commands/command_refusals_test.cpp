// The refusals of the changelist, status and history commands: each bad parameter answers its
// own code and fixed message, on a workspace loaded from a real server.
#include <gtest/gtest.h>

#include "tests/helper/commands/helper_commands_test_util.h"

namespace vscm {
namespace {

struct Case {
  std::string command;
  std::string json;
  ResultCode code;
  std::optional<std::string> msg;  // none: the answer carries no message
};

constexpr ResultCode kInvalid = ResultCode::InvalidParameters;

void ExpectAnswers(testing_util::LoadedHelper& ws, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.json);
    auto answer = ws.Run(c.command, c.json);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->Code, c.code) << answer->ToString();
    EXPECT_EQ(answer->Msg, c.msg);
  }
}

TEST(CommandRefusalsTest, ChangelistCommands) {
  testing_util::LoadedHelper ws;
  ASSERT_TRUE(ws.Load("refusals-cl"));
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

TEST(CommandRefusalsTest, StatusAndHistoryCommands) {
  testing_util::LoadedHelper ws;
  ASSERT_TRUE(ws.Load("refusals-status"));
  const std::string root = ws.Root().string();
  std::string upper_root = root;
  for (char& c : upper_root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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

}  // namespace
}  // namespace vscm
