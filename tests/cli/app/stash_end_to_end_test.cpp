// Stashes and attachments as users type them, with the real vscm program against a server
// hosted by `vscm host-server`: a workspace changelist stashed on the server with owners and
// viewers, revised, listed, shown, edited, retrieved by a viewer in a workspace of her own and
// deleted; attachments uploaded to, listed on, downloaded byte for byte from and deleted from a
// submitted changelist, a workspace changelist and a stash.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/cli/app/hosted_server_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using testing_util::HostedServerForCommands;
using testing_util::Lines;
using testing_util::ProgramRun;

// The first group of `pattern` in `text`; empty when it does not match.
std::string Find(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

class StashEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Start());
    ASSERT_TRUE(host_.LogInWithRepository());
    // carol may use the repository but owns nothing of the stash: she only views it.
    ProgramRun run = Run({"create-user", "--username:carol", "--loginname:carol", "--auth:password",
                          "--password:carol-pw", "--group:Admin"});
    ASSERT_EQ(run.exit_code, 0) << Lines(run);
    run = Carol({"login", "--server:" + host_.Endpoint(), "--user:carol", "--pass:carol-pw",
                 "--servercertthumbprint:ACCEPT"});
    ASSERT_EQ(run.exit_code, 0) << Lines(run);
    fs::create_directories(ws1_);
    fs::create_directories(ws2_);
    ASSERT_TRUE(host_.CreateWorkspace("work1", ws1_));
    ASSERT_TRUE(host_.CreateWorkspace("work2", ws2_, carol_));
  }

  ProgramRun Run(const std::vector<std::string>& args) { return host_.Run(args); }
  ProgramRun Carol(const std::vector<std::string>& args) { return host_.Run(args, carol_); }
  // A run that must succeed.
  ProgramRun Ok(const std::vector<std::string>& args, bool as_carol = false) {
    ProgramRun run = as_carol ? Carol(args) : Run(args);
    EXPECT_EQ(run.exit_code, 0) << args.front() << "\n" << Lines(run);
    return run;
  }

  testing_util::TempDir dir_;
  HostedServerForCommands host_{dir_};
  std::string carol_ = (dir_.path() / "carol-appdata").string();
  fs::path ws1_ = dir_.path() / "ws1";
  fs::path ws2_ = dir_.path() / "ws2";
};

