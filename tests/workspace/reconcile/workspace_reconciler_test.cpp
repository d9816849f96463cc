#include "workspace/reconcile/workspace_reconciler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "foundation/crypto/md5_digest.h"
#include "tests/workspace/ignore/ignore_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_util::TempDir;
using testing_util::WriteFile;

class WorkspaceReconcilerTest : public ::testing::Test {
 protected:
  // Each name is submitted at revision 1 with `content` + name and synced to disk.
  void Synced(const std::vector<std::string>& names) {
    std::vector<ChangeList::Operation> ops;
    for (const std::string& name : names) {
      const std::string content = "content of " + name;
      WriteFile(Root() + name, content);
      ops.push_back(Op("add", name, 1, static_cast<int64_t>(content.size()),
                       Utils::CalculateMD5(Root() + name)));
    }
    ws_.model.links.AddRepositoryChangeList(ws_.model.Link(), MakeChangeList(1, std::move(ops)));
    // Synced: at the head revision.
    for (const std::string& name : names) {
      ws_.model.revisions.SetRevision(Uid(name), 1);
      File(name)->SetNewRevisionAvailable(false);
    }
  }
  std::string Root() const { return ws_.model.root; }
  static uint64_t Uid(const std::string& name) { return Utils::GenerateUID(name); }
  WorkspaceFile* File(const std::string& name) {
    return ws_.model.index.GetWorkspaceFileByWUID(Uid(name));
  }
  void ReconcileAll() {
    RequestReconcileDirectory request;
    request.Path = Root();
    request.Recursive = true;
    reconciler_.ReconcileDirectory(request);
  }
  // The names of the files with the flag set.
  std::set<std::string> With(WorkspaceFileFlag flag) {
    std::set<std::string> names;
    for (uint64_t wuid : ws_.model.index.GetListOfWorkspaceFileWUIDS()) {
      WorkspaceFile* file = ws_.model.index.GetWorkspaceFileByWUID(wuid);
      if (file->Has(flag)) names.insert(file->Name());
    }
    return names;
  }
  static void SetTime(const std::string& path, fs::file_time_type time) {
    fs::last_write_time(path, time);
  }

  TempDir dir_;
  IgnoreHarness ws_{dir_.path()};
  std::vector<std::shared_ptr<Request>> queued_;
  WorkspaceReconciler reconciler_{ws_.model.root, ws_.model.index, ws_.loader,
                                  [this](std::shared_ptr<Request> r) { queued_.push_back(r); }};
};

