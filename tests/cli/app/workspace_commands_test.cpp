// The workspace management commands of the vscm program against the real central server hosted
// by `vscm host-server`: workspaces created from a map, listed, shown, loaded by status, found
// from the current directory with nested roots, and deleted; and the refusals, each before
// anything is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/cli/app/workspace_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using testing_util::CommandCase;
using testing_util::ExpectRun;

class WorkspaceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Start());
    ASSERT_TRUE(host_.LogInWithRepository());
    ASSERT_EQ(host_
                  .Run({"create-repomap", "--name:Game-Map", "--path:/", "--repository:Game",
                        "--branch:main"})
                  .exit_code,
              0);
    root_ = dir_.path() / "ws1";
  }

  testing_util::ProgramRun RunIn(const fs::path& directory, const std::vector<std::string>& args) {
    return testing_util::RunVscmIn(directory, args, host_.Environment());
  }
  std::vector<std::string> Create(const std::string& name, const std::string& path,
                                  std::vector<std::string> more = {}) {
    std::vector<std::string> args{"create-workspace", "--name:" + name, "--path:" + path,
                                  "--repomap:game-map"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  fs::path Workspaces() const { return fs::path(host_.AppData()) / "workspaces"; }

  testing_util::TempDir dir_;
  testing_util::HostedServerForCommands host_{dir_};
  fs::path root_;
};

TEST_F(WorkspaceCommandsTest, BadNamesRootsAndOptionsAreRefusedBeforeAnythingIsWritten) {
  const fs::path file = dir_.path() / "a-file";
  testing_util::WriteFile(file, "x");
  // Root may write anywhere its permissions say; the process table is nobody's to write.
  fs::path locked = dir_.path() / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() == 0) locked = "/proc/1";
  const std::string fs_port = host_.FileServerPort();
  const CommandCase cases[] = {
      {Create("../x", root_), 2, "",
       "Invalid workspace name: ../x"
       " (4 to 64 characters: letters, digits, blanks and . _ -, not ending in a dot or blank)\n"},
      {Create("a:b-c", root_), 2, "",
       "Invalid workspace name: a:b-c"
       " (4 to 64 characters: letters, digits, blanks and . _ -, not ending in a dot or blank)\n"},
      {Create("..", root_), 2, "",
       "Invalid workspace name: .."
       " (4 to 64 characters: letters, digits, blanks and . _ -, not ending in a dot or blank)\n"},
      {Create("ws-one", file), 2, "",
       "Invalid value for: path (expected a folder, not a file: " + file.string() + ")\n"},
      {Create("ws-one", (locked / "ws").string()), 2, "",
       "Invalid value for: path (folder is not writable: " + locked.string() + ")\n"},
      {Create("ws-one", root_, {"--refresh:true"}), 2, "",
       "Invalid options: refresh requires load:true\n"},
      {Create("ws-one", root_, {"--load"}), 2, "",
       "Invalid option format: --load (use --load:true)\n"},
      {Create("ws-one", root_, {"--load:perhaps"}), 2, "",
       "Invalid boolean value for: load (expected true/false or 1/0)\n"},
      {{"create-workspace", "--name:ws-one", "--path:" + root_.string(), "--repomap:nomap"},
       2,
       "",
       "Invalid or unknown repository map: nomap\n"},
      {Create("ws-one", root_, {"--primaryfsname:FS-NONE"}), 2, "",
       "Unknown primary file server: FS-NONE\n"},
      {Create("ws-one", root_, {"--primaryfsendpoint:elsewhere:" + fs_port}), 2, "",
       "Invalid primary file server endpoint: elsewhere:" + fs_port + "\n"},
      {Create("ws-one", root_, {"--secondaryfsname:FS-NONE"}), 2, "",
       "Unknown secondary file server: FS-NONE\n"},
      {{"delete-workspace", "--workspace:../x"},
       2,
       "",
       "Invalid workspace name: ../x"
       " (4 to 64 characters: letters, digits, blanks and . _ -, not ending in a dot or blank)\n"},
      {{"delete-workspace"}, 2, "", "Missing required option: workspace\n"},
      {{"show-workspace-settings", "--workspace:a:b-c"},
       2,
       "",
       "Invalid workspace name: a:b-c"
       " (4 to 64 characters: letters, digits, blanks and . _ -, not ending in a dot or blank)\n"},
      {{"edit-workspace-settings", "--workspace:.."},
       2,
       "",
       "Invalid workspace name: .."
       " (4 to 64 characters: letters, digits, blanks and . _ -, not ending in a dot or blank)\n"},
      {{"status", "--workspace:../x"},
       2,
       "",
       "Invalid workspace name: ../x"
       " (4 to 64 characters: letters, digits, blanks and . _ -, not ending in a dot or blank)\n"},
      {{"delete-workspace", "--workspace:ws-none"}, 2, "", "Workspace not found: ws-none\n"},
      {{"edit-workspace-settings", "--workspace:ws-none", "--primaryfsname:FS-DEFAULT"},
       2,
       "",
       "Workspace not found: ws-none\n"},
      // A refused load says why.
      {{"refresh", "--workspace:ws-none"},
       2,
       "",
       "Failed to read workspace file 'ws-none'\nResult: InvalidParameters: Failed to setup "
       "workspace: Failed to read workspace file 'ws-none'\n"},
  };
  for (const CommandCase& c : cases) ExpectRun(host_.Run(c.args), c);
  EXPECT_FALSE(fs::exists(Workspaces()));
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
}

