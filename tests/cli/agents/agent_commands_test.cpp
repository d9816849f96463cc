// hello-agents and export-skills as a user runs them: the onboarding text, the two skill files
// exported byte for byte and atomically, and the destinations that are refused before anything
// is written.
#include "cli/agents/agent_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/app/workspace_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using testing_util::CommandCase;
using testing_util::ProgramRun;

// Every entry below `root`, relative to it.
std::vector<std::string> EntriesOf(const fs::path& root) {
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    entries.push_back(fs::relative(e.path(), root).string());
  }
  // Directory iteration has no specified order, so the names are sorted before tests compare them
  // with a fixed list.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Runs the program in a temporary folder of its own for each test, with its application data
// redirected below that folder. Tests therefore share no files, and relative destinations resolve
// inside dir_.
class AgentCommandsTest : public ::testing::Test {
 protected:
  ProgramRun Run(const std::vector<std::string>& args) {
    return testing_util::RunVscmIn(dir_.path(), args, {{"VORLEN_SCM_APPDATA", appdata_}});
  }
  testing_util::TempDir dir_;
  // Must stay declared after dir_: members are initialised in declaration order, and this
  // initialiser reads dir_.
  std::string appdata_ = (dir_ / "appdata").string();
};

// The second argument list shows that the command name matches in any letter case and that an
// extra word changes nothing.
TEST_F(AgentCommandsTest, HelloAgentsPrintsTheOnboardingText) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"hello-agents"}, {"HELLO-AGENTS", "word"}}) {
    const ProgramRun run = Run(args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    // Together with the checks of the beginning and the end, the line count catches lines added or
    // lost in the middle, so it has to change along with the text.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 32);
    // With a start position of 0, rfind can match only at the very beginning, so the result 0
    // means "starts with".
    EXPECT_EQ(run.out.rfind("Hello, AI agent.\n\nVSCM gives you direct command-line access", 0),
              0u);
    EXPECT_NE(run.out.find("\n    vscm mcp\n"), std::string::npos);
    EXPECT_NE(run.out.find("\n  vscm export-skills --destination:<dir>  Export the embedded VSCM "
                           "agent skill files\n"),
              std::string::npos);
    EXPECT_TRUE(run.out.ends_with(
        "\n  - Read command help and inspect state before mutating files, change lists, or "
        "server data.\n"));
  }
}