TEST_F(WorkspaceReconcilerTest, ModifiedMissingAndExtraExactly) {
  ws_.model.LoadLinks({{"Game", "main", ""}});
  WriteIgnoreFile(Root(), {{"", {"/out"}, {}, {".tmp"}}});
  Synced({"/src/a.c", "/src/b.c", "/src/touched.c", "/src/kept.c", "/docs/readme.txt",
          "/out/gen.bin"});
  ws_.ApplyRules();
  ReconcileAll();
  // The first look hashes every copy once and records its time; nothing is hinted.
  EXPECT_TRUE(With(WorkspaceFileFlag::HintModified).empty());
  EXPECT_TRUE(With(WorkspaceFileFlag::HintMissing).empty());
  EXPECT_EQ(With(WorkspaceFileFlag::HintExtra), std::set<std::string>{"/.vscmignore"});
  const int64_t hashed = reconciler_.Md5Computations();
  const int64_t fast = reconciler_.FastChecksPassed();
  ReconcileAll();
  EXPECT_EQ(reconciler_.Md5Computations(), hashed) << "unchanged copies are not read again";
  // /src and /docs settle on times alone; the root holds an extra file and the ignored /out
  // files are never looked at, so never timed.
  EXPECT_EQ(reconciler_.FastChecksPassed() - fast, 2);

  WriteFile(Root() + "/src/a.c", "edited, and longer than before");
  fs::remove(Root() + "/src/b.c");
  WriteFile(Root() + "/src/new.c", "new");
  WriteFile(Root() + "/src/scratch.tmp", "ignored by extension");
  WriteFile(Root() + "/fresh/deep/x.txt", "a folder the model does not know");
  fs::remove_all(Root() + "/docs");
  fs::remove_all(Root() + "/out");  // ignored and gone: not looked at
  // Same content, a new time: one MD5, then the new time is recorded.
  SetTime(Root() + "/src/touched.c", fs::last_write_time(Root() + "/src/touched.c") + 1h);
  // Same size, new content, the old time put back by the tool: taken as unchanged.
  const auto kept_time = fs::last_write_time(Root() + "/src/kept.c");
  WriteFile(Root() + "/src/kept.c", "CONTENT OF /SRC/KEPT.C");
  SetTime(Root() + "/src/kept.c", kept_time);

  ReconcileAll();
  EXPECT_EQ(With(WorkspaceFileFlag::HintModified), std::set<std::string>{"/src/a.c"});
  EXPECT_EQ(With(WorkspaceFileFlag::HintMissing),
            (std::set<std::string>{"/src/b.c", "/docs/readme.txt"}));
  EXPECT_EQ(With(WorkspaceFileFlag::HintExtra),
            (std::set<std::string>{"/.vscmignore", "/src/new.c", "/fresh/deep/x.txt"}));
  EXPECT_EQ(With(WorkspaceFileFlag::Modified), std::set<std::string>{"/src/a.c"});
  EXPECT_EQ(reconciler_.Md5Computations(), hashed + 1);
  EXPECT_TRUE(File("/src/scratch.tmp")->Has(WorkspaceFileFlag::Ignore));
  EXPECT_TRUE(File("/out/gen.bin")->Has(WorkspaceFileFlag::PresentOnWorkspace));
  EXPECT_TRUE(queued_.empty());

  ReconcileAll();
  EXPECT_EQ(reconciler_.Md5Computations(), hashed + 1) << "the touched file's time was recorded";
  // An edit put back to the revision's content clears the flag.
  WriteFile(Root() + "/src/a.c", "content of /src/a.c");
  ReconcileAll();
  EXPECT_TRUE(With(WorkspaceFileFlag::Modified).empty());
}

TEST_F(WorkspaceReconcilerTest, SingleFilesByTheirRevisionState) {
  ws_.model.LoadLinks({{"Game", "main", ""}});
  Synced({"/never.c", "/gone.c", "/open.c", "/locked.c"});
  ws_.ApplyRules();
  ws_.model.revisions.SetRevision(Uid("/never.c"), 0);  // the depot has it, never synced
  WriteFile(Root() + "/never.c", "something else entirely");
  // Deleted at head, the workspace at head, the copy still on disk: extra.
  ws_.model.links.AddRepositoryChangeList(ws_.model.Link(),
                                          MakeChangeList(2, {Op("delete", "/gone.c", 2)}));
  ws_.model.revisions.SetRevision(Uid("/gone.c"), 2);
  reconciler_.SetLocalOperationCheck(
      [](const WorkspaceFile& file) { return file.Name() == "/open.c"; });
  WriteFile(Root() + "/open.c", "edited while open for edit");
  WriteFile(Root() + "/locked.c", "edited while only locked");

  for (const char* name : {"/never.c", "/gone.c", "/open.c", "/locked.c", "/nowhere.c"}) {
    RequestReconcileFile request;
    request.WorkspaceFileName = name;
    reconciler_.ReconcileFile(request);
  }
  EXPECT_TRUE(File("/never.c")->Has(WorkspaceFileFlag::NewRevisionAvailable));
  EXPECT_FALSE(File("/never.c")->Has(WorkspaceFileFlag::Modified));
  EXPECT_EQ(With(WorkspaceFileFlag::HintExtra), std::set<std::string>{"/gone.c"});
  // Open for edit: modified, but no hint; with only a lock the hint shows.
  EXPECT_TRUE(File("/open.c")->Has(WorkspaceFileFlag::Modified));
  EXPECT_FALSE(File("/open.c")->Has(WorkspaceFileFlag::HintModified));
  EXPECT_TRUE(File("/locked.c")->Has(WorkspaceFileFlag::HintModified));
  EXPECT_FALSE(File("/nowhere.c")->Has(WorkspaceFileFlag::PresentOnWorkspace));

  fs::remove(Root() + "/gone.c");
  reconciler_.ReconcileWorkspaceFile(*File("/gone.c"));
  EXPECT_EQ(File("/gone.c")->Flags() &
                (FlagBit(WorkspaceFileFlag::HintExtra) | FlagBit(WorkspaceFileFlag::HintMissing)),
            0u);
}