TEST_F(StashEndToEndTest, StashReviseShowEditRetrieveDeleteAndAttachEverywhere) {
  const std::string w1 = "--workspace:work1";
  const std::string w2 = "--workspace:work2";
  testing_util::WriteFile(ws1_ / "a.txt", "first a\n");
  testing_util::WriteFile(ws1_ / "b.txt", "first b\n");
  Ok({"add", w1, "--file:" + (ws1_ / "a.txt").string()});
  Ok({"add", w1, "--file:" + (ws1_ / "b.txt").string()});
  Ok({"submit-changelist", w1, "--clid:0", "--description:First import"});
  const std::string submitted = Find(Ok({"history", w1}).out, "^([0-9]+)  ");
  ASSERT_FALSE(submitted.empty());
  Ok({"sync", w2}, true);

  // A numbered changelist with an edit and an add, stashed on the server.
  Ok({"create-workspace-cl", w1, "--description:Stash me"});
  const std::string cl = Find(Ok({"list-workspace-cls", w1}).out, "CL-([0-9]+)  ops:0");
  ASSERT_FALSE(cl.empty());
  Ok({"edit", w1, "--file:" + (ws1_ / "a.txt").string(), "--clid:" + cl});
  testing_util::WriteFile(ws1_ / "a.txt", "second a\n");
  testing_util::WriteFile(ws1_ / "c.txt", "new c\n");
  Ok({"add", w1, "--file:" + (ws1_ / "c.txt").string(), "--clid:" + cl});
  ProgramRun run =
      Ok({"stash-changelist", w1, "--clid:" + cl, "--scope:remote",
          "--description:Work #review alice #urgent", "--owners:admin1", "--viewers:carol"});
  const std::string first_id =
      Find(run.out, "^Stash: remote  id:ST-([0-9]+)  guid:\\S+  ops:2  revs:1\n$");
  ASSERT_FALSE(first_id.empty()) << Lines(run);

  // A second revision of the same stash: a new id of its own, the first one's id still finds
  // the stash.
  testing_util::WriteFile(ws1_ / "a.txt", "third a\n");
  run = Ok({"stash-changelist", w1, "--clid:" + cl, "--scope:remote", "--id:" + first_id,
            "--description:Work v2 #review alice", "--viewers:carol"});
  const std::string id = Find(run.out, "^Stash: remote  id:ST-([0-9]+)  guid:\\S+  ops:2  ");
  ASSERT_FALSE(id.empty()) << Lines(run);

  const std::string time = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
  run = Ok({"list-stashes", w1});
  EXPECT_TRUE(std::regex_match(
      run.out,
      std::regex("Workspace: work1  \\(.*\\)\nStashes:\nremote  " + time + "  id:ST-" + id +
                 "  user:admin1  map:Game-main  ops:2  revs:2  tags:review  "
                 "Work v2 #review alice\n")))
      << Lines(run);
  EXPECT_NE(Ok({"list-stashes", w1, "--tags:URGENT"}).out.find("No stashes found."),
            std::string::npos);
  EXPECT_NE(Ok({"list-stashes", w1, "--createdby:DMIN", "--scope:Remote"}).out.find("ST-" + id),
            std::string::npos);

  run = Ok({"show-stash", w1, "--id:" + first_id});
  for (const std::string& line :
       {std::string("  Owners           : admin1\n"), std::string("  Viewers          : carol\n"),
        std::string("  Revisions        : 2\n"), std::string("  Selected revision: 2\n"),
        std::string("  Tags             : review\n"), std::string("\nRevisions:\n* "),
        std::string("  rev:2  (latest)  id:ST-" + id), std::string("  rev:1  id:ST-" + first_id)}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << Lines(run);
  }
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\nOperations:\n  (add|edit)  /a.txt  "
                                                    "\\(Game/main\\)\n  (add|edit)  /c.txt")))
      << run.out;
  run = Ok({"show-stash", w1, "--id:" + id, "--revision:1"});
  EXPECT_NE(run.out.find("Revision:\n  Revision   : 1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  Description: Work #review alice #urgent\n"), std::string::npos)
      << run.out;
  run = Run({"show-stash", w1, "--id:" + id, "--revision:3"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("Invalid value for: revision (expected 0..2)\n"), std::string::npos);

  // The tag moves to the end with its new value; owners and viewers stay where neither option
  // is given.
  Ok({"edit-stash", w1, "--id:" + id, "--scope:remote", "--replace-tag:#review",
      "--tag-value:bob"});
  run = Ok({"show-stash", w1, "--id:" + id});
  EXPECT_NE(run.out.find("  Description      : Work v2 #review bob\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  Owners           : admin1\n  Viewers          : carol\n"),
            std::string::npos)
      << run.out;
  Ok({"edit-stash", w1, "--id:" + id, "--scope:remote", "--description:x",
      "--owners:admin1,carol"});
  EXPECT_NE(Ok({"show-stash", w1, "--id:" + id}).out.find("  Owners           : admin1,carol\n"),
            std::string::npos);
  // --owners: with nothing clears the list; the server keeps the stash's author as its owner.
  Ok({"edit-stash", w1, "--id:" + id, "--scope:remote", "--description:Final #done", "--owners:"});
  run = Ok({"show-stash", w1, "--id:" + id});
  EXPECT_NE(run.out.find("  Owners           : admin1\n  Viewers          : carol\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  Tags             : done\n"), std::string::npos) << run.out;

  // carol sees it as a viewer and takes it into her own workspace.
  run = Ok({"list-stashes", w2}, true);
  EXPECT_NE(run.out.find("id:ST-" + id), std::string::npos) << Lines(run);
  run = Carol({"retrieve-stash", w2, "--id:" + id, "--boundcl:New", "--conflicts:OVERWRITE",
               "--revision:2"});
  EXPECT_EQ(run.exit_code, 1) << Lines(run);
  EXPECT_NE(run.err.find("\nstash revision not found.\n"), std::string::npos) << run.err;
  Ok({"retrieve-stash", w2, "--id:" + id, "--boundcl:new", "--conflicts:overwrite"}, true);
  EXPECT_EQ(testing_util::ReadFileText(ws2_ / "a.txt"), "third a\n");
  EXPECT_EQ(testing_util::ReadFileText(ws2_ / "c.txt"), "new c\n");
  run = Ok({"list-ops", w2}, true);
  EXPECT_NE(run.out.find("/a.txt  user:carol"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("/c.txt  user:carol"), std::string::npos) << run.out;

  // Attachments on the three targets: up, listed, down byte for byte, deleted.
  std::string bytes(200 * 1024 + 7, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 37 + i / 251) & 0xFF);
  const fs::path report = dir_.path() / "files" / "Report.PDF";
  testing_util::WriteFile(report, bytes);
  const struct {
    std::vector<std::string> owner;
    std::string owner_line;
  } targets[] = {
      {{"--target:repo", "--clid:" + submitted}, "Changelist: " + submitted + "\n"},
      {{"--target:workspace-cl", "--clid:" + cl}, "Workspace changelist: CL-" + cl + "\n"},
      {{"--target:STASH", "--id:" + id, "--scope:remote"}, "Stash: ST-" + id + "  scope:remote"},
  };
  int n = 0;
  for (const auto& t : targets) {
    SCOPED_TRACE(t.owner.front());
    auto with = [&](std::string command, std::vector<std::string> more) {
      std::vector<std::string> args = {std::move(command), w1};
      args.insert(args.end(), t.owner.begin(), t.owner.end());
      args.insert(args.end(), more.begin(), more.end());
      return args;
    };
    Ok(with("upload-attachment", {"--file:" + report.string()}));
    run = Ok(with("list-attachments", {}));
    EXPECT_NE(run.out.find(t.owner_line), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Attachments:\n  Report.PDF  200.007 KB  user:admin1  "),
              std::string::npos)
        << run.out;
    const fs::path out = dir_.path() / ("download-" + std::to_string(++n));
    Ok(with("download-attachment", {"--key:Report.PDF", "--out:" + out.string()}));
    EXPECT_EQ(testing_util::ReadFileText(out), bytes);
    Ok(with("delete-attachment", {"--key:Report.PDF"}));
    EXPECT_NE(Ok(with("list-attachments", {})).out.find("No attachments found."),
              std::string::npos);
  }

  // Back in the first workspace, into the changelist the stash is bound to: local work on a
  // stashed file and a file the stash does not hold are backed up in a local stash first, then
  // the extra file is reverted.
  testing_util::WriteFile(ws1_ / "a.txt", "local a\n");
  testing_util::WriteFile(ws1_ / "d.txt", "extra d\n");
  Ok({"add", w1, "--file:" + (ws1_ / "d.txt").string(), "--clid:" + cl});
  Ok({"retrieve-stash", w1, "--id:" + id, "--boundcl:Replace", "--conflicts:backup"});
  EXPECT_EQ(testing_util::ReadFileText(ws1_ / "a.txt"), "third a\n");
  run = Ok({"list-ops", w1});
  EXPECT_EQ(run.out.find("/d.txt"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("/a.txt"), std::string::npos) << run.out;
  std::string local_stashes;
  for (const auto& entry : fs::recursive_directory_iterator(host_.AppData())) {
    if (entry.path().filename() == "LocalStashChangeLists.json") {
      local_stashes += testing_util::ReadFileText(entry.path());
    }
  }
  // The stored text writes the quotes around the stash's name as \u0027.
  EXPECT_NE(local_stashes.find("Files that were backed up in order to retrieve stash \\u0027ST-" +
                               id + "\\u0027"),
            std::string::npos)
      << local_stashes;
  EXPECT_NE(local_stashes.find("\"WorkspaceFile\": \"/d.txt\""), std::string::npos);

  run = Ok({"delete-stash", w1, "--id:" + id, "--scope:remote"});
  EXPECT_EQ(run.out, "Stash deleted.\n");
  // The local backup stash of the retrieval stays.
  EXPECT_NE(Ok({"list-stashes", w1, "--scope:remote"}).out.find("No stashes found."),
            std::string::npos);
  run = Run({"delete-stash", w1, "--id:" + id, "--scope:remote"});
  EXPECT_EQ(run.exit_code, 1) << Lines(run);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Result: InvalidParameters: stash not found."), std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace vscm