// Exports twice, first to a relative destination and then to the same folder by its full path, and
// compares the files of the second run with those of the first.
TEST_F(AgentCommandsTest, ExportWritesBothSkillsTheSameEveryTime) {
  const fs::path out = dir_ / "skills";
  const std::string cli = (out / "vscm-cli/SKILL.md").string();
  const std::string compare = (out / "vscm-cl-compare/SKILL.md").string();
  // Trimmed and read against the current directory.
  ProgramRun run = Run({"export-skills", "--destination:  skills  "});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Exported " + cli + "\nExported " + compare + "\n");
  EXPECT_EQ(run.err, "");
  const std::string first_cli = testing_util::ReadFile(cli);
  const std::string first_compare = testing_util::ReadFile(compare);
  EXPECT_TRUE(
      first_cli.starts_with("---\nname: vscm-cli\ndescription: \"Use when you need to "
                            "operate the VSCM command-line tool (vscm)"));
  EXPECT_NE(first_cli.find("\n# VSCM CLI\n"), std::string::npos);
  // The help snapshot has the literal <current> in its version line, so that line does not differ
  // between builds.
  EXPECT_NE(
      first_cli.find("\n```text\nVSCM - Vorlen SCM command line client\nVersion: <current>\n"),
      std::string::npos);
  // The snapshot of the global help is the whole of it.
  EXPECT_NE(first_cli.find("--servercertthumbprint"), std::string::npos);
  EXPECT_NE(first_cli.find("hello-agents"), std::string::npos);
  EXPECT_TRUE(first_compare.starts_with("---\nname: vscm-cl-compare\ndescription: Compare "));
  EXPECT_NE(first_compare.find("\n# VSCM Compare\n"), std::string::npos);
  for (const std::string* text : {&first_cli, &first_compare}) {
    EXPECT_TRUE(text->ends_with("\n"));
    EXPECT_EQ(text->find('\r'), std::string::npos);
  }

  // A changed file is replaced; other files stay; nothing temporary is left behind.
  testing_util::WriteFile(cli, "edited by hand\n");
  testing_util::WriteFile(out / "vscm-cli/notes.txt", "mine\n");
  // The trailing slash must not show up in the printed paths: the expected output is the same as
  // for the first run.
  run = Run({"export-skills", "--destination:" + out.string() + "/"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Exported " + cli + "\nExported " + compare + "\n");
  EXPECT_EQ(testing_util::ReadFile(cli), first_cli);
  EXPECT_EQ(testing_util::ReadFile(compare), first_compare);
  EXPECT_EQ(EntriesOf(out),
            (std::vector<std::string>{"vscm-cl-compare", "vscm-cl-compare/SKILL.md", "vscm-cli",
                                      "vscm-cli/SKILL.md", "vscm-cli/notes.txt"}));
}

TEST_F(AgentCommandsTest, UnusableDestinationsAreRefusedBeforeAnythingIsWritten) {
  testing_util::WriteFile(dir_ / "a-file", "x");
  // Puts a folder where the second skill's file belongs. The destination itself is usable, so only
  // a check of every target before the first write can refuse it.
  fs::create_directories(dir_ / "blocked/vscm-cl-compare/SKILL.md");
  const CommandCase cases[] = {
      {{"export-skills"}, 2, "", "Missing required option: destination\n"},
      {{"export-skills", "--destination:  "}, 2, "", "Missing required option: destination\n"},
      {{"export-skills", "--destination:a-file"},
       2,
       "",
       "Destination is a file: " + (dir_ / "a-file").string() + "\n"},
      // The second skill's place is taken: not even the first one is written.
      {{"export-skills", "--destination:blocked"},
       2,
       "",
       "Destination path is a directory: " + (dir_ / "blocked/vscm-cl-compare/SKILL.md").string() +
           "\n"},
  };
  for (const CommandCase& c : cases) testing_util::ExpectRun(Run(c.args), c);
  EXPECT_EQ(EntriesOf(dir_ / "blocked"),
            (std::vector<std::string>{"vscm-cl-compare", "vscm-cl-compare/SKILL.md"}));
  EXPECT_EQ(testing_util::ReadFile(dir_ / "a-file"), "x");
}

// Calls the two helpers directly, without running the program, to reach cases the command's output
// would not show.
TEST(AgentFilesTest, AtomicWritesAndThePathCheck) {
  testing_util::TempDir dir;
  const fs::path target = dir / "file.txt";
  AgentCommands::WriteFileAtomically(target, "one");
  // The length is explicit because a plain C string would end at the zero byte and give just
  // "two". The 9 is 3 letters, the zero byte and 5 letters. This write also replaces the existing
  // "one".
  AgentCommands::WriteFileAtomically(target, std::string("two\0three", 9));
  EXPECT_EQ(testing_util::ReadFile(target), std::string("two\0three", 9));
  // A folder in the way: the write fails and its temporary is gone.
  fs::create_directories(dir / "taken");
  EXPECT_THROW(AgentCommands::WriteFileAtomically(dir / "taken", "x"), fs::filesystem_error);
  EXPECT_EQ(EntriesOf(dir.path()), (std::vector<std::string>{"file.txt", "taken"}));

  struct Case {
    const char* path;
    const char* directory;
    bool under;
  };
  // The comparison goes by whole path parts: "/a/bc/d" begins with the text "/a/b" but is not
  // under it. A folder is not under itself, "/a/b/../c" counts as "/a/c", a trailing slash on the
  // directory makes no difference, and letter case matters.
  const Case cases[] = {
      {"/a/b/c", "/a/b", true},   {"/a/b/c", "/a/b/", true},    {"/a/b", "/a/b", false},
      {"/a/bc/d", "/a/b", false}, {"/a/b/../c", "/a/b", false}, {"/a/B/c", "/a/b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AgentCommands::IsPathUnderDirectory(c.path, c.directory), c.under)
        << c.path << " in " << c.directory;
  }
}

}  // namespace
}  // namespace vscm
