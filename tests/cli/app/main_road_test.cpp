// The main road as a user types it, with the real vscm program and real processes: a server
// hosted by `vscm host-server` under tmux (its first administrator made at the prompt), login,
// a repository, two workspaces in two folders, add and submit of a tree in the first, sync in
// the second (byte for byte), edit, move and delete submitted by file, sync again, history and
// show-revision of both changelists, the revert of a pending edit, and the undo of the second
// changelist.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/cli/app/hosted_server_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using testing_util::Lines;
using testing_util::ProgramRun;

// Every regular file below `root` by its path relative to it, with its content.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      tree[fs::relative(entry.path(), root).string()] = testing_util::ReadFile(entry.path());
    }
  }
  return tree;
}

// The names of the tree, for messages that would otherwise print 10 MiB.
std::string NamesOf(const std::map<std::string, std::string>& tree) {
  std::string names;
  for (const auto& [name, content] : tree) {
    names += name + " (" + std::to_string(content.size()) + ")\n";
  }
  return names;
}

// The changelist number of each line of a history listing, in order.
std::vector<std::string> ChangelistsOf(const std::string& listing) {
  std::vector<std::string> ids;
  const std::regex line("^([0-9]+)  ", std::regex::multiline);
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line);
       it != std::sregex_iterator(); ++it) {
    ids.push_back((*it)[1]);
  }
  return ids;
}

class MainRoadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.Start()); }

  ProgramRun Run(const std::vector<std::string>& args) { return host_.Run(args); }
  // The program run from inside `directory`, as a user who has changed into it.
  ProgramRun RunIn(const fs::path& directory, const std::vector<std::string>& args) {
    std::string command =
        "cd '" + directory.string() + "' && exec '" + testing_util::VscmProgram() + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    return testing_util::RunProgram("/bin/sh", {"-c", command}, host_.Environment());
  }
  // A run that must succeed with the "Result: Ok" line and print nothing on standard output.
  void ExpectQuietSuccess(const std::vector<std::string>& args) {
    const ProgramRun run = Run(args);
    EXPECT_EQ(run.exit_code, 0) << args.front() << "\n" << Lines(run);
    EXPECT_EQ(run.out, "") << args.front();
    EXPECT_NE(run.err.find("Result: Ok"), std::string::npos) << args.front() << "\n" << run.err;
  }

  testing_util::TempDir dir_;
  testing_util::HostedServerForCommands host_{dir_};
};

