/*
 * Checks how a link's changelists are split into batches, stored as JSON files and read back. The
 * split test compares pointers, so it covers both grouping and order without touching the disk.
 * The storage test saves real batches, then plants files by hand beside them, so one read has to
 * cope with both.
 */
#include "workspace/history/change_list_batches.h"

#include <gtest/gtest.h>

#include "tests/workspace/history/history_test_util.h"

namespace vscm::testing {
namespace {

using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

// The operations are default-constructed, since the split test depends only on how many there are.
std::unique_ptr<ChangeList> WithOperations(uint64_t id, int count) {
  std::vector<ChangeList::Operation> ops(static_cast<size_t>(count));
  return MakeChangeList(id, std::move(ops));
}

TEST(ChangeListBatchesTest, ABatchClosesOnceItsOperationsPassTenThousand) {
  std::vector<std::unique_ptr<ChangeList>> owned;
  for (uint64_t id = 1; id <= 4; ++id) owned.push_back(WithOperations(id, 4000));
  owned.push_back(WithOperations(5, 10'000));
  owned.push_back(WithOperations(6, 1));
  std::vector<const ChangeList*> all;
  for (const auto& cl : owned) all.push_back(cl.get());
  // The running sums are 4000, 8000 and 12000, so the third changelist closes the first batch. The
  // next reaches 4000 + 10000 and closes too, leaving the single operation as an unfilled last
  // batch. A changelist is never divided.
  const auto batches = SplitIntoBatches(all);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0], (std::vector<const ChangeList*>{all[0], all[1], all[2]}));
  EXPECT_EQ(batches[1], (std::vector<const ChangeList*>{all[3], all[4]}));
  EXPECT_EQ(batches[2], (std::vector<const ChangeList*>{all[5]}));
  EXPECT_TRUE(SplitIntoBatches({}).empty());
}

TEST(ChangeListBatchesTest, BatchesAreNamedByTheirIdsAndReadInNumericFolderOrder) {
  TempDir dir;
  ModelHarness model(dir.path());
  model.LoadLinks({{"Game", "main", ""}});
  RepositoryLink& link = model.Link();
  std::vector<std::unique_ptr<ChangeList>> owned;
  std::vector<const ChangeList*> batch;
  for (uint64_t id = 998; id <= 1003; ++id) {
    owned.push_back(MakeChangeList(id, {}));
    batch.push_back(owned.back().get());
  }
  ASSERT_TRUE(SaveChangeListBatch(link, batch).ok());
  // The folder follows the first id: 998 / 1000 gives 0, even though the batch runs on to 1003.
  EXPECT_TRUE(std::filesystem::exists(link.ChangeListsFolder() + "/json/0/998-1003.json"));
  EXPECT_FALSE(SaveChangeListBatch(link, {}).ok());

  // Saved before 9100 on purpose: folder 10 must still be read after folder 9, which neither save
  // order nor text order would give.
  owned.push_back(MakeChangeList(10'500, {}));
  ASSERT_TRUE(SaveChangeListBatch(link, {owned.back().get()}).ok());
  owned.push_back(MakeChangeList(9'100, {}));
  ASSERT_TRUE(SaveChangeListBatch(link, {owned.back().get()}).ok());
  // Folder x is no batch folder; a digest.json is the only file read from its folder; a
  // damaged file is logged, kept aside and skipped.
  const std::string json = link.ChangeListsFolder() + "/json";
  WriteFile(json + "/x/1-2.json", R"([{"Id":1}])");
  WriteFile(json + "/9/digest.json", R"([{"Id":9001},{"Id":9002}])");
  WriteFile(json + "/0/999-999.json", "not json");
  std::vector<uint64_t> ids;
  const int64_t read = ReadChangeListBatches(link, &ModelHarness::Logger(),
                                             [&](ChangeList&& cl) { ids.push_back(cl.Id); });
  // Six from folder 0, two from the digest and one from folder 10; 9100 is passed over because its
  // folder has a digest.json.
  EXPECT_EQ(read, 9);
  EXPECT_EQ(ids, (std::vector<uint64_t>{998, 999, 1000, 1001, 1002, 1003, 9001, 9002, 10'500}));
  EXPECT_EQ(CountLogLines("Failed to load the change lists. A database rebuild is required."), 1);
  EXPECT_FALSE(std::filesystem::exists(json + "/0/999-999.json"));
}

}  // namespace
}  // namespace vscm::testing
