// The workspace at its edges, with the real vscm program and a hosted server: symbolic links
// inside a workspace that point outside it (a canary folder and a canary file that must stay
// whole through reconcile, status, add, submit, clean and revert, and never reach the server),
// and two files of one folder whose names differ only in letter case.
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
using testing_util::ProgramRun;

using testing_util::Lines;

// Every entry below `root` by its path relative to it: a file's content, "-> target" for a
// link (never followed), "/" for a folder.
std::map<std::string, std::string> EntriesOf(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      entries[name] = "/";
    } else {
      entries[name] = testing_util::ReadFile(it->path());
    }
  }
  return entries;
}

class WorkspaceEdgesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Start());
    ASSERT_TRUE(host_.LogInWithRepository());
    for (const auto& [name, root] : {std::pair{"work1", ws1_}, std::pair{"work2", ws2_}}) {
      fs::create_directories(root);
      ASSERT_TRUE(host_.CreateWorkspace(name, root));
    }
  }

  ProgramRun Run(const std::vector<std::string>& args) { return host_.Run(args); }
  ProgramRun In1(std::vector<std::string> args) {
    args.push_back("--workspace:work1");
    return Run(args);
  }
  void ExpectOk(const ProgramRun& run, const std::string& what) {
    EXPECT_EQ(run.exit_code, 0) << what << "\n" << Lines(run);
    EXPECT_NE(run.err.find("Result: Ok"), std::string::npos) << what << "\n" << Lines(run);
  }

  // The first capture of `pattern` in `text`; empty when it does not match.
  static std::string Find(const std::string& text, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
  }
  // A refusal (exit code 1) whose standard error holds `text`.
  static void ExpectRefused(const ProgramRun& run, const std::string& what,
                            const std::string& text) {
    EXPECT_EQ(run.exit_code, 1) << what << "\n" << Lines(run);
    EXPECT_NE(run.err.find(text), std::string::npos) << what << "\n" << Lines(run);
  }
  // A refusal that names the link it would pass.
  static void ExpectRefusedAtLink(const ProgramRun& run, const std::string& what,
                                  const std::string& link) {
    ExpectRefused(run, what, "'" + link + "' is a symbolic link");
  }

  testing_util::TempDir dir_;
  testing_util::HostedServerForCommands host_{dir_};
  const fs::path ws1_ = dir_ / "ws1";
  const fs::path ws2_ = dir_ / "ws2";
};