TEST_F(MainRoadTest, AddSubmitSyncEditMoveDeleteHistoryRevert) {
  const fs::path ws1 = dir_ / "ws1";
  const fs::path ws2 = dir_ / "ws2";
  fs::create_directories(ws1);
  fs::create_directories(ws2);

  // Refusals of the command line come first: nothing is loaded, no workspace even exists.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refusals[] = {
      {{"add"}, "Missing required option: file/files/directory\n"},
      {{"add", "--file:x", "--clid:CL-3"}, "Invalid value for: clid (expected an integer >= 0)\n"},
      {{"move", "--files:a,b", "--destination:c"},
       "Move requires exactly one source --file or --directory option.\n"},
      {{"show-workspace-cl", "--clid:0", "--ops"},
       "Invalid option format: --ops (use --ops:true)\n"},
      {{"history", "--file:a", "--directory:"}, "file and directory cannot both be specified.\n"},
      {{"submit-files", "--description:d"}, "Missing required option: file/files\n"},
      // submit-files takes files only.
      {{"submit-files", "--directory:src", "--description:d"}, "Unknown option: --directory\n"},
  };
  for (const auto& r : refusals) {
    const ProgramRun run = Run(r.args);
    EXPECT_EQ(run.exit_code, 2) << r.args.front() << "\n" << Lines(run);
    EXPECT_EQ(run.err, r.err) << r.args.front();
    EXPECT_EQ(run.out, "") << r.args.front();
  }

  ASSERT_TRUE(host_.LogInWithRepository());
  for (const auto& [name, root] : {std::pair{"work1", ws1}, std::pair{"work2", ws2}}) {
    ASSERT_TRUE(host_.CreateWorkspace(name, root));
  }

  // A tree with nested folders, a file of one block and one byte, an empty file, and names with
  // blanks and letters beyond ASCII.
  std::string big(10 * 1024 * 1024 + 1, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 7919) & 0xFF);
  testing_util::WriteFile(ws1 / "src/main.cpp", "int main() { return 0; }\n");
  testing_util::WriteFile(ws1 / "src/deep/nested/folder/data.bin", big);
  testing_util::WriteFile(ws1 / "empty.txt", "");
  testing_util::WriteFile(ws1 / "docs/read me.txt", "Read me first.\n");
  testing_util::WriteFile(ws1 / "docs/Ünïcödé/файл 1.txt", "Привет\n");
  testing_util::WriteFile(ws1 / "assets/a b/façade.txt", "façade\n");
  const std::map<std::string, std::string> first_tree = TreeOf(ws1);
  ASSERT_EQ(first_tree.size(), 6u);

  // From inside the workspace, as a user adds a tree: the workspace is inferred.
  ProgramRun run = RunIn(ws1, {"add", "--directory:."});
  EXPECT_EQ(run.exit_code, 0) << Lines(run);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Result: Ok"), std::string::npos) << run.err;

  // The pending adds, listed from a folder below the root.
  run = RunIn(ws1 / "src", {"list-ops"});
  EXPECT_EQ(run.exit_code, 0) << Lines(run);
  EXPECT_EQ(run.out.rfind("Workspace: work1  (" + ws1.string() + ")\nOperations:\n", 0), 0u)
      << run.out;
  for (const char* file :
       {"/assets/a b/façade.txt", "/docs/read me.txt", "/docs/Ünïcödé/файл 1.txt", "/empty.txt",
        "/src/deep/nested/folder/data.bin", "/src/main.cpp"}) {
    EXPECT_NE(run.out.find("  add  " + std::string(file) + "  user:admin1  (Game/main)\n"),
              std::string::npos)
        << file << "\n"
        << run.out;
  }
  run = Run({"list-workspace-cls", "--workspace:work1"});
  EXPECT_EQ(run.exit_code, 0) << Lines(run);
  EXPECT_EQ(run.out, "Workspace: work1  (" + ws1.string() +
                         ")\nChangelists:\n* default  ops:6  <default change list>\n");

  // A numbered changelist beside the default one: made, found by its tag, refused edits and
  // forms, deleted again.
  ExpectQuietSuccess(
      {"create-workspace-cl", "--workspace:work1", "--description:Later work #Review"});
  run = Run({"list-workspace-cls", "--workspace:work1", "--tags:urgent,REVIEW"});
  EXPECT_EQ(run.exit_code, 0) << Lines(run);
  std::smatch numbered;
  ASSERT_TRUE(std::regex_match(run.out, numbered,
                               std::regex("Workspace: work1  \\(.*\\)\nChangelists:\n"
                                          "  CL-([0-9]+)  ops:0  Later work #Review\n")))
      << run.out;
  const std::string cl = numbered[1];
  run = Run({"show-workspace-cl", "--workspace:work1", "--clid:" + cl, "--ops:true"});
  EXPECT_EQ(run.exit_code, 0) << Lines(run);
  EXPECT_NE(run.out.find("  ID         : CL-" + cl + "\n  Ops        : 0\n  Files      : 0\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nOperations:\n  <none>\n"), std::string::npos) << run.out;
  run = Run({"show-workspace-cl", "--workspace:work1", "--clid:CL-" + cl});
  EXPECT_EQ(run.exit_code, 1) << Lines(run);
  EXPECT_NE(
      run.err.find("Result: InvalidParameters: invalid CLID\nFailed to retrieve changelist.\n"),
      std::string::npos)
      << run.err;
  run = Run({"edit-workspace-cl", "--workspace:work1", "--clid:0", "--description:x"});
  EXPECT_EQ(run.exit_code, 1) << Lines(run);
  EXPECT_NE(run.err.find("Result: InvalidParameters: default changelist cannot be modified"),
            std::string::npos)
      << run.err;
  run = Run(
      {"add", "--workspace:work1", "--file:" + (ws1 / "src/main.cpp").string(), "--clid:987654"});
  EXPECT_EQ(run.exit_code, 1) << Lines(run);
  EXPECT_NE(run.err.find("Result: InvalidParameters: changelist not found: 987654"),
            std::string::npos)
      << run.err;
  ExpectQuietSuccess({"delete-workspace-cl", "--workspace:work1", "--clid:" + cl});
  run = Run({"list-workspace-cls", "--workspace:work1", "--tags:review"});
  EXPECT_EQ(run.out, "Workspace: work1  (" + ws1.string() + ")\nNo changelists found.\n")
      << Lines(run);

  ExpectQuietSuccess(
      {"submit-changelist", "--workspace:work1", "--clid:0", "--description:First import"});
  run = Run({"list-ops", "--workspace:work1"});
  EXPECT_EQ(run.out, "Workspace: work1  (" + ws1.string() + ")\nNo active operations found.\n")
      << Lines(run);

  ExpectQuietSuccess({"sync", "--workspace:work2"});
  const std::map<std::string, std::string> synced = TreeOf(ws2);
  EXPECT_TRUE(synced == first_tree) << "ws1:\n"
                                    << NamesOf(first_tree) << "ws2:\n"
                                    << NamesOf(synced);

  // Edit, move and delete in the first workspace, submitted by file.
  ExpectQuietSuccess({"edit", "--workspace:work1", "--file:" + (ws1 / "src/main.cpp").string()});
  testing_util::WriteFile(ws1 / "src/main.cpp", "int main() { return 1; }\n");
  ExpectQuietSuccess({"move", "--workspace:work1", "--file:" + (ws1 / "docs/read me.txt").string(),
                      "--destination:" + (ws1 / "docs/moved/read me.txt").string()});
  ExpectQuietSuccess({"delete", "--workspace:work1", "--file:" + (ws1 / "empty.txt").string()});
  EXPECT_FALSE(fs::exists(ws1 / "empty.txt"));
  EXPECT_TRUE(fs::exists(ws1 / "docs/moved/read me.txt"));
  ExpectQuietSuccess({"submit-files", "--workspace:work1",
                      "--files:[\"" + (ws1 / "src/main.cpp").string() + "\",\"" +
                          (ws1 / "docs/read me.txt").string() + "\",\"" +
                          (ws1 / "docs/moved/read me.txt").string() + "\",\"" +
                          (ws1 / "empty.txt").string() + "\"]",
                      "--description:Second change"});

  ExpectQuietSuccess({"sync", "--workspace:work2"});
  const std::map<std::string, std::string> second_tree = TreeOf(ws1);
  const std::map<std::string, std::string> resynced = TreeOf(ws2);
  EXPECT_EQ(second_tree.size(), 5u) << NamesOf(second_tree);
  EXPECT_TRUE(resynced == second_tree) << "ws1:\n"
                                       << NamesOf(second_tree) << "ws2:\n"
                                       << NamesOf(resynced);

  // History of the workspace root: both changelists, newest first, without operation columns.
  run = Run({"history", "--workspace:work2"});
  EXPECT_EQ(run.exit_code, 0) << Lines(run);
  const std::vector<std::string> ids = ChangelistsOf(run.out);
  ASSERT_EQ(ids.size(), 2u) << run.out;
  const std::string& second = ids[0];
  const std::string& first = ids[1];
  EXPECT_LT(std::stoull(first), std::stoull(second));
  const std::string time = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
  EXPECT_TRUE(std::regex_match(
      run.out, std::regex(second + "  " + time + "  admin1  main  Second change\n" + first + "  " +
                          time + "  admin1  main  First import\n")))
      << run.out;
  // History of one file: operation and revision columns.
  run = Run({"history", "--workspace:work1", "--file:" + (ws1 / "src/main.cpp").string()});
  EXPECT_EQ(run.exit_code, 0) << Lines(run);
  EXPECT_TRUE(std::regex_match(
      run.out, std::regex(second + "  " + time + "  admin1  main  edit  r2  Second change\n" +
                          first + "  " + time + "  admin1  main  add  r1  First import\n")))
      << run.out;

  run = Run({"show-revision", "--workspace:work1", "--clid:" + first});
  EXPECT_EQ(run.exit_code, 0) << Lines(run);
  EXPECT_EQ(run.out.rfind("Workspace:\n  Name: work1\n  Path: " + ws1.string() +
                              "\nRevision:\n  ID         : " + first +
                              "\n  Repository : Game\n  Branch     : main\n  User       : admin1\n"
                              "  Workspace  : work1\n",
                          0),
            0u)
      << run.out;
  EXPECT_NE(run.out.find("  Operations : 6\n  Description: First import\n\nOperations:\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  add  /empty.txt r1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  add  /src/deep/nested/folder/data.bin r1 size:10485761\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  add  /docs/Ünïcödé/файл 1.txt r1 size:13\n"), std::string::npos)
      << run.out;

  run = Run({"show-revision", "--workspace:work1", "--clid:" + second});
  EXPECT_EQ(run.exit_code, 0) << Lines(run);
  EXPECT_NE(run.out.find("  Description: Second change\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  edit  /src/main.cpp r2 size:25\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  delete  /empty.txt r2\n"), std::string::npos) << run.out;
  // Each half of the move names its own other end.
  EXPECT_NE(
      run.out.find("  add  /docs/moved/read me.txt r1 size:15 move:/docs/read me.txt-><unknown>\n"
                   "  delete  /docs/read me.txt r2 move:<unknown>->/docs/moved/read me.txt\n"),
      std::string::npos)
      << run.out;

  // A submitted id that names no revision of this workspace comes back from the helper.
  run = Run({"show-revision", "--workspace:work1", "--clid:abc"});
  EXPECT_EQ(run.exit_code, 1) << Lines(run);
  EXPECT_NE(run.err.find("Result: InvalidParameters: invalid CLID\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Failed to retrieve revision.\n"), std::string::npos) << run.err;

  // A pending edit reverted from inside the workspace: nothing stays open.
  const fs::path main_cpp = ws1 / "src/main.cpp";
  ExpectQuietSuccess({"edit", "--workspace:work1", "--file:" + main_cpp.string()});
  run = Run({"list-ops", "--workspace:work1", "--contains:MAIN"});
  EXPECT_EQ(run.out, "Workspace: work1  (" + ws1.string() +
                         ")\nOperations:\n  edit  /src/main.cpp  user:admin1  (Game/main)\n")
      << Lines(run);
  run = RunIn(ws1 / "src", {"revert", "--file:main.cpp", "--unchanged:true"});
  EXPECT_EQ(run.exit_code, 0) << Lines(run);
  EXPECT_NE(run.err.find("Result: Ok"), std::string::npos) << run.err;
  EXPECT_EQ(testing_util::ReadFile(main_cpp), "int main() { return 1; }\n");
  run = Run({"list-ops", "--workspace:work1"});
  EXPECT_EQ(run.out, "Workspace: work1  (" + ws1.string() + ")\nNo active operations found.\n")
      << Lines(run);

  // A pending edit whose file was changed: the revert brings the submitted content back.
  ExpectQuietSuccess({"edit", "--workspace:work1", "--file:" + main_cpp.string()});
  testing_util::WriteFile(main_cpp, "int main() { return 2; }\n");
  run = RunIn(ws1, {"revert", "--files:src/main.cpp"});
  EXPECT_EQ(run.exit_code, 0) << Lines(run);
  EXPECT_EQ(testing_util::ReadFile(main_cpp), "int main() { return 1; }\n");
  run = Run({"list-ops", "--workspace:work1"});
  EXPECT_EQ(run.out, "Workspace: work1  (" + ws1.string() + ")\nNo active operations found.\n")
      << Lines(run);

  // The second changelist undone: its edit, move and delete come back as pending work with the
  // first changelist's contents, in a changelist of their own.
  run = Run({"undo-revision", "--workspace:work1", "--clid:" + second});
  EXPECT_EQ(run.exit_code, 0) << Lines(run);
  std::smatch undone;
  ASSERT_TRUE(std::regex_search(
      run.out, undone,
      std::regex("^Undo Revision:\n  Source CLID *: " + second +
                 "\n  Target Workspace CL *: CL-([0-9]+)\n  Applied *: 3\n  Skipped *: 0\n"
                 "  Merge session items *: 0\n$")))
      << Lines(run);
  const std::string undo_cl = undone[1];
  EXPECT_EQ(testing_util::ReadFile(main_cpp), "int main() { return 0; }\n");
  EXPECT_EQ(testing_util::ReadFile(ws1 / "docs/read me.txt"), "Read me first.\n");
  EXPECT_FALSE(fs::exists(ws1 / "docs/moved/read me.txt"));
  EXPECT_TRUE(fs::exists(ws1 / "empty.txt"));
  run = Run({"list-workspace-cls", "--workspace:work1"});
  EXPECT_NE(run.out.find("  CL-" + undo_cl + "  ops:4  Undo revision #" + second + "\n"),
            std::string::npos)
      << Lines(run);
  // The same undo again finds the files opened and changes nothing.
  run = Run({"undo-revision", "--workspace:work1", "--clid:" + second});
  EXPECT_EQ(run.exit_code, 1) << Lines(run);
  EXPECT_NE(run.err.find("Cannot undo revision #" + second +
                         " because it conflicts with local workspace changes:\n"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace vscm
