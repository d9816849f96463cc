/*
 * Exercises the stash store against real files in a temporary folder: loading stashes and
 * attachment lists, saving them, and deleting both. The tests derive their paths from that folder
 * and hand them to SetPaths before loading or saving. Input files are written either with the
 * serializer or as raw text, which allows broken and oddly named ones. Results are checked through
 * the store's getters, on disk, or through a second store on the same paths, which stands for a
 * restart.
 */
#include "server/storage/stash_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/files/file_persistence.h"
#include "tests/server/server_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

// Builds a stash with one bare revision for each number in earlier: Stash(a, 1500, {1200, 2500})
// has Id 1500 and previous revisions earlier-1200 and earlier-2500. PreviousRevisions is used
// without being set first, so a new record must already hold a list.
StashChangeList Stash(std::string guid, uint64_t id, std::vector<uint64_t> earlier = {}) {
  StashChangeList s;
  s.GUID = std::move(guid);
  s.Id = id;
  for (uint64_t e : earlier) {
    StashChangeList r;
    r.GUID = "earlier-" + std::to_string(e);
    r.Id = e;
    s.PreviousRevisions->push_back(std::move(r));
  }
  return s;
}

TEST(StashStoreTest, LoadStashReadsEveryStashFileButNotTheTracesOfSaves) {
  TempDir dir;
  const ServerPaths paths = ServerPaths::ForBase(dir.path().string());
  const std::string a = "11111111-1111-1111-1111-111111111111";
  const std::string b = "22222222-2222-2222-2222-222222222222";
  const std::string c = "33333333-3333-3333-3333-333333333333";
  ASSERT_TRUE(Utils::SerializeAndSaveToFile(Stash(a, 1500, {1200, 2500}),
                                            paths.Stashes + a + ".json", nullptr, true)
                  .ok());
  // A copy beside its file is a backup of it, not a stash of its own; one alone stands for it.
  fs::copy_file(paths.Stashes + a + ".json", paths.Stashes + a + ".json.backup");
  ASSERT_TRUE(Utils::SerializeAndSaveToFile(Stash(b, 1700), paths.Stashes + b + ".json.backup",
                                            nullptr, true)
                  .ok());
  // The .tmp file holds broken JSON and must be skipped, while "any name" must load: a stash is
  // known by the GUID in its content, not by its file name.
  WriteFile(paths.Stashes + c + ".json.tmp", "{");
  WriteFile(paths.Stashes + "any name", "{\"GUID\": \"" + c + "\", \"Id\": 1600}");
  WriteFile(paths.StashAttachments + a + ".json", "[]");

  StashStore store;
  store.SetPaths(paths);
  store.LoadStash();
  // The three are a from its main file, b from its lone backup and c from "any name".
  EXPECT_EQ(store.StashCount(), 3u);
  EXPECT_TRUE(store.GetStashItemByGuid(b));
  EXPECT_EQ(store.GetStashItemByGuid(c)->Id, 1600u);
  // Earlier revisions count towards the highest id: 2500 belongs to a previous revision of a,
  // whose own id is only 1500.
  EXPECT_EQ(store.HighestStashId(), 2500u);

  // A folder that does not exist loads as an empty store.
  StashStore missing;
  missing.SetPaths(ServerPaths::ForBase((dir / "nothing").string()));
  missing.LoadStash();
  EXPECT_EQ(missing.StashCount(), 0u);
}

TEST(StashStoreTest, LoadStashAttachmentsKeepsValidKeysTrimmedAndLowerCased) {
  TempDir dir;
  const ServerPaths paths = ServerPaths::ForBase(dir.path().string());
  const std::string guid = "44444444-4444-4444-4444-444444444444";
  // Two of these five entries survive: notes.txt after trimming and lower-casing, and log.txt,
  // where the later duplicate replaces the earlier one. CON.txt is a reserved device name on
  // Windows, and the last entry has no key.
  WriteFile(paths.StashAttachments + guid + ".json", R"([
  {"Key": "  Notes.TXT ", "Size": 3},
  {"Key": "log.txt", "OriginalFilename": "Build Log.txt", "Size": 4},
  {"Key": "log.txt", "OriginalFilename": "second.txt", "Size": 5},
  {"Key": "CON.txt"},
  {"Size": 9}
])");
  // None of these three files may yield attachments: the first has a 65-character name, the second
  // holds only a key with a slash, and the third does not end in .json.
  WriteFile(paths.StashAttachments + std::string(65, 'a') + ".json", R"([{"Key": "x"}])");
  WriteFile(paths.StashAttachments + "only-bad.json", R"([{"Key": "a/b"}])");
  WriteFile(paths.StashAttachments + "notes.txt", R"([{"Key": "x"}])");

  StashStore store;
  store.SetPaths(paths);
  store.LoadStashAttachments();
  auto kept = store.GetStashAttachments(guid);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ(kept->at("notes.txt").Key, "notes.txt");
  // With no OriginalFilename given, the cleaned key takes its place, not the raw "  Notes.TXT ".
  EXPECT_EQ(kept->at("notes.txt").OriginalFilename, "notes.txt");
  EXPECT_EQ(kept->at("log.txt").OriginalFilename, "second.txt");
  EXPECT_FALSE(store.GetStashAttachments(std::string(65, 'a')));
  EXPECT_FALSE(store.GetStashAttachments("only-bad"));
  EXPECT_FALSE(store.GetStashAttachments("notes"));
}