TEST_F(WorkspaceEdgesTest, LinksAreNeverFollowedAndTheCanaryStaysWhole) {
  // Outside the workspace: a folder and a file a link must never lead to.
  const fs::path keep = dir_ / "keep";
  testing_util::WriteFile(keep / "k1.txt", "keep one\n");
  testing_util::WriteFile(keep / "deep/k2.txt", "keep two\n");
  testing_util::WriteFile(keep / "b.txt", "not the workspace's b\n");
  testing_util::WriteFile(dir_ / "secret.key", "private key\n");
  const auto canary = EntriesOf(keep);
  const std::string secret = testing_util::ReadFile(dir_ / "secret.key");

  testing_util::WriteFile(ws1_ / "a.txt", "a\n");
  testing_util::WriteFile(ws1_ / "sub/b.txt", "b\n");
  fs::create_directory_symlink(keep, ws1_ / "linkdir");
  fs::create_symlink(dir_ / "secret.key", ws1_ / "key.txt");
  fs::create_symlink(dir_ / "nowhere", ws1_ / "dangling.txt");

  // The reconcile names each link once as skipped and lists nothing through them.
  ProgramRun run = In1({"reconcile"});
  EXPECT_EQ(run.exit_code, 0) << Lines(run);
  EXPECT_EQ(run.out.find("k1.txt"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("key.txt  [extra"), std::string::npos) << run.out;
  for (const char* line : {"  /a.txt  [extra]\n", "  /sub/b.txt  [extra]\n", "Skipped:\n",
                           "  /linkdir  [symbolic link, not followed]\n",
                           "  /key.txt  [symbolic link, not followed]\n",
                           "  /dangling.txt  [symbolic link, not followed]\n", "  Files: 2\n",
                           "  Skipped links: 3\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
  run = In1({"status"});
  EXPECT_EQ(run.exit_code, 0) << Lines(run);
  EXPECT_NE(run.out.find("  /linkdir  [symbolic link, not followed]\n"), std::string::npos)
      << run.out;

  // Marking a link, or a file through one, is refused by name; a folder's add passes them by.
  const struct {
    std::string file;
    std::string err;
  } refusals[] = {
      {"key.txt", "Cannot mark '/key.txt': '/key.txt' is a symbolic link"},
      {"linkdir/k1.txt", "Cannot mark '/linkdir/k1.txt': '/linkdir' is a symbolic link"},
  };
  for (const auto& r : refusals) {
    run = In1({"add", "--file:" + (ws1_ / r.file).string()});
    EXPECT_EQ(run.exit_code, 1) << r.file << "\n" << Lines(run);
    EXPECT_NE(run.err.find(r.err), std::string::npos) << r.file << "\n" << Lines(run);
  }
  ExpectOk(In1({"add", "--directory:" + ws1_.string()}), "add");
  run = In1({"list-ops"});
  EXPECT_NE(run.out.find("/a.txt"), std::string::npos) << Lines(run);
  EXPECT_EQ(run.out.find("linkdir"), std::string::npos) << Lines(run);
  EXPECT_EQ(run.out.find("key.txt"), std::string::npos) << Lines(run);
  ExpectOk(In1({"submit-changelist", "--clid:0", "--description:First"}), "submit");

  // Another workspace gets the two files and nothing that a link named.
  ExpectOk(Run({"sync", "--workspace:work2"}), "sync");
  EXPECT_EQ(EntriesOf(ws2_), (std::map<std::string, std::string>{
                                 {"a.txt", "a\n"}, {"sub", "/"}, {"sub/b.txt", "b\n"}}));

  // A clean deletes the extra file and leaves every link and what it names alone.
  testing_util::WriteFile(ws1_ / "extra.txt", "extra\n");
  ExpectOk(In1({"clean-workspace"}), "clean");
  EXPECT_FALSE(fs::exists(ws1_ / "extra.txt"));
  EXPECT_TRUE(fs::is_symlink(ws1_ / "linkdir"));
  EXPECT_TRUE(fs::is_symlink(ws1_ / "key.txt"));
  EXPECT_TRUE(fs::is_symlink(ws1_ / "dangling.txt"));

  // A revert of pending work likewise.
  testing_util::WriteFile(ws1_ / "new.txt", "new\n");
  ExpectOk(In1({"add", "--file:" + (ws1_ / "new.txt").string()}), "add new");
  ExpectOk(In1({"edit", "--file:" + (ws1_ / "a.txt").string()}), "edit");
  ExpectOk(In1({"revert", "--directory:" + ws1_.string()}), "revert");

  // A versioned folder replaced by a link to the canary: the file below it is missing, not
  // modified, and a clean that must write it there stops, naming the link, and writes nothing
  // through it.
  fs::remove_all(ws1_ / "sub");
  fs::create_directory_symlink(keep, ws1_ / "sub");
  run = In1({"reconcile"});
  EXPECT_NE(run.out.find("  /sub/b.txt  [missing]\n"), std::string::npos) << Lines(run);
  EXPECT_NE(run.out.find("  /sub  [symbolic link, not followed]\n"), std::string::npos)
      << Lines(run);
  run = In1({"clean-workspace"});
  EXPECT_EQ(run.exit_code, 1) << Lines(run);
  EXPECT_NE(run.err.find(ws1_.string() + "/sub"), std::string::npos) << Lines(run);
  EXPECT_TRUE(fs::is_symlink(ws1_ / "sub"));

  EXPECT_EQ(EntriesOf(keep), canary);
  EXPECT_EQ(testing_util::ReadFile(dir_ / "secret.key"), secret);
}

TEST_F(WorkspaceEdgesTest, StashUndoMoveAndAttachmentsNeverReachThroughALink) {
  const fs::path keep = dir_ / "keep";
  testing_util::WriteFile(keep / "b.txt", "not the workspace's b\n");
  testing_util::WriteFile(keep / "k1.txt", "keep one\n");
  testing_util::WriteFile(dir_ / "secret.key", "private key\n");
  const auto canary = EntriesOf(keep);
  const std::string secret = testing_util::ReadFile(dir_ / "secret.key");
  const auto in2 = [&](std::vector<std::string> args) {
    args.push_back("--workspace:work2");
    return Run(args);
  };

  testing_util::WriteFile(ws1_ / "a.txt", "a\n");
  testing_util::WriteFile(ws1_ / "sub/b.txt", "b\n");
  ExpectOk(In1({"add", "--directory:" + ws1_.string()}), "add");
  ExpectOk(In1({"submit-changelist", "--clid:0", "--description:First"}), "submit");
  ExpectOk(In1({"edit", "--file:" + (ws1_ / "sub/b.txt").string()}), "edit");
  testing_util::WriteFile(ws1_ / "sub/b.txt", "b2\n");
  ProgramRun run = In1({"submit-changelist", "--clid:0", "--description:Second"});
  const std::string second = Find(run.err, "Submitted changelist ([0-9]+)");
  ASSERT_FALSE(second.empty()) << Lines(run);
  ExpectOk(Run({"sync", "--workspace:work2"}), "sync");

  // A stash of an edited file that became a link to a file outside: refused by name, and
  // nothing of what the link names is stashed.
  ExpectOk(In1({"create-workspace-cl", "--description:Stash me"}), "create-workspace-cl");
  const std::string cl = Find(In1({"list-workspace-cls"}).out, "CL-([0-9]+)  ops:0");
  ASSERT_FALSE(cl.empty());
  ExpectOk(In1({"edit", "--file:" + (ws1_ / "a.txt").string(), "--clid:" + cl}), "edit a");
  fs::remove(ws1_ / "a.txt");
  fs::create_symlink(dir_ / "secret.key", ws1_ / "a.txt");
  for (const char* scope : {"--scope:local", "--scope:remote"}) {
    ExpectRefusedAtLink(In1({"stash-changelist", "--clid:" + cl, scope, "--description:Stash"}),
                        scope, "/a.txt");
  }
  fs::remove(ws1_ / "a.txt");
  testing_util::WriteFile(ws1_ / "a.txt", "stashed a\n");
  ExpectOk(In1({"edit", "--file:" + (ws1_ / "sub/b.txt").string(), "--clid:" + cl}), "edit b");
  testing_util::WriteFile(ws1_ / "sub/b.txt", "stashed b\n");
  run = In1({"stash-changelist", "--clid:" + cl, "--scope:remote", "--description:Stash"});
  const std::string stash = Find(run.out, "id:ST-([0-9]+)");
  ASSERT_FALSE(stash.empty()) << Lines(run);

  // In the other workspace the folder of b.txt is now a link to the canary: retrieving the
  // stash, undoing the edit of b.txt and moving a file through the link are refused by name.
  fs::remove_all(ws2_ / "sub");
  fs::create_directory_symlink(keep, ws2_ / "sub");
  ExpectRefusedAtLink(
      in2({"retrieve-stash", "--id:" + stash, "--boundcl:New", "--conflicts:overwrite"}),
      "retrieve-stash", "/sub");
  ExpectRefusedAtLink(in2({"undo-revision", "--clid:" + second}), "undo-revision", "/sub");
  ExpectRefusedAtLink(in2({"move", "--file:" + (ws2_ / "sub/b.txt").string(),
                           "--destination:" + (ws2_ / "b.txt").string()}),
                      "move out of a link", "/sub");
  fs::create_directory_symlink(keep, ws2_ / "linkdir");
  ExpectRefusedAtLink(in2({"move", "--file:" + (ws2_ / "a.txt").string(),
                           "--destination:" + (ws2_ / "linkdir/a.txt").string()}),
                      "move into a link", "/linkdir");
  EXPECT_EQ(testing_util::ReadFile(ws2_ / "a.txt"), "a\n");

  // An attachment is neither uploaded from a link in the workspace nor downloaded through one.
  fs::create_symlink(dir_ / "secret.key", ws2_ / "key.txt");
  ExpectOk(in2({"create-workspace-cl", "--description:Attach"}), "create-workspace-cl 2");
  const std::string cl2 = Find(in2({"list-workspace-cls"}).out, "CL-([0-9]+)  ops:0");
  ASSERT_FALSE(cl2.empty());
  const std::vector<std::string> owner = {"--target:workspace-cl", "--clid:" + cl2};
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), owner.begin(), owner.end());
    return in2(args);
  };
  ExpectRefusedAtLink(with({"upload-attachment", "--file:" + (ws2_ / "key.txt").string()}),
                      "upload", "/key.txt");
  testing_util::WriteFile(dir_ / "notes.txt", "notes\n");
  ExpectOk(with({"upload-attachment", "--file:" + (dir_ / "notes.txt").string()}), "upload");
  ExpectRefusedAtLink(
      with({"download-attachment", "--key:notes.txt", "--out:" + (ws2_ / "linkdir").string()}),
      "download into a linked folder", "/linkdir");
  ExpectRefusedAtLink(
      with({"download-attachment", "--key:notes.txt", "--out:" + (ws2_ / "key.txt").string()}),
      "download over a link", "/key.txt");

  EXPECT_EQ(EntriesOf(keep), canary);
  EXPECT_EQ(testing_util::ReadFile(dir_ / "secret.key"), secret);
}

