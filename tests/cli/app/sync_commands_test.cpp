// The options of refresh, reconcile, clean-workspace and sync: every refusal comes before a
// workspace is looked for, so these run without a server, as one table.
#include <gtest/gtest.h>

#include "tests/cli/app/workspace_test_util.h"

namespace vscm {
namespace {

using testing_util::CommandCase;

// Runs vscm once for each row of a table, in one temporary directory with one data directory, and
// compares each run with the row's expected result. Some rows stop at a bad option. Others expect
// the text in no_match, which shows that their options were accepted and the command went on to
// look for a workspace.
TEST(SyncCommandsTest, OptionsAreRefusedBeforeAnyWorkspaceIsLoaded) {
  testing_util::TempDir dir;
  // Keeps the runs away from the user's own data, where a registered workspace could change the
  // outcome. The last check looks under this same path.
  const std::map<std::string, std::string> env = {
      {"VORLEN_SCM_APPDATA", (dir.path() / "appdata").string()}};
  // The message names the current directory, so this text holds only for runs started in
  // dir.path().
  const std::string no_match =
      "Missing required option: workspace (and no workspace matches current directory: " +
      dir.path().string() + ")\n";
  // Rows that look alike pin different rules. With clfiles, a clid of " 0 " gets the same message
  // as no clid at all, while -1 fails the range check. "--workspace:a:b-c" splits at the first
  // colon, so the name reported is "a:b-c". "--modified:false" alone leaves no filter selected,
  // because filters that are not named do not count as true, and neither does the empty
  // "--modified:".
  const CommandCase cases[] = {
      {{"sync", "--clfiles:true"},
       2,
       "",
       "Invalid value for: clid (required when clfiles is true)\n"},
      {{"sync", "--clfiles:true", "--clid: 0 "},
       2,
       "",
       "Invalid value for: clid (required when clfiles is true)\n"},
      {{"sync", "--clid:-1"}, 2, "", "Invalid value for: clid (expected an integer >= 0)\n"},
      {{"sync", "--destination:"},
       2,
       "",
       "Invalid value for: destination (expected a non-empty path)\n"},
      {{"sync", "--destination:  "},
       2,
       "",
       "Invalid value for: destination (expected a non-empty path)\n"},
      {{"sync", "--force"}, 2, "", "Invalid option format: --force (use --force:true)\n"},
      {{"sync", "--force:maybe"},
       2,
       "",
       "Invalid boolean value for: force (expected true/false or 1/0)\n"},
      {{"sync", "--clfiles"}, 2, "", "Invalid option format: --clfiles (use --clfiles:true)\n"},
      {{"sync", R"(--directory:{"a",})"},
       2,
       "",
       "Invalid value for: directory (expected a path or JSON list of paths)\n"},
      // A list that reads, and a name that only begins with "[", go on to the workspace.
      {{"sync", R"(--directory:{"a","b"})"}, 2, "", no_match},
      {{"sync", "--directory:[a"}, 2, "", no_match},
      {{"sync", "--workspace:../x"},
       2,
       "",
       "Invalid workspace name: ../x"
       " (4 to 64 characters: letters, digits, blanks and . _ -, not ending in a dot or blank)\n"},
      {{"clean-workspace", "--clid:x"},
       2,
       "",
       "Invalid value for: clid (expected an integer >= 0)\n"},
      {{"clean-workspace"}, 2, "", no_match},
      {{"refresh"}, 2, "", no_match},
      {{"refresh", "--workspace:a:b-c"},
       2,
       "",
       "Invalid workspace name: a:b-c"
       " (4 to 64 characters: letters, digits, blanks and . _ -, not ending in a dot or blank)\n"},
      {{"reconcile", "--modified:false"},
       2,
       "",
       "Invalid filter selection: at least one of modified, missing, extra, or notlatest must be "
       "true.\n"},
      {{"reconcile", "--missing:false", "--extra:0", "--notlatest:false", "--modified:"},
       2,
       "",
       "Invalid filter selection: at least one of modified, missing, extra, or notlatest must be "
       "true.\n"},
      {{"reconcile", "--extra"}, 2, "", "Invalid option format: --extra (use --extra:true)\n"},
      {{"reconcile", "--summary:2"},
       2,
       "",
       "Invalid boolean value for: summary (expected true/false or 1/0)\n"},
      {{"reconcile", "--extra:true"}, 2, "", no_match},
  };
  // The rows share the directory, so a row that left a workspace behind could break the no_match
  // rows after it.
  for (const CommandCase& c : cases) {
    testing_util::ExpectRun(testing_util::RunVscmIn(dir.path(), c.args, env), c);
  }
  // Nothing was written for any of them but the log.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "appdata" / "workspaces"));
}

}  // namespace
}  // namespace vscm