TEST_F(WorkspaceReconcilerTest, QueuedSubdirectoriesIncludeFoldersGoneFromDisk) {
  ws_.model.LoadLinks({{"Game", "main", ""}});
  Synced({"/a/x.c", "/gone/y.c"});
  ws_.ApplyRules();
  fs::remove_all(Root() + "/gone");
  RequestReconcileDirectory request;
  request.Path = Root();
  request.Recursive = true;
  request.QueueSubdirectories = true;
  reconciler_.ReconcileDirectory(request);
  std::set<std::string> paths;
  for (const auto& queued : queued_) {
    auto* sub = dynamic_cast<RequestReconcileDirectory*>(queued.get());
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->Recursive && sub->QueueSubdirectories);
    paths.insert(sub->Path);
  }
  EXPECT_EQ(paths, (std::set<std::string>{Root() + "/a", Root() + "/gone"}));
  for (const auto& queued : queued_) {
    reconciler_.ReconcileDirectory(static_cast<RequestReconcileDirectory&>(*queued));
  }
  EXPECT_EQ(With(WorkspaceFileFlag::HintMissing), std::set<std::string>{"/gone/y.c"});
}

TEST_F(WorkspaceReconcilerTest, TheCleanDeletesExactlyTheExtraFiles) {
  ws_.model.LoadLinks({{"Game", "main", ""}});
  Synced({"/src/a.c"});
  ws_.ApplyRules();
  WriteFile(Root() + "/src/extra.c", "x");
  WriteFile(Root() + "/new/deep/extra.txt", "y");
  WriteFile(Root() + "/src/a.c", "edited: not extra, the revert's business");
  ReconcileAll();
  RequestCleanWorkspace clean;
  EXPECT_EQ(reconciler_.RemoveExtraFiles(clean), 0);
  EXPECT_FALSE(fs::exists(Root() + "/src/extra.c"));
  EXPECT_FALSE(fs::exists(Root() + "/new/deep/extra.txt"));
  EXPECT_TRUE(fs::exists(Root() + "/src/a.c"));
  EXPECT_TRUE(With(WorkspaceFileFlag::HintExtra).empty());
  EXPECT_FALSE(File("/src/extra.c")->Has(WorkspaceFileFlag::PresentOnWorkspace));

  // A copy that cannot be deleted is a failure and keeps its flags: here a folder took the
  // file's name, which no remove takes away while it holds something.
  WriteFile(Root() + "/stuck/extra.c", "z");
  ReconcileAll();
  fs::remove(Root() + "/stuck/extra.c");
  WriteFile(Root() + "/stuck/extra.c/inside", "z");
  EXPECT_EQ(reconciler_.RemoveExtraFiles(clean), 1);
  EXPECT_TRUE(File("/stuck/extra.c")->Has(WorkspaceFileFlag::HintExtra));
  EXPECT_TRUE(File("/stuck/extra.c")->Has(WorkspaceFileFlag::PresentOnWorkspace));
}

