/*
 * Checks how the workspace index registers files, matches disk content to revisions and works out
 * access levels. Files come into the index by name, through change lists added to the link, or by
 * a scan of the disk. Matching compares the file on disk with the file's recorded operations, but
 * a submitted revision or a fitting refresh cache entry can answer first, and the MD5 counter
 * shows which way was taken. Access levels follow from the link's default, the branch rules and
 * the user's groups; they are evaluated again from the root after the groups change.
 */
#include "workspace/index/workspace_index.h"

#include <gtest/gtest.h>

#include "foundation/crypto/md5_digest.h"
#include "tests/workspace/history/history_test_util.h"
#include "workspace/requests/request.h"

namespace vscm::testing {
namespace {

using testing_util::TempDir;
using testing_util::WriteFile;

class WorkspaceIndexTest : public ::testing::Test {
 protected:
  // The link is mapped at the workspace root, so a file has the same name in the workspace and in
  // the repository, and one UID of "/f.txt" serves for both.
  void SetUp() override { model_.LoadLinks({{"Game", "main", ""}}); }

  // Writes `content` to the workspace file and gives its size and MD5.
  std::pair<int64_t, UInt128> Put(const std::string& name, const std::string& content) {
    WriteFile(model_.root + name, content);
    // Hashed through Utils rather than the index, so preparing a file does not move the index's
    // Md5Computations counter.
    return {static_cast<int64_t>(content.size()), Utils::CalculateMD5(model_.root + name)};
  }
  // Revisions 1..n of /f.txt with the given contents (the last verb may be changed).
  WorkspaceFile* History(const std::vector<std::string>& contents, std::string last_verb = "") {
    // Contents are hashed in a directory outside the workspace, so building a history leaves no
    // file behind for the index to match.
    TempDir scratch;
    uint32_t r = 0;
    for (const std::string& content : contents) {
      ++r;
      WriteFile(scratch / "c", content);
      std::string verb = r == 1 ? "add" : "edit";
      if (r == contents.size() && !last_verb.empty()) verb = last_verb;
      model_.links.AddRepositoryChangeList(
          model_.Link(),
          MakeChangeList(100 + r, {Op(verb, "/f.txt", r, static_cast<int64_t>(content.size()),
                                      Utils::CalculateMD5(scratch / "c"))}));
    }
    return model_.index.GetWorkspaceFileByWUID(Utils::GenerateUID("/f.txt"));
  }