TEST_F(WorkspaceCommandsTest, WorkspacesAreCreatedListedShownLoadedInferredAndDeleted) {
  ExpectRun(host_.Run({"list-workspaces"}), {{}, 0, "No workspaces found.\n", ""});
  // The map is found ignoring case; NONE (any case) means no secondary file server.
  ExpectRun(host_.Run(Create("ws-one", root_.string() + "/", {"--secondaryfsname:NONE"})),
            {{}, 0, "", ""});
  ExpectRun(host_.Run(Create("ws-one", root_)), {{}, 2, "", "Workspace name is already in use.\n"});
  // A nested root; an endpoint of the server's host and the file server's registered port.
  const fs::path nested = root_ / "sub";
  const std::string fs_endpoint = "127.0.0.1:" + host_.FileServerPort();
  ExpectRun(host_.Run(Create("ws-two", nested, {"--primaryfsendpoint:" + fs_endpoint})),
            {{}, 0, "", ""});

  const auto one = testing_util::StoredWorkspace(host_.AppData(), "ws-one");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->Name, "ws-one");
  EXPECT_EQ(one->WorkspacePath, root_.string());
  EXPECT_EQ(one->Username, "admin1");
  ASSERT_TRUE(one->RepositoryMap.has_value());
  EXPECT_EQ(one->RepositoryMap->Name, "Game-Map");
  ASSERT_TRUE(one->PrimaryFS.has_value());
  EXPECT_EQ(one->PrimaryFS->FSName, "FS-DEFAULT");
  EXPECT_EQ(one->PrimaryFS->Endpoint, fs_endpoint);
  EXPECT_FALSE(one->SecondaryFS.has_value());
  EXPECT_EQ(one->MostRecentCLID, 0u);

  ExpectRun(host_.Run({"list-workspaces"}),
            {{},
             0,
             "Available workspaces:\n ws-one  " + root_.string() + "  (admin1)\n ws-two  " +
                 nested.string() + "  (admin1)\n",
             ""});
  const std::string settings =
      "Workspace Settings:\n"
      "  Name       : ws-one\n"
      "  Path       : " +
      root_.string() +
      "\n"
      "  User       : admin1\n"
      "  Server     : " +
      one->ServerName.value_or("") +
      "\n"
      "  Server GUID: " +
      one->ServerGUID.value_or("") +
      "\n"
      "Repository Map:\n"
      "  Name   : Game-Map\n"
      "  Entries: 1\n"
      "  Links:\n"
      "    / -> Game@main\n"
      "File Servers:\n"
      "  Primary name      : FS-DEFAULT\n"
      "  Primary endpoint  : " +
      fs_endpoint +
      "\n"
      "  Secondary name    : <none>\n"
      "  Secondary endpoint: <none>\n"
      "Display Options:\n"
      "  Show ignored files     : False\n"
      "  Show only ignored files: False\n"
      "  Show deleted files     : False\n"
      "  Show access rights     : False\n"
      "  Show repository names  : False\n"
      "  Hard reset requested   : False\n";
  ExpectRun(host_.Run({"show-workspace-settings", "--workspace: ws-one "}), {{}, 0, settings, ""});

  // From the current directory: the deepest root that holds it.
  fs::create_directories(nested / "deeper");
  ExpectRun(RunIn(root_, {"show-workspace-settings"}), {{}, 0, settings, ""});
  auto run = RunIn(nested / "deeper", {"show-workspace-settings"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Workspace Settings:\n  Name       : ws-two\n")) << run.out;
  ExpectRun(RunIn(dir_.path(), {"show-workspace-settings"}),
            {{},
             2,
             "",
             "Missing required option: workspace (and no workspace matches current directory: " +
                 dir_.path().string() + ")\n"});

  // status loads the workspace (with a refresh) and reports it; inside and outside it.
  run = RunIn(nested, {"status"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Login Status:\n  User               : admin1\n")) << run.out;
  EXPECT_NE(run.out.find("  Server address     : " + host_.Endpoint() + "\n"), std::string::npos);
  EXPECT_NE(run.out.find("Workspace Status:\n"
                         "  Name                  : ws-two\n"
                         "  Path                  : " +
                         nested.string() +
                         "\n"
                         "  User                  : admin1\n"
                         "  Server                : " +
                         one->ServerName.value_or("") + "  (GUID: " + one->ServerGUID.value_or("") +
                         ")\n"
                         "  Repository map        : Game-Map\n"
                         "  Repo map entries      : 1\n"
                         "  In use (other process): False\n"),
            std::string::npos)
      << run.out;
  run = RunIn(dir_.path(), {"status"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(
      run.out.ends_with("Workspace Status:\n"
                        "  Workspace: <none>\n"
                        "  Note     : No workspace was specified or inferred.\n"))
      << run.out;
  run = RunIn(dir_.path(), {"status", "--workspace:ws-none"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_TRUE(run.out.starts_with("Login Status:\n")) << run.out;
  EXPECT_EQ(run.err, "Result: InvalidParameters: Workspace not found: ws-none\n");

  ExpectRun(host_.Run({"edit-workspace-settings", "--workspace:ws-one"}),
            {{},
             2,
             "",
             "No edit options specified (expected one of: primaryfsname, primaryfsendpoint, "
             "secondaryfsname, secondaryfsendpoint)\n"});

  // The helper refuses an edit whose only option is blank (a refusal of the loaded workspace:
  // exit 1); a real edit reaches the description.
  ExpectRun(host_.Run({"edit-workspace-settings", "--workspace:ws-one", "--primaryfsname:"}),
            {{},
             1,
             "",
             "Result: InvalidParameters: no edit options were specified.\n"
             "no edit options were specified.\n"});
  run = host_.Run({"edit-workspace-settings", "--workspace:ws-one", "--secondaryfsname:FS-DEFAULT",
                   "--secondaryfsendpoint:" + fs_endpoint});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.err.ends_with("Result: Ok\n")) << run.err;
  const auto edited = testing_util::StoredWorkspace(host_.AppData(), "ws-one");
  ASSERT_TRUE(edited.has_value() && edited->SecondaryFS.has_value());
  EXPECT_EQ(edited->SecondaryFS->FSName, "FS-DEFAULT");
  EXPECT_EQ(edited->SecondaryFS->Endpoint, fs_endpoint);

  // --load:true loads the new workspace once (with its refresh) and unloads it again.
  ExpectRun(host_.Run(Create("ws-three", dir_.path() / "ws3", {"--load:true", "--refresh:true"})),
            {{}, 0, "", ""});
  EXPECT_NE(host_.Log().find("Unloaded workspace 'ws-three'"), std::string::npos);
  ExpectRun(host_.Run({"delete-workspace", "--workspace:ws-three"}), {{}, 0, "", ""});

  // Deleting removes the description and the metadata folder, and nothing of the files.
  ASSERT_TRUE(fs::exists(Workspaces() / "ws-two.json"));
  ExpectRun(host_.Run({"delete-workspace", "--workspace:ws-two"}), {{}, 0, "", ""});
  EXPECT_FALSE(fs::exists(Workspaces() / "ws-two.json"));
  EXPECT_FALSE(fs::exists(Workspaces() / "ws-two"));
  EXPECT_TRUE(fs::exists(nested / "deeper"));
  ExpectRun(host_.Run({"delete-workspace", "--workspace:ws-two"}),
            {{}, 2, "", "Workspace not found: ws-two\n"});
  ExpectRun(host_.Run({"list-workspaces"}),
            {{}, 0, "Available workspaces:\n ws-one  " + root_.string() + "  (admin1)\n", ""});
}

}  // namespace
}  // namespace vscm