TEST(StashStoreTest, SavingTheAttachmentsOfAStashWithoutAnyWritesAnEmptyList) {
  TempDir dir;
  const ServerPaths paths = ServerPaths::ForBase(dir.path().string());
  StashStore store;
  store.SetPaths(paths);
  const std::string guid = "55555555-5555-5555-5555-555555555555";
  ASSERT_TRUE(store.SaveStashAttachmentsForStash(guid));
  EXPECT_EQ(ReadFile(paths.StashAttachments + guid + ".json"), "[]");
  // The guid becomes part of a file name, so an overlong one and ".." must be refused.
  EXPECT_FALSE(store.SaveStashAttachmentsForStash(std::string(65, 'b')));
  EXPECT_FALSE(store.SaveStashAttachmentsForStash(".."));

  // Without SetPaths there is no folder to write to, and the save reports false.
  StashStore unset;
  EXPECT_FALSE(unset.SaveStashAttachmentsForStash(guid));
}

TEST(StashStoreTest, SavedStashesSurviveAReloadAndDeletionLeavesNoTrace) {
  TempDir dir;
  const ServerPaths paths = ServerPaths::ForBase(dir.path().string());
  const std::string a = "44444444-4444-4444-4444-444444444444";
  StashStore store;
  store.SetPaths(paths);
  const uint64_t before = store.StashTimeStamp();
  ASSERT_TRUE(store.AddAndSaveStashItem(Stash(a, 1001)).ok());
  // A second add under the same GUID fails even with a new Id, and so does a name that is not a
  // GUID.
  EXPECT_FALSE(store.AddAndSaveStashItem(Stash(a, 1002)).ok());
  EXPECT_FALSE(store.AddAndSaveStashItem(Stash("not-a-guid", 1003)).ok());
  const uint64_t added = store.StashTimeStamp();
  EXPECT_GT(added, before);
  StashChangeList edited = *store.GetStashItemByGuid(a);
  edited.Description = "edited";
  Status saved;
  ASSERT_TRUE(store.UpdateStashItem(edited, &saved));
  EXPECT_TRUE(saved.ok());
  // Every change moves the stamp, however close together.
  EXPECT_GT(store.StashTimeStamp(), added);
  EXPECT_NE(store.StashJson(a)->find("edited"), std::string::npos);

  // This store shares nothing with the first but the files, so finding the edit here proves that
  // it reached the disk.
  StashStore reloaded;
  reloaded.SetPaths(paths);
  reloaded.LoadStash();
  EXPECT_EQ(reloaded.GetStashItemByGuid(a)->Description, "edited");

  ChangeListAttachment attachment;
  attachment.Key = "notes.txt";
  store.SetStashAttachment(a, attachment);
  // The attachment list needs its own save; it gives the deletion below a second file to remove.
  ASSERT_TRUE(store.SaveStashAttachmentsForStash(a));
  std::vector<std::string> failures;
  ASSERT_TRUE(store.DeleteStashItem(a, &failures));
  EXPECT_TRUE(failures.empty());
  EXPECT_FALSE(store.DeleteStashItem(a, &failures));
  EXPECT_FALSE(store.GetStashAttachments(a));
  EXPECT_FALSE(store.StashJson(a));
  // Neither the files nor their backup copies remain to bring the stash back at the next start.
  for (const std::string& file :
       {paths.Stashes + a + ".json", paths.StashAttachments + a + ".json"}) {
    EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists(file + ".backup")) << file;
  }
}

}  // namespace
}  // namespace vscm
