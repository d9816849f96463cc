// The step that applies changelists received by a refresh: folder history, tags, file state,
// have-revisions and the new batches.
#include <gtest/gtest.h>

#include "foundation/crypto/md5_digest.h"
#include "tests/workspace/history/history_test_util.h"
#include "workspace/requests/request.h"

namespace vscm::testing {
namespace {

using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

// Each test gets its own root, metadata folder and model with one link. The link sits at workspace
// path "", so a changelist path such as "/src/a.txt" is also the path in the index, and one UID
// serves for both.
class ChangeListProcessingTest : public ::testing::Test {
 protected:
  void SetUp() override { model_.LoadLinks({{"Game", "main", ""}}); }

  // CalculateMD5 takes a path, so the content goes through a file. That file lives in a separate
  // folder to keep it out of the workspace root, and each call overwrites it.
  UInt128 Md5Of(const std::string& content) {
    WriteFile(scratch_ / "c", content);
    return Utils::CalculateMD5(scratch_ / "c");
  }
  // Uses the real size and MD5 of the content, so a file on disk with the same text can be matched
  // to this revision.
  ChangeList::Operation Rev(std::string_view verb, const std::string& file, uint32_t r,
                            const std::string& content) {
    return Op(verb, file, r, static_cast<int64_t>(content.size()), Md5Of(content));
  }
  // Received by a refresh: taken into the link and queued for processing.
  void Receive(std::unique_ptr<ChangeList> cl) {
    // The link takes ownership and the queue holds only a raw pointer, so the returned pointer is
    // queued; `cl` is empty after the move.
    const ChangeList* kept = model_.links.AddRepositoryChangeList(model_.Link(), std::move(cl));
    model_.Link().ChangeListsThatNeedProcessing().push_back(kept);
  }
  // Only looks up and creates nothing, so a test calls it once processing has put the file into
  // the index.
  WorkspaceFile* File(const std::string& name) {
    return model_.index.GetWorkspaceFileByWUID(Utils::GenerateUID(name));
  }