  TempDir dir_;
  ModelHarness model_{dir_.path()};
};

TEST_F(WorkspaceIndexTest, NamesDifferingOnlyInCaseAreOneFile) {
  WorkspaceFile* a = model_.index.GetWorkspaceFile("/Src/Main.CPP", nullptr);
  WorkspaceFile* b = model_.index.GetWorkspaceFile("/src/main.cpp", nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(model_.index.FileCount(), 1u);
  // Creating a name that exists in another case returns the existing object, and the link's file
  // count stays at 1.
  EXPECT_EQ(model_.index.CreateWorkspaceFile("/SRC/MAIN.cpp", nullptr), a);
  EXPECT_EQ(model_.Link().FileCount(), 1u);
  EXPECT_EQ(a->Extension(), ".cpp");
  // Extensions are shared instances.
  EXPECT_EQ(&model_.index.GetWorkspaceFile("/other.Cpp", nullptr)->Extension(), &a->Extension());
  EXPECT_EQ(model_.index.GetOrCreateWorkspaceDirectoryForFile("/SRC/x"), a->Directory());
  // The doubled slash adds no empty segment, the file name is left out, and the directories come
  // outermost first.
  EXPECT_EQ(WorkspaceIndex::GenerateDirectoryUIDsForPath("/a//b/c.txt"),
            (std::vector<uint64_t>{Utils::GenerateUID("/a"), Utils::GenerateUID("/a/b")}));
  EXPECT_TRUE(WorkspaceIndex::GenerateDirectoryUIDsForPath("/c.txt").empty());
  // A file directly under the root gets null here, not the root directory, so callers must be
  // ready for it.
  EXPECT_EQ(model_.index.GetOrCreateWorkspaceDirectoryForFile("/c.txt"), nullptr);
}

TEST_F(WorkspaceIndexTest, ContentOnDiskFindsItsRevision) {
  struct Case {
    const char* what;
    std::vector<std::string> history;
    const char* last_verb;
    std::optional<std::string> on_disk;  // none: no file
    bool matched;
    bool modified;
    uint32_t revision;
  };
  // "six" has the same three bytes in length as "one" and "two", so only the MD5 can tell it
  // apart, while "seventeen" already differs in size. A missing file counts as matched when the
  // newest operation is a delete, and then gives the delete's revision, 2. Where nothing matches,
  // the revision is 0.
  const Case cases[] = {
      {"newest", {"one", "two", "three"}, "", "three", true, false, 3},
      {"older", {"one", "two", "three"}, "", "two", true, false, 2},
      {"first", {"one", "two", "three"}, "", "one", true, false, 1},
      {"same size, other content", {"one", "two"}, "", "six", false, true, 0},
      {"other size", {"one", "two"}, "", "seventeen", false, true, 0},
      {"missing, deleted at head", {"one", "two"}, "delete", std::nullopt, true, false, 2},
      {"missing, not deleted", {"one", "two"}, "", std::nullopt, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own directory and model, so the history starts empty and the MD5 counter
    // starts from zero.
    TempDir dir;
    ModelHarness model(dir.path());
    model.LoadLinks({{"Game", "main", ""}});
    TempDir scratch;
    uint32_t r = 0;
    for (const std::string& content : c.history) {
      ++r;
      WriteFile(scratch / "c", content);
      std::string verb = r == 1 ? "add" : "edit";
      if (r == c.history.size() && *c.last_verb) verb = c.last_verb;
      model.links.AddRepositoryChangeList(
          model.Link(),
          MakeChangeList(r, {Op(verb, "/f.txt", r, static_cast<int64_t>(content.size()),
                                Utils::CalculateMD5(scratch / "c"))}));
    }
    if (c.on_disk) WriteFile(model.root + "/f.txt", *c.on_disk);
    WorkspaceFile* file = model.index.GetWorkspaceFileByWUID(Utils::GenerateUID("/f.txt"));
    const auto match = model.index.MatchFileOnDiskToFileRevision(*file);
    EXPECT_EQ(match.matched, c.matched);
    EXPECT_EQ(match.present, c.on_disk.has_value());
    EXPECT_EQ(match.modified, c.modified);
    EXPECT_EQ(match.revision, c.revision);
    // However many revisions are compared, one match hashes the file at most once.
    EXPECT_LE(model.index.Md5Computations(), 1);
  }
}

TEST_F(WorkspaceIndexTest, SubmittedRevisionAndRefreshCacheAnswerWithoutReadingTheFile) {
  WorkspaceFile* file = History({"one", "two", "three"});
  Put("/f.txt", "two");
  // The disk holds the content of revision 2, so an answer of 3 can only come from this note.
  model_.index.SetSubmittedRevision(file->WUID(), 3);
  EXPECT_EQ(model_.index.MatchFileOnDiskToFileRevision(*file).revision, 3u);
  // Taken once: the next match reads the disk.
  EXPECT_EQ(model_.index.MatchFileOnDiskToFileRevision(*file).revision, 2u);
  // The one hash belongs to the second match; the first was answered by the submitted revision.
  EXPECT_EQ(model_.index.Md5Computations(), 1);

  const auto [size, md5] = Put("/f.txt", "one");
  RefreshCache cache;
  // The entry holds the file's present write time, size and MD5, so the match can use the stored
  // MD5 and the counter stays at 1.
  cache[file->WUID()] =
      RefreshCacheFileData{*LastWriteTimeTicks(model_.root + "/f.txt"), size, md5};
  // The index is handed the address, and the entry is changed further down without handing it over
  // again, so the cache has to stay alive while matches run.
  model_.index.SetRefreshCache(&cache);
  EXPECT_EQ(model_.index.MatchFileOnDiskToFileRevision(*file).revision, 1u);
  EXPECT_EQ(model_.index.Md5Computations(), 1);
  // A cached entry of another time is not trusted.
  cache[file->WUID()]->LWT -= 10'000'000;
  EXPECT_EQ(model_.index.MatchFileOnDiskToFileRevision(*file).revision, 1u);
  EXPECT_EQ(model_.index.Md5Computations(), 2);
}

TEST_F(WorkspaceIndexTest, ARenameRunKeepsTheHaveRevisionInsideIt) {
  WorkspaceFile* file = History({"one", "two", "two"});
  // Revision 4 renames: same content as 2 and 3.
  TempDir scratch;
  WriteFile(scratch / "c", "two");
  ChangeList::Operation rename = Op("edit", "/f.txt", 4, 3, Utils::CalculateMD5(scratch / "c"));
  // The move destination is the file's own path, so the operation counts as a rename while the
  // name and WUID used below stay valid.
  rename.MD = ChangeList::MoveInformation{"main", "/f.txt", file->RUID(), 1};
  model_.links.AddRepositoryChangeList(model_.Link(), MakeChangeList(200, {rename}));
  Put("/f.txt", "two");
  // Revisions 2, 3 and 4 all hold "two". With no have revision set, the match gives the start of
  // that run.
  EXPECT_EQ(model_.index.MatchFileOnDiskToFileRevision(*file).revision, 2u);
  // A have revision of 3 lies inside the run from 2 to 4, so the match keeps it instead of going
  // back to 2.
  model_.revisions.SetRevision(file->WUID(), 3);
  EXPECT_EQ(model_.index.MatchFileOnDiskToFileRevision(*file).revision, 3u);
}

TEST_F(WorkspaceIndexTest, AHaveRevisionBeyondTheHeadIsRefused) {
  WorkspaceFile* file = History({"1", "2", "3", "4"});
  EXPECT_TRUE(model_.index.SetCurrentFileRevisionNumberByWorkspaceFile(*file, 2));
  EXPECT_FALSE(model_.index.SetCurrentFileRevisionNumberByWorkspaceFile(*file, 5));
  // The refused call leaves the earlier value in place: four revisions exist, so 5 is rejected and
  // 2 remains.
  EXPECT_EQ(model_.index.GetCurrentFileRevisionNumberByWUID(file->WUID()), 2u);
  EXPECT_EQ(CountLogLines("Trying to set an invalid revision number (#5/4) on a workspace file"),
            1);
}

TEST_F(WorkspaceIndexTest, FilesOnDiskAreRegisteredDownToTheDepthAsked) {
  Put("/top.txt", "x");
  Put("/a/one.txt", "x");
  Put("/a/b/two.txt", "x");
  Request request(static_cast<RequestKind>(0));
  int64_t counter = 0;
  // Depth 1 covers the start directory and one level below it: /top.txt and /a/one.txt are found,
  // /a/b/two.txt is not.
  model_.index.PopulateWorkspaceFilesFromPath("/", 1, &request, counter);
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(request.GetStatusAdditionalInfo(), "2 files");
  ASSERT_NE(model_.index.GetWorkspaceFileByWUID(Utils::GenerateUID("/a/one.txt")), nullptr);
  EXPECT_TRUE(model_.index.GetWorkspaceFileByWUID(Utils::GenerateUID("/top.txt"))
                  ->Has(WorkspaceFileFlag::PresentOnWorkspace));
  EXPECT_EQ(model_.index.GetWorkspaceFileByWUID(Utils::GenerateUID("/a/b/two.txt")), nullptr);
  EXPECT_EQ(model_.index.RootDirectory()->Counter(WorkspaceFileFlag::PresentOnWorkspace), 2);
  model_.index.PopulateWorkspaceFilesFromPath("/a", 5, nullptr, counter);
  EXPECT_NE(model_.index.GetWorkspaceFileByWUID(Utils::GenerateUID("/a/b/two.txt")), nullptr);
  // The second scan meets /a/one.txt again, yet the total rises only from 2 to 3, because setting
  // a flag that is already set counts nothing. The scan also runs with a null request.
  EXPECT_EQ(model_.index.RootDirectory()->Counter(WorkspaceFileFlag::PresentOnWorkspace), 3);
}

TEST_F(WorkspaceIndexTest, AccessLevelsComeFromTheRulesOfTheUsersGroups) {
  RepositoryLink& link = model_.Link();
  link.SetDefaultAccessLevel(static_cast<int32_t>(AccessLevel::Read));
  BranchRules rules;
  DirectoryRules src;
  src.AccessPerGroup[7] = AccessLevel::Write;
  src.AccessPerGroup[8] = AccessLevel::Admin;
  rules.Directories[Utils::GenerateUID("/src")] = src;
  DirectoryRules root;
  root.AccessPerGroup[7] = AccessLevel::NoAccess;
  rules.Directories[0] = root;  // the link's root keeps the default
  FileRules secret;
  secret.AccessPerGroup[8] = AccessLevel::NoAccess;
  secret.MaxRevisions = 3;
  rules.Files[Utils::GenerateUID("/src/secret.c")] = secret;
  link.SetBranchRules(rules);
  link.SetRevisionLimitRules(rules);
  // Groups are set before the evaluation that reads them. The files fetched below are created
  // afterwards and take their levels from directories and rules already in force.
  model_.index.SetSignedInUserGroups({7});
  model_.index.ReEvaluateAccessLevelsForAllWorkspaceDirectoriesRecursively(
      *model_.index.RootDirectory());

  auto level = [](int32_t l) { return static_cast<AccessLevel>(l); };
  EXPECT_EQ(level(model_.index.RootDirectory()->AccessLevel()), AccessLevel::Read);
  WorkspaceFile* secret_file = model_.index.GetWorkspaceFile("/src/secret.c", nullptr);
  WorkspaceFile* deep = model_.index.GetWorkspaceFile("/src/sub/deep.c", nullptr);
  WorkspaceFile* other = model_.index.GetWorkspaceFile("/other/x.c", nullptr);
  EXPECT_EQ(level(secret_file->Directory()->AccessLevel()), AccessLevel::Write);
  EXPECT_EQ(level(secret_file->AccessLevel()),
            AccessLevel::Write);                              // its rule names no group of ours
  EXPECT_EQ(level(deep->AccessLevel()), AccessLevel::Write);  // inherited
  EXPECT_EQ(level(other->AccessLevel()), AccessLevel::Read);
  // The revision limit holds although the rule names only group 8 and the user is in group 7:
  // limits do not depend on groups.
  EXPECT_TRUE(secret_file->Has(WorkspaceFileFlag::RevisionLimit));
  EXPECT_EQ(secret_file->MaxRevisions(), 3);
  EXPECT_FALSE(deep->Has(WorkspaceFileFlag::RevisionLimit));

  model_.index.SetSignedInUserGroups({7, 8});  // the highest level of the groups named
  model_.index.ReEvaluateAccessLevelsForAllWorkspaceDirectoriesRecursively(
      *model_.index.RootDirectory());
  EXPECT_EQ(level(deep->AccessLevel()), AccessLevel::Admin);
  // The file's own rule now names one of the user's groups and replaces the inherited Admin, even
  // though it grants less.
  EXPECT_EQ(level(secret_file->AccessLevel()), AccessLevel::NoAccess);
  EXPECT_EQ(level(model_.index.RootDirectory()->AccessLevel()), AccessLevel::Read);
}

}  // namespace
}  // namespace vscm::testing
