// The repository commands of the vscm program against the real central server hosted by
// `vscm host-server` on loopback: output, exit codes, refusals, and the stored repository
// descriptions, maps and branch folders afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/crypto/crypto.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/records/repository_records.h"
#include "tests/cli/app/hosted_server_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;

// No command makes a branch: the test makes one as a workspace would, through the client.
ResultCode CreateBranch(const std::string& endpoint, const std::string& repository,
                        const std::string& branch) {
  // The branch goes through a client connection of its own, so it depends neither on the program's
  // stored sign-in nor on who is signed in there.
  VorlenClient client;
  client.Initialize("test", endpoint);
  auto login = client.Login("admin1", *Crypto::GenerateVorlenKey("s3cret-pw"), false, nullptr,
                            nullptr, {}, 0, std::nullopt, [](const std::string&) { return true; });
  // An absent login result and a login the server refuses come back as the same code, so this
  // value in a failed assertion does not tell the two apart.
  if (!login || login->Code != ResultCode::Ok) return ResultCode::InvalidCredentials;
  auto reply = client.Connection()->SendRequest(CreateBranchRequest(repository, "main", branch, 0),
                                                std::chrono::seconds(20));
  // The reply has two layers: the status of the request and the pointer it holds. Both are checked
  // before the pointer is cast.
  if (!reply.ok() || !*reply) return ResultCode::Failed;
  // The cast gives null when the server answers with some other kind of record, and that counts as
  // Failed too.
  auto* result = dynamic_cast<VorlenResult*>(reply->get());
  return result ? result->Code : ResultCode::Failed;
}

// One run of the program and what it must leave behind. Both streams are compared whole, so an
// empty string means that nothing may be printed. Exit code 2 stands for a usage error, 1 for a
// run that failed.
struct Case {
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
};