  // Declared before `model_`, whose initializer uses `dir_`; members are destroyed in reverse, so
  // the folders outlive the model.
  TempDir dir_, scratch_;
  ModelHarness model_{dir_.path()};
};

TEST_F(ChangeListProcessingTest, NothingToProcessWritesNothing) {
  uint64_t most_recent = 0;
  EXPECT_FALSE(model_.links.ProcessRepositoryChangeListsThatNeedProcessing(model_.Link(), nullptr,
                                                                           most_recent));
  EXPECT_FALSE(std::filesystem::exists(model_.Link().ChangeListsFolder()));
  EXPECT_FALSE(std::filesystem::exists(model_.meta + "/FolderHistory.json"));
}

TEST_F(ChangeListProcessingTest, ReceivedChangeListsSetTheStateOfTheFilesTheyTouch) {
  Receive(MakeChangeList(1001,
                         {Rev("add", "/src/a.txt", 1, "a1"), Rev("add", "/src/b.txt", 1, "b1"),
                          Rev("add", "/gone.txt", 1, "g")},
                         "Import #fix and #fix again"));
  Receive(MakeChangeList(1002, {Rev("edit", "/src/a.txt", 2, "a2"),
                                Rev("edit", "/src/b.txt", 2, "b2"), Op("delete", "/gone.txt", 2)}));
  // "a1" matches the digest of revision 1 while the head is 2, so revision 1 is expected as the
  // one held, with a newer one available.
  WriteFile(model_.root + "/src/a.txt", "a1");  // one behind the head
  WriteFile(model_.root + "/src/b.txt", "b2");  // at the head
  Request request(static_cast<RequestKind>(0));
  // Starts below both ids, so the check for 1002 shows that processing raised it.
  uint64_t most_recent = 5;
  ASSERT_TRUE(model_.links.ProcessRepositoryChangeListsThatNeedProcessing(model_.Link(), &request,
                                                                          most_recent));
  WorkspaceFile* a = File("/src/a.txt");
  WorkspaceFile* b = File("/src/b.txt");
  WorkspaceFile* gone = File("/gone.txt");
  EXPECT_EQ(model_.revisions.GetRevision(a->WUID()), 1u);
  EXPECT_TRUE(a->Has(WorkspaceFileFlag::NewRevisionAvailable));
  EXPECT_EQ(model_.revisions.GetRevision(b->WUID()), 2u);
  EXPECT_FALSE(b->Has(WorkspaceFileFlag::NewRevisionAvailable));
  EXPECT_NE(model_.revisions.GetLastAccessTime(b->WUID()), 0);
  EXPECT_TRUE(gone->Has(WorkspaceFileFlag::DeletedAtHead));
  // The last operation on this file is a delete and nothing was written to disk for it, so it must
  // not count as out of date below.
  EXPECT_TRUE(model_.revisions.IsDeleted(gone->WUID()));
  EXPECT_EQ(model_.revisions.GetFilesNotAtLatest(), (std::set<uint64_t>{a->WUID()}));
  EXPECT_TRUE(std::filesystem::exists(model_.meta + "/oodf.json"));
  // The root's counter includes files in subfolders: /src/a.txt is the one file behind its head.
  EXPECT_EQ(model_.index.RootDirectory()->Counter(WorkspaceFileFlag::NewRevisionAvailable), 1);
  EXPECT_EQ(request.GetStatusAdditionalInfo(), "");

  EXPECT_EQ(most_recent, 1002u);
  EXPECT_EQ(model_.Link().MostRecentCLID(), 1002u);
  EXPECT_TRUE(model_.Link().ChangeListsThatNeedProcessing().empty());
  EXPECT_TRUE(
      std::filesystem::exists(model_.Link().ChangeListsFolder() + "/json/1/1001-1002.json"));
  // Each changelist once per folder on the way up, in the order processed.
  const uint64_t src = Utils::GenerateUID("/src");
  // 1001 touches two files in /src but is listed there once; UID 0 below is the key of the root
  // folder.
  EXPECT_EQ(model_.folder_history.GetChangeListHistoryForDirectory(src),
            (std::vector<uint64_t>{1001, 1002}));
  EXPECT_EQ(model_.folder_history.GetChangeListHistoryForDirectory(0),
            (std::vector<uint64_t>{1001, 1002}));
  EXPECT_TRUE(std::filesystem::exists(model_.meta + "/FolderHistory.json"));
  // A tag named twice is listed once; a description without tags adds nothing.
  EXPECT_EQ(model_.tags.Snapshot(), (ChangeListTags::Map{{"fix", {1001}}}));
  // One line for the batch of two, naming the highest id. The log is shared by the whole process,
  // so another test logging this same text would break the count.
  EXPECT_EQ(CountLogLines("Increased latest CLID to 1002"), 1);

  // What was stored loads back.
  FolderHistory history(model_.meta + "/FolderHistory.json");
  // Fresh objects read the saved files, so equal snapshots prove the round trip through disk and
  // not just the state in memory.
  history.Load(true, nullptr);
  EXPECT_EQ(history.Snapshot(), model_.folder_history.Snapshot());
  ChangeListTags tags(model_.meta + "/ChangelistTags.json");
  EXPECT_TRUE(tags.Load(true, nullptr));
  EXPECT_EQ(tags.Snapshot(), model_.tags.Snapshot());
}

TEST_F(ChangeListProcessingTest, RebuiltTagsOfNoChangeListsAreAnEmptyObject) {
  model_.tags.Rebuild({});
  ASSERT_TRUE(model_.tags.Save(true).ok());
  EXPECT_EQ(ReadFile(model_.meta + "/ChangelistTags.json"), "{}");
  EXPECT_FALSE(model_.tags.Load(true, nullptr));  // empty: the loader rebuilds
}

}  // namespace
}  // namespace vscm::testing
