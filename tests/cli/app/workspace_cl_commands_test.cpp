// What the workspace-changelist commands send from their options, what they refuse before any
// workspace is loaded, and the listings of list-workspace-cls and show-workspace-cl.
#include "cli/app/workspace_cl_commands.h"

#include <gtest/gtest.h>

#include "helper/records/change_list_records.h"
#include "tests/cli/app/workspace_call_test_util.h"

namespace vscm {
namespace {

using namespace workspace_cl_commands;
using testing_util::Args;
using testing_util::CapturedConsole;
using testing_util::FromCurrentDirectory;
using testing_util::ParamsOf;

Result<WorkspaceCall> Prepare(const std::vector<std::string>& args) {
  const ParsedArgs parsed = Args(args);
  const std::string& command = args.front();
  std::vector<std::string> tags;
  bool ops = false;
  if (command == "create-workspace-cl") return PrepareCreateChangelist(parsed);
  if (command == "list-workspace-cls") return PrepareListChangelists(parsed, &tags);
  if (command == "show-workspace-cl") return PrepareShowChangelist(parsed, &ops);
  if (command == "edit-workspace-cl") return PrepareEditChangelist(parsed);
  if (command == "delete-workspace-cl") return PrepareDeleteChangelist(parsed);
  if (command == "submit-changelist") return PrepareSubmitChangelist(parsed);
  return PrepareSubmitFiles(parsed);
}

TEST(WorkspaceClCommandLineTest, RefusalsComeBeforeAnyWorkspaceIsLoaded) {
  const std::string clid = "Missing required option: clid";
  const std::string description = "Missing required option: description";
  testing_util::ExpectRefusals(
      {
          {{"create-workspace-cl"}, description},
          {{"create-workspace-cl", "--description:   "}, description},
          {{"edit-workspace-cl"}, clid},  // neither option: only the changelist is reported
          {{"edit-workspace-cl", "--clid:1"}, description},
          {{"edit-workspace-cl", "--clid:", "--description:d"}, clid},
          {{"delete-workspace-cl", "--clid: "}, clid},
          {{"submit-changelist", "--description:d"}, clid},
          {{"submit-changelist", "--clid:0"}, description},
          {{"submit-files", "--directory:src", "--description:d"},
           "Missing required option: file/files"},
          {{"submit-files", "--file:a"}, description},
          {{"show-workspace-cl"}, clid},
          {{"show-workspace-cl", "--clid:1", "--ops:yes"},
           "Invalid boolean value for: ops (expected true/false or 1/0)"},
          {{"show-workspace-cl", "--clid:1", "--ops"},
           "Invalid option format: --ops (use --ops:true)"},
          {{"list-workspace-cls", "--tags:[1,2]"},
           "Invalid value for: tags (expected CSV like a,b or JSON list [\"a\",\"b\"])"},
      },
      &Prepare);
}

TEST(WorkspaceClCommandLineTest, IdsAndDescriptionsGoAsTyped) {
  Result<WorkspaceCall> call = Prepare({"create-workspace-cl", "--description:\" Fix #urgent \""});
  EXPECT_EQ(call->command, "CreateChangelist");
  EXPECT_TRUE(call->refresh_after_load);
  EXPECT_EQ(ParamsOf<CreateChangelistParams>(call).Description, " Fix #urgent ");

  call = Prepare({"edit-workspace-cl", "--clid:CL-3", "--description:d"});
  EXPECT_EQ(call->command, "EditChangelist");
  EXPECT_EQ(ParamsOf<EditChangelistParams>(call).CLID, "CL-3");  // the helper refuses the form

  call = Prepare({"delete-workspace-cl", "--clid:default"});
  EXPECT_EQ(call->command, "DeleteChangelist");
  EXPECT_EQ(ParamsOf<DeleteChangelistParams>(call).CLID, "default");

  call = Prepare({"submit-changelist", "--clid:0", "--description:First"});
  const auto submit = ParamsOf<SubmitWorkspaceCLParams>(call);
  EXPECT_EQ(call->command, "SubmitWorkspaceChangelist");
  EXPECT_TRUE(call->refresh_after_load);
  EXPECT_EQ(submit.CLID, "0");
  EXPECT_EQ(submit.Description, "First");

  call = Prepare({"submit-files", "--file:a", "--files:b,c", "--description:Second"});
  const auto files = ParamsOf<SubmitWorkspaceFilesParams>(call);
  EXPECT_EQ(call->command, "SubmitWorkspaceFiles");
  EXPECT_EQ(files.Files,
            (std::vector<std::string>{FromCurrentDirectory("a"), FromCurrentDirectory("b"),
                                      FromCurrentDirectory("c")}));

  bool ops = true;
  call = PrepareShowChangelist(Args({"show-workspace-cl", "--clid:2"}), &ops);
  EXPECT_EQ(call->command, "ShowChangelist");
  EXPECT_FALSE(call->refresh_after_load);
  EXPECT_FALSE(ops);
  EXPECT_FALSE(ParamsOf<ShowChangelistParams>(call).IncludeOperations);
  for (const char* value : {"--ops:true", "--ops:1", "--OPS:True"}) {
    call = PrepareShowChangelist(Args({"show-workspace-cl", "--clid:2", value}), &ops);
    EXPECT_TRUE(ops) << value;
    EXPECT_TRUE(ParamsOf<ShowChangelistParams>(call).IncludeOperations) << value;
  }

  std::vector<std::string> tags;
  call = PrepareListChangelists(Args({"list-workspace-cls", "--tags:Review,URGENT,review"}), &tags);
  EXPECT_EQ(call->command, "ListChangelists");
  EXPECT_FALSE(call->refresh_after_load);
  EXPECT_EQ(tags, (std::vector<std::string>{"review", "urgent"}));
}

WorkspaceCL Cl(uint64_t id, std::optional<std::string> description, size_t files) {
  WorkspaceCL cl;
  cl.Id = id;
  cl.Description = std::move(description);
  for (size_t i = 0; i < files; ++i) cl.AddFile(100 + i);
  return cl;
}

TEST(WorkspaceClCommandLineTest, ListingInIdOrderWithTagFilter) {
  ListChangelistsResult answer;
  answer.ChangeLists = std::vector<WorkspaceCL>();
  for (uint64_t id : {10, 2, 9, 1, 3, 4, 5, 6, 7, 8}) {
    answer.ChangeLists->push_back(Cl(id, "Change " + std::to_string(id), id % 3));
  }
  answer.ChangeLists->push_back(Cl(0, std::nullopt, 2));
  const WorkspaceShown shown{"ws1", "/w/ws1"};
  {
    CapturedConsole console;
    EXPECT_EQ(PrintListChangelists(&answer, shown, {}), 0);
    EXPECT_EQ(console.out(),
              "Workspace: ws1  (/w/ws1)\n"
              "Changelists:\n"
              "* default  ops:2  <no description>\n"
              "  CL-1  ops:1  Change 1\n"
              "  CL-2  ops:2  Change 2\n"
              "  CL-3  ops:0  Change 3\n"
              "  CL-4  ops:1  Change 4\n"
              "  CL-5  ops:2  Change 5\n"
              "  CL-6  ops:0  Change 6\n"
              "  CL-7  ops:1  Change 7\n"
              "  CL-8  ops:2  Change 8\n"
              "  CL-9  ops:0  Change 9\n"
              "  CL-10  ops:1  Change 10\n");
  }
  ListChangelistsResult tagged;
  tagged.ChangeLists = {Cl(1, "Fix the door #Urgent", 1), Cl(2, "No tags here", 0),
                        Cl(3, "Multi\nline #review 2", 0), Cl(4, "#other", 0)};
  {
    CapturedConsole console;
    EXPECT_EQ(PrintListChangelists(&tagged, shown, {"review", "urgent"}), 0);
    // Descriptions are printed as stored, line breaks and all.
    EXPECT_EQ(console.out(),
              "Workspace: ws1  (/w/ws1)\n"
              "Changelists:\n"
              "  CL-1  ops:1  Fix the door #Urgent\n"
              "  CL-3  ops:0  Multi\nline #review 2\n");
  }
  {
    CapturedConsole console;
    EXPECT_EQ(PrintListChangelists(&tagged, WorkspaceShown{"ws1", ""}, {"missing"}), 0);
    EXPECT_EQ(console.out(), "Workspace: ws1\nNo changelists found.\n");
  }
  {
    CapturedConsole console;
    const VorlenResult plain(ResultCode::InvalidParameters, "invalid request data.");
    EXPECT_EQ(PrintListChangelists(&plain, shown, {}), 1);
    EXPECT_EQ(console.err(), "Failed to list changelists.\n");
    EXPECT_EQ(console.out(), "");
  }
}

FileOperation PendingOp(uint64_t sid, const char* op, const char* file) {
  FileOperation o;
  o.SID = sid;
  o.Op = op;
  o.F = file;
  o.Repo = "Game";
  o.B = "main";
  return o;
}

TEST(WorkspaceClCommandLineTest, ShowChangelist) {
  const WorkspaceShown shown{"ws1", ""};
  ShowChangelistResult answer;
  answer.ChangeList = Cl(0, "Two\r\nlines", 2);
  answer.ChangeList->User = "alice";
  answer.OperationCount = 2;
  {
    CapturedConsole console;
    EXPECT_EQ(PrintShowChangelist(&answer, shown, false), 0);
    EXPECT_EQ(console.out(),
              "Workspace:\n"
              "  Name: ws1\n"
              "  Path: <none>\n"
              "Changelist:\n"
              "  ID         : default\n"
              "  Ops        : 2\n"
              "  Files      : 2\n"
              "  User       : alice\n"
              "  Date       : <none>\n"
              "  Description: Two  lines\n");
  }
  answer.ChangeList = Cl(4, "", 3);
  answer.ChangeList->Timestamp = 638000000000000000;
  answer.OperationCount = 3;
  answer.Operations = {PendingOp(9, "edit", "/b.txt"), PendingOp(7, "edit", "/b.txt"),
                       PendingOp(8, "add", "/B.txt"), PendingOp(1, "delete", "/a.txt")};
  {
    CapturedConsole console;
    EXPECT_EQ(PrintShowChangelist(&answer, WorkspaceShown{"ws1", "/w"}, true), 0);
    EXPECT_EQ(console.out(),
              "Workspace:\n"
              "  Name: ws1\n"
              "  Path: /w\n"
              "Changelist:\n"
              "  ID         : CL-4\n"
              "  Ops        : 3\n"
              "  Files      : 3\n"
              "  User       : <none>\n"
              "  Date       : 638000000000000000\n"
              "  Description: <no description>\n"
              "\n"
              "Operations:\n"
              "  delete  /a.txt  (Game/main)\n"
              "  add  /B.txt  (Game/main)\n"
              "  edit  /b.txt  (Game/main)\n"
              "  edit  /b.txt  (Game/main)\n");
  }
  answer.Operations->clear();
  answer.ChangeList->Date = "2026-12-19";
  {
    CapturedConsole console;
    EXPECT_EQ(PrintShowChangelist(&answer, shown, true), 0);
    EXPECT_NE(console.out().find("  Date       : 2026-12-19\n"), std::string::npos);
    EXPECT_NE(console.out().find("\nOperations:\n  <none>\n"), std::string::npos);
  }
  {
    CapturedConsole console;
    ShowChangelistResult missing;
    const VorlenResult plain(ResultCode::InvalidParameters, "invalid CLID");
    EXPECT_EQ(PrintShowChangelist(&missing, shown, false), 2);
    EXPECT_EQ(PrintShowChangelist(&plain, shown, false), 1);
    EXPECT_EQ(console.err(), "Changelist not found.\nFailed to retrieve changelist.\n");
    EXPECT_EQ(console.out(), "");
  }
}

}  // namespace
}  // namespace vscm