// One server lives through the whole test and each step builds on what the earlier ones stored, so
// the steps cannot be reordered freely.
TEST(RepositoryCommandsTest, AdministratorCreatesListsAndDeletes) {
  testing_util::TempDir dir;
  testing_util::HostedServerForCommands host(dir);
  ASSERT_TRUE(host.Start("admin1", "s3cret-pw"));

  // Not signed in yet: the sign-in fails before any option is looked at.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"create-repo", "--repository:Game"},
        {"delete-branch", "--repository:Game", "--branch:dev"},
        {"list-repos"}}) {
    // The error text is shown on failure but not compared. The empty output matters: a list-repos
    // without a sign-in must not look like an empty list.
    auto run = host.Run(args);
    EXPECT_EQ(run.exit_code, 1) << args[0] << " " << run.err;
    EXPECT_EQ(run.out, "") << args[0];
  }
  ASSERT_EQ(host.LogIn("admin1", "s3cret-pw").exit_code, 0);

  // An empty server is a success with a sentence of its own, without the "Repositories:" heading.
  auto run = host.Run({"list-repos"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "No repositories found.\n");

  // The rows run in order: "game" is refused because the row before it made "Game". A value of
  // blanks counts as missing and ends with 2, while ".." is a given value that gets refused and
  // ends with 1.
  const Case creation[] = {
      {{"create-repo"}, 2, "", "Missing required option: repository\n"},
      {{"create-repo", "--repository:  "}, 2, "", "Missing required option: repository\n"},
      {{"create-repo", "--repository:Game"}, 0, "", ""},
      {{"create-repo", "--repository:game"}, 1, "", ""},  // taken, whatever the case
      {{"create-repo", "--repository:.."}, 1, "", ""},
      {{"create-repo", "--repository:Game-b"}, 0, "", ""},
      {{"create-repo", "--repository:art_work"}, 0, "", ""},
  };
  for (const Case& c : creation) {
    run = host.Run(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.back() << " " << run.err;
    EXPECT_EQ(run.out, c.out) << c.args.back();
    EXPECT_EQ(run.err, c.err) << c.args.back();
  }
  // Made after "main" and in the order dev, Alpha, so the listing below cannot pass by showing
  // branches in order of creation.
  ASSERT_EQ(CreateBranch(host.Endpoint(), "Game", "dev"), ResultCode::Ok);
  ASSERT_EQ(CreateBranch(host.Endpoint(), "Game", "Alpha"), ResultCode::Ok);

  // Repositories sort ignoring case: by byte value "Game" would come before "art_work", since 'G'
  // is 71 and 'a' is 97. Game-b and art_work show that a new repository starts with a branch main.
  run = host.Run({"list-repos"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "Repositories:\n"
            "  art_work\n"
            "    main\n"
            "  Game\n"
            "    Alpha\n"
            "    dev\n"
            "    main\n"
            "  Game-b\n"
            "    main\n");
  EXPECT_EQ(run.err, "");
  const fs::path game = host.FindStored("Game.json");
  // With an empty path, parent_path() / "Branches" would be the relative path "Branches", and the
  // loop below would write into the working directory.
  ASSERT_FALSE(game.empty());
  // Stored files of two branches: those of the deleted one go, the others stay.
  const fs::path branches = game.parent_path() / "Branches";
  for (const char* branch : {"dev", "Alpha", "main"}) {
    fs::create_directories(branches / branch);
    // The stream is a temporary, closed at the end of the statement, so the marker is written out
    // before the next command runs.
    std::ofstream(branches / branch / "marker") << branch;
  }
  // Creating a repository also stores a map named after it with "-main" added. The quotes in the
  // searched text make the whole name match, not a part of a longer one.
  const std::string maps = testing_util::ReadFileText(host.FindStored("RepositoryMaps.json"));
  for (const char* map : {"\"Game-main\"", "\"Game-b-main\"", "\"art_work-main\""}) {
    EXPECT_NE(maps.find(map), std::string::npos) << map;
  }

  // The successful deletion comes last, so dev still exists when "DEV" is refused: the refusal is
  // about letter case, not about a branch already gone. The last row names the repository "game",
  // which is found whatever the case.
  const Case deletion[] = {
      {{"delete-branch", "--branch:dev"}, 2, "", "Missing required option: repository\n"},
      {{"delete-branch", "--repository:Game"}, 2, "", "Missing required option: branch\n"},
      {{"delete-branch", "--repository:Game", "--branch:main"}, 1, "", ""},
      {{"delete-branch", "--repository:Nope", "--branch:dev"}, 1, "", ""},
      {{"delete-branch", "--repository:Game", "--branch:.."}, 1, "", ""},
      {{"delete-branch", "--repository:Game", "--branch:DEV"}, 1, "", ""},  // branches: exact
      {{"delete-branch", "--repository:game", "--branch:dev"}, 0, "", ""},
  };
  for (const Case& c : deletion) {
    run = host.Run(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.back() << " " << run.err;
    EXPECT_EQ(run.out, c.out) << c.args.back();
    EXPECT_EQ(run.err, c.err) << c.args.back();
  }
  // The marker in main shows that the refused deletion of that branch left its folder alone.
  EXPECT_FALSE(fs::exists(branches / "dev"));
  EXPECT_EQ(testing_util::ReadFileText(branches / "main" / "marker"), "main");
  const std::string description = testing_util::ReadFileText(game);
  EXPECT_EQ(description.find("\"dev\""), std::string::npos) << description;
  EXPECT_NE(description.find("\"Alpha\""), std::string::npos) << description;

  // A user without the administrator right is refused and sees no repository it cannot read.
  ASSERT_EQ(host.Run({"create-user-group", "--group:Staff1"}).exit_code, 0);
  run = host.Run({"create-user", "--username:carol", "--loginname:carol", "--auth:password",
                  "--password:carol-pw", "--group:Staff1"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // From here on the program runs as carol, so what the administrator may do no longer applies.
  ASSERT_EQ(host.LogIn("carol", "carol-pw").exit_code, 0);
  // Alpha still exists, so its refusal comes from the missing right. Listing is not refused but
  // filtered: three repositories are stored, and carol gets the text of an empty server with exit
  // code 0.
  const Case refused[] = {
      {{"create-repo", "--repository:Mine"}, 1, "", ""},
      {{"delete-branch", "--repository:Game", "--branch:Alpha"}, 1, "", ""},
      {{"list-repos"}, 0, "No repositories found.\n", ""},
  };
  for (const Case& c : refused) {
    run = host.Run(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args[0] << " " << run.err;
    EXPECT_EQ(run.out, c.out) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
  }
  // An exit code of 1 does not prove that nothing was stored, so the files are looked at as well.
  EXPECT_TRUE(host.FindStored("Mine.json").empty());
  EXPECT_EQ(testing_util::ReadFileText(branches / "Alpha" / "marker"), "Alpha");
  host.Stop();
}

}  // namespace
}  // namespace vscm