TEST_F(WorkspaceEdgesTest, CaseOnlyTwinsAreNamedAndNeitherIsLost) {
  testing_util::WriteFile(ws1_ / "tw/Twin.txt", "upper\n");
  testing_util::WriteFile(ws1_ / "tw/twin.txt", "lower\n");

  ProgramRun run = In1({"reconcile"});
  EXPECT_EQ(run.exit_code, 0) << Lines(run);
  for (const char* line :
       {"  /tw/Twin.txt  [extra]\n", "  /tw/twin.txt  [case-only twin of /tw/Twin.txt]\n",
        "  Files: 1\n", "  Case-only twins: 1\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
  run = In1({"status"});
  EXPECT_NE(run.out.find("  /tw/twin.txt  [case-only twin of /tw/Twin.txt]\n"), std::string::npos)
      << Lines(run);

  // The second spelling cannot be marked; the message names both.
  run = In1({"add", "--file:" + (ws1_ / "tw/twin.txt").string()});
  EXPECT_EQ(run.exit_code, 1) << Lines(run);
  EXPECT_NE(run.err.find("Cannot mark '/tw/twin.txt': it differs from '/tw/Twin.txt' only in "
                         "letter case"),
            std::string::npos)
      << Lines(run);

  // The folder's add and submission take the first; the second stays on disk as it was.
  ExpectOk(In1({"add", "--directory:" + ws1_.string()}), "add");
  ExpectOk(In1({"submit-changelist", "--clid:0", "--description:Twins"}), "submit");
  ExpectOk(Run({"sync", "--workspace:work2"}), "sync");
  EXPECT_EQ(EntriesOf(ws2_),
            (std::map<std::string, std::string>{{"tw", "/"}, {"tw/Twin.txt", "upper\n"}}));
  EXPECT_EQ(EntriesOf(ws1_),
            (std::map<std::string, std::string>{
                {"tw", "/"}, {"tw/Twin.txt", "upper\n"}, {"tw/twin.txt", "lower\n"}}));
  run = In1({"reconcile"});
  EXPECT_NE(run.out.find("  /tw/twin.txt  [case-only twin of /tw/Twin.txt]\n"), std::string::npos)
      << Lines(run);
}

TEST_F(WorkspaceEdgesTest, CaseOnlyTwinFoldersAreNamedAndNeitherIsVersionedUnderTheOther) {
  testing_util::WriteFile(ws1_ / "tw/Dir/a.txt", "a\n");
  testing_util::WriteFile(ws1_ / "tw/dir/b.txt", "b\n");
  const auto on_disk = EntriesOf(ws1_);

  for (const char* command : {"reconcile", "status"}) {
    const ProgramRun run = In1({command});
    EXPECT_EQ(run.exit_code, 0) << command << "\n" << Lines(run);
    EXPECT_NE(run.out.find("  /tw/dir  [case-only twin of /tw/Dir]\n"), std::string::npos)
        << command << "\n"
        << run.out;
    EXPECT_EQ(run.out.find("b.txt"), std::string::npos) << command << "\n" << run.out;
  }
  EXPECT_NE(In1({"reconcile"}).out.find("  Case-only twins: 1\n"), std::string::npos);

  // A file below the second spelling cannot be marked; the message names both folders.
  ExpectRefused(In1({"add", "--file:" + (ws1_ / "tw/dir/b.txt").string()}), "add",
                "Cannot mark '/tw/dir/b.txt': '/tw/dir' differs from '/tw/Dir' only in letter "
                "case");
  ExpectRefused(In1({"add", "--directory:" + (ws1_ / "tw/dir").string()}), "add --directory",
                "Cannot mark '/tw/dir': it differs from '/tw/Dir' only in letter case");

  // The folder's add and submission take the first folder only; the disk stays as it was.
  ExpectOk(In1({"add", "--directory:" + ws1_.string()}), "add");
  ExpectOk(In1({"submit-changelist", "--clid:0", "--description:Twin folders"}), "submit");
  ExpectOk(Run({"sync", "--workspace:work2"}), "sync");
  EXPECT_EQ(EntriesOf(ws2_), (std::map<std::string, std::string>{
                                 {"tw", "/"}, {"tw/Dir", "/"}, {"tw/Dir/a.txt", "a\n"}}));
  EXPECT_EQ(EntriesOf(ws1_), on_disk);

  // A versioned folder keeps its spelling when a twin that sorts first appears beside it: the
  // new one is the twin, and the versioned file below the old one is not missing.
  testing_util::WriteFile(ws2_ / "tw/DIR/c.txt", "c\n");
  const ProgramRun run = Run({"reconcile", "--workspace:work2"});
  EXPECT_NE(run.out.find("  /tw/DIR  [case-only twin of /tw/Dir]\n"), std::string::npos)
      << Lines(run);
  EXPECT_EQ(run.out.find("[missing]"), std::string::npos) << Lines(run);
  EXPECT_EQ(run.out.find("c.txt"), std::string::npos) << Lines(run);
}

// A sync that cannot write a file (here a file-size limit stands in for a full disk: the
// write fails the same way) names the file and the cause, and the next sync completes it.
TEST_F(WorkspaceEdgesTest, ASyncThatCannotWriteAFileNamesItAndWhy) {
  testing_util::WriteFile(ws1_ / "small.txt", "small\n");
  testing_util::WriteFile(ws1_ / "big.bin", std::string(3 << 20, 'x'));
  ExpectOk(In1({"add", "--directory:" + ws1_.string()}), "add");
  ExpectOk(In1({"submit-changelist", "--clid:0", "--description:Big"}), "submit");

  // 1 MiB in 512-byte blocks; the limit's signal ignored, so the write fails with EFBIG.
  const ProgramRun run =
      testing_util::RunProgram("/bin/sh",
                               {"-c", "ulimit -f 2048; trap '' XFSZ; exec \"$0\" \"$@\"",
                                testing_util::VscmProgram(), "sync", "--workspace:work2"},
                               host_.Environment());
  EXPECT_EQ(run.exit_code, 1) << Lines(run);
  EXPECT_TRUE(std::regex_search(run.err, std::regex("big\\.bin[^\n]*: File too large")))
      << Lines(run);
  EXPECT_FALSE(fs::exists(ws2_ / "big.bin") && fs::file_size(ws2_ / "big.bin") != (3u << 20));

  ExpectOk(Run({"sync", "--workspace:work2"}), "sync");
  EXPECT_EQ(fs::file_size(ws2_ / "big.bin"), 3u << 20);
  EXPECT_EQ(testing_util::ReadFile(ws2_ / "small.txt"), "small\n");
}

}  // namespace
}  // namespace vscm