TEST_F(WorkspaceReconcilerTest, LinksAreNeverFollowedAndCaseOnlyTwinsAreSetAside) {
  ws_.model.LoadLinks({{"Game", "main", ""}});
  Synced({"/sub/b.txt", "/tw/twin.txt"});
  ws_.ApplyRules();
  // Outside the root: a copy of b.txt's very content, which must not pass for the file.
  TempDir outside;
  WriteFile(outside / "b.txt", "content of /sub/b.txt");
  WriteFile(outside / "x.txt", "x");
  fs::remove_all(Root() + "/sub");
  fs::create_directory_symlink(outside.path(), Root() + "/sub");
  fs::create_directory_symlink(outside.path(), Root() + "/linkdir");
  fs::create_symlink(outside / "x.txt", Root() + "/key.txt");
  // The model holds the lower-case spelling; the other one must not stand in for it.
  WriteFile(Root() + "/tw/Twin.txt", "another content");
  ReconcileAll();
  EXPECT_EQ(With(WorkspaceFileFlag::HintMissing), std::set<std::string>{"/sub/b.txt"});
  EXPECT_TRUE(With(WorkspaceFileFlag::HintExtra).empty());
  EXPECT_TRUE(With(WorkspaceFileFlag::HintModified).empty());
  EXPECT_TRUE(File("/tw/twin.txt")->Has(WorkspaceFileFlag::PresentOnWorkspace));
  const WorkspaceReconciler::SkippedEntries skipped = reconciler_.Skipped();
  EXPECT_EQ(skipped.links, (std::vector<std::string>{"/key.txt", "/linkdir", "/sub"}));
  ASSERT_EQ(skipped.twins.size(), 1u);
  EXPECT_EQ(skipped.twins[0].first, "/tw/Twin.txt");
  EXPECT_EQ(skipped.twins[0].second, "/tw/twin.txt");

  // Marking: refused for the twin and anything at or below a link, with both names.
  EXPECT_EQ(reconciler_.RefusalToMark("/tw/twin.txt"), "");
  EXPECT_NE(reconciler_.RefusalToMark("/tw/Twin.txt")
                .find("'/tw/Twin.txt': it differs from "
                      "'/tw/twin.txt' only in letter case"),
            std::string::npos);
  EXPECT_NE(reconciler_.RefusalToMark("/linkdir/x.txt").find("'/linkdir' is a symbolic link"),
            std::string::npos);
  EXPECT_NE(reconciler_.RefusalToMark("/key.txt").find("'/key.txt' is a symbolic link"),
            std::string::npos);

  // A delete that would pass through a link is a failure, and what the link names stays.
  WorkspaceFile* below = ws_.model.index.GetWorkspaceFile("/linkdir/x.txt", nullptr);
  below->SetPresentOnWorkspace(true);
  below->SetHintExtra(true);
  RequestCleanWorkspace clean;
  EXPECT_EQ(reconciler_.RemoveExtraFiles(clean), 1);
  EXPECT_TRUE(fs::exists(outside / "x.txt"));
  EXPECT_TRUE(fs::is_symlink(Root() + "/linkdir"));
}

TEST_F(WorkspaceReconcilerTest, PathFunctions) {
  EXPECT_EQ(reconciler_.ConvertFullFilenameToDepotFilename(Root() + "\\src\\\\a.c"), "/src/a.c");
  EXPECT_EQ(reconciler_.ConvertFullFilenameToDepotFilename(Root()), "");
  EXPECT_EQ(WorkspaceReconciler::EnsureTrailingSlash("C:\\ws\\att"), "C:/ws/att/");
  EXPECT_EQ(WorkspaceReconciler::EnsureTrailingSlash("/ws/att/"), "/ws/att/");
  EXPECT_EQ(WorkspaceReconciler::EnsureTrailingSlash(""), "");
}

}  // namespace
}  // namespace vscm::testing
