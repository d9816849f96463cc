// The repository-map commands of the vscm program against the real central server hosted by
// `vscm host-server` on loopback: output, exit codes, and the stored maps afterwards.
#include <gtest/gtest.h>

#include "tests/cli/app/hosted_server_test_util.h"

namespace vscm {
namespace {

// One run of the program with its exact exit code, output and error text; an empty string means
// that nothing may be printed there.
struct Case {
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
};

// Runs the cases in order against one server, so a case sees the maps left by those before it. A
// mismatch is recorded without stopping the loop, and later cases may then fail as a consequence.
void RunCases(testing_util::HostedServerForCommands& host, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const testing_util::ProgramRun run = host.Run(c.args);
    std::string line;
    // The whole command line labels a failure, because many cases share their command and last
    // option.
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(run.exit_code, c.exit_code) << line << run.err;
    EXPECT_EQ(run.out, c.out) << line;
    EXPECT_EQ(run.err, c.err) << line;
  }
}

// Values are joined on unchanged, so blanks and backslashes reach the program: " main " becomes
// "--name: main ". No --overwrite is given; cases that need it spell out their arguments.
std::vector<std::string> Create(const std::string& name, const std::string& path,
                                const std::string& repository, const std::string& branch) {
  return {"create-repomap", "--name:" + name, "--path:" + path, "--repository:" + repository,
          "--branch:" + branch};
}

// Sets one path of an existing map, adding the entry or replacing it. The branch is fixed, so
// Set("main", "\\tools", "Tools") is listed as "/tools -> Tools@main".
std::vector<std::string> Set(const std::string& name, const std::string& path,
                             const std::string& repository) {
  return {"edit-repomap", "--name:" + name, "--path:" + path, "--repository:" + repository,
          "--branch:main"};
}

TEST(RepositoryMapCommandsTest, MapsAreCreatedEditedAndListed) {
  testing_util::TempDir dir;
  testing_util::HostedServerForCommands host(dir);
  ASSERT_TRUE(host.Start());

  // Not signed in yet.
  auto run = host.Run({"list-repomaps"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.out, "");
  // Option errors come before the sign-in.
  run = host.Run({"create-repomap", "--path:/", "--repository:Proj", "--branch:main"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "Missing required option: name\n");

  ASSERT_EQ(host.LogIn("admin1", "s3cret-pw").exit_code, 0);
  // The root path is given in the case that uses this name, so its refusal can come from the name
  // alone.
  const std::string long_name(65, 'm');
  // The state of map "main" runs through the cases. It is created from " main " and "\", so the
  // name is trimmed and the path becomes "/". The overwrite points "/" to Other@dev, and three
  // edits add /art, /Art and /tools. Deleting "/Art,/art" takes out /Art alone, which leaves the
  // three entries listed. The next deletion drops /art and /tools and passes over /missing,
  // leaving one entry. The last listing sorts ignoring case: by bytes "Zeta" would come first.
  RunCases(
      host,
      {
          {{"list-repomaps"}, 0, "No repository maps found.\n", ""},
          {{"create-repomap", "--name:m", "--path:/", "--repository:Proj"},
           2,
           "",
           "Missing required option: branch\n"},
          {{"create-repomap", "--name:m", "--path:/", "--repository:Proj", "--branch:main",
            "--overwrite:maybe"},
           2,
           "",
           "Invalid boolean value for: overwrite (expected true/false or 1/0)\n"},
          {Create("m", "/art", "Proj", "main"), 2, "",
           "Invalid repository map: root mapping '/' is required\n"},
          {Create(long_name, "/", "Proj", "main"), 2, "", "Invalid repository map\n"},
          {Create(" main ", "\\", "Proj", "main"), 0, "", ""},
          {Create("Main", "/", "Other", "dev"), 1, "", "Repository map already exists: main\n"},
          {{"create-repomap", "--name:Main", "--path:/", "--repository:Other", "--branch:dev",
            "--overwrite:true"},
           0,
           "",
           ""},
          {{"edit-repomap", "--name:main", "--path:/a", "--repository:r"},
           2,
           "",
           "Invalid options: path, repository, and branch must be provided together\n"},
          {{"edit-repomap", "--name:main", "--delete-path:,"},
           2,
           "",
           "No edit options specified (expected path/repository/branch and/or delete-path)\n"},
          {Set("nomap", "/a", "r"), 1, "", "Unknown repository map: nomap\n"},
          {Set("MAIN", "/art", "Art"), 0, "", ""},
          {Set("main", "/Art", "Art2"), 0, "", ""},
          {Set("main", "\\tools", "Tools"), 0, "", ""},
          // The first of names equal ignoring case is kept; entry paths compare with case.
          {{"edit-repomap", "--name:main", "--delete-path:/Art,/art"}, 0, "", ""},
          {{"list-repomaps", "--mappings:1"},
           0,
           "Repository maps:\n  main  entries:3\n    / -> Other@dev\n    /art -> Art@main\n"
           "    /tools -> Tools@main\n",
           ""},
          {{"edit-repomap", "--name:main", "--delete-path:/"},
           2,
           "",
           "Invalid option value: delete-path '/' is not allowed\n"},
          {{"edit-repomap", "--name:main", "--delete-path:/art,\\tools,/missing"}, 0, "", ""},
          // Set and deleted in one go: the path ends without an entry.
          {{"edit-repomap", "--name:main", "--path:/x", "--repository:X", "--branch:main",
            "--delete-path:/x"},
           0,
           "",
           ""},
          {Create("Zeta", "/", "Proj", "main"), 0, "", ""},
          {Create("alpha", "/", "Proj", "main"), 0, "", ""},
          {{"list-repomaps", "--mappings"},
           2,
           "",
           "Invalid option format: --mappings (use --mappings:true)\n"},
          {{"list-repomaps"},
           0,
           "Repository maps:\n  alpha  entries:1\n  main  entries:1\n  Zeta  entries:1\n",
           ""},
      });

  // "Other" shows that the overwritten root entry outlived the later edits. "Main" must not
  // appear: overwriting under that spelling keeps the stored name "main".
  const std::string stored = host.StoredFile("RepositoryMaps.json");
  EXPECT_NE(stored.find("\"Other\""), std::string::npos) << stored;
  EXPECT_EQ(stored.find("/art"), std::string::npos) << stored;
  // Searched with its quotes, so a longer path that merely contains /x would not count.
  EXPECT_EQ(stored.find("\"/x\""), std::string::npos) << stored;
  EXPECT_EQ(stored.find("\"Main\""), std::string::npos) << stored;

  // A user without the server Admin right adds maps but cannot change one; a refused upload
  // prints nothing.
  ASSERT_TRUE(host.LogInAsNonAdministrator());
  // The first case makes a new map and passes. The other two aim at the existing "main", once by
  // editing and once by overwriting, and both must fail.
  RunCases(host, {
                     {Create("carols", "/", "Proj", "main"), 0, "", ""},
                     {Set("main", "/evil", "Evil"), 1, "", ""},
                     {{"create-repomap", "--name:main", "--path:/", "--repository:Evil",
                       "--branch:main", "--overwrite:true"},
                      1,
                      "",
                      ""},
                 });
  // Both refused cases name the repository "Evil", so one search covers them. The search is by
  // exact case and would not find the path "/evil" on its own.
  EXPECT_EQ(host.StoredFile("RepositoryMaps.json").find("Evil"), std::string::npos);
  EXPECT_NE(host.StoredFile("RepositoryMaps.json").find("carols"), std::string::npos);
  // Read at the end, when the administrator and carol have both signed in and their passwords have
  // had the chance to reach the log.
  EXPECT_EQ(host.Log().find("carol-pw"), std::string::npos);
  EXPECT_EQ(host.Log().find("s3cret-pw"), std::string::npos);
}

}  // namespace
}  // namespace vscm
