/*
 * Tests the counter behind the server's ids, which is kept in a small JSON file and must not hand
 * out an id before the file has moved past it. A sequence is given its path, loads its start
 * value, and then saves on each allocation. A failed save leaves the counter where it was. File
 * operation ids come from a second counter that works without a path.
 */
#include "server/storage/server_id_sequence.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/server/server_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

// What the stored sequence file holds decides where the sequence starts.
TEST(ServerIdSequenceTest, LoadStartsAtTheStoredValueNeverBelow1000) {
  struct Case {
    const char* Name;
    std::optional<std::string> File;
    std::optional<std::string> Backup;
    uint64_t Expected;
  } cases[] = {
      {"stored", "{\"NextAvailableId\": 4321}", std::nullopt, 4321},
      {"stored below 1000", "{\"NextAvailableId\": 5}", std::nullopt, 1000},
      {"only the backup", std::nullopt, "{\"NextAvailableId\": 2000}", 2000},
      {"file wins over backup", "{\"NextAvailableId\": 3000}", "{\"NextAvailableId\": 2000}", 3000},
      {"neither", std::nullopt, std::nullopt, 1000},
      {"damaged", "{\"NextAvailableId\": -1}", std::nullopt, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const fs::path path = dir / "ServerIdSequence.json";
    if (c.File) WriteFile(path, *c.File);
    if (c.Backup) WriteFile(dir / "ServerIdSequence.json.backup", *c.Backup);
    ServerIdSequence ids;
    ids.SetPath(path.string());
    EXPECT_EQ(ids.LoadServerIdSequence(), c.Expected);
  }
}

TEST(ServerIdSequenceTest, EachIdIsSavedBeforeItIsHandedOut) {
  TempDir dir;
  const fs::path path = dir / "ServerIdSequence.json";
  ServerIdSequence ids;
  int after_save = 0;
  ids.SetPath(path.string());
  // The callback runs inside the allocation, after the save and before the id is returned. While
  // 1000 is being handed out, both the counter and the file already say 1001.
  ids.SetAfterSave([&] {
    ++after_save;
    // The configuration is saved after the sequence, so the file is already past the id.
    EXPECT_EQ(ReadFile(path),
              "{\n  \"NextAvailableId\": " + std::to_string(ids.NextAvailableId()) + "\n}");
  });
  ids.LoadServerIdSequence();
  EXPECT_EQ(*ids.ObtainNextAvailableServerId(), 1000u);
  EXPECT_EQ(*ids.ObtainNextAvailableServerId(), 1001u);
  // Two allocations give two calls, so loading does not trigger the callback.
  EXPECT_EQ(after_save, 2);
  EXPECT_EQ(ReadFile(path), "{\n  \"NextAvailableId\": 1002\n}");
  EXPECT_FALSE(fs::exists(dir / "ServerIdSequence.json.tmp"));
  EXPECT_FALSE(fs::exists(dir / "ServerIdSequence.json.backup"));
}

TEST(ServerIdSequenceTest, FailedSaveKeepsTheIdForTheNextAllocation) {
  TempDir dir;
  const fs::path path = dir / "ServerIdSequence.json";
  ServerIdSequence ids;
  ids.SetPath(path.string());
  ids.LoadServerIdSequence();
  ASSERT_EQ(*ids.ObtainNextAvailableServerId(), 1000u);
  // A folder where the temporary file must go makes the save fail (also for root).
  fs::create_directory(dir / "ServerIdSequence.json.tmp");
  auto failed = ids.ObtainNextAvailableServerId();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().message(), "Failed to persist the next server ID.");
  // The counter and the file both still say 1001, so the id that could not be saved is neither
  // lost nor skipped.
  EXPECT_EQ(ids.NextAvailableId(), 1001u);
  EXPECT_EQ(ReadFile(path), "{\n  \"NextAvailableId\": 1001\n}");
  fs::remove(dir / "ServerIdSequence.json.tmp");
  EXPECT_EQ(*ids.ObtainNextAvailableServerId(), 1001u);

  // Without a path there is nowhere to save, so no id is given out.
  ServerIdSequence unset;
  EXPECT_FALSE(unset.SaveServerIdSequence());
  EXPECT_FALSE(unset.ObtainNextAvailableServerId().ok());
}

TEST(ServerIdSequenceTest, StartUpRaisesBothCountersAboveWhatIsStored) {
  ServerIdSequence ids;
  EXPECT_EQ(ids.ObtainNextAvailableFileOpId(), 1);
  ids.RaiseAbove(999, 0);
  EXPECT_EQ(ids.NextAvailableId(), 1000u);
  // The arguments are the highest values in use, and each counter moves to one past its own: 1000
  // gives 1001 and 41 gives 42.
  ids.RaiseAbove(1000, 41);
  EXPECT_EQ(ids.NextAvailableId(), 1001u);
  EXPECT_EQ(ids.ObtainNextAvailableFileOpId(), 42);
  ids.RaiseAbove(500, 7);  // never downwards
  EXPECT_EQ(ids.NextAvailableId(), 1001u);
  // Taking 42 moved this counter on to 43, and the lower 7 did not pull it back.
  EXPECT_EQ(ids.NextFileOpId(), 43);
}

}  // namespace
}  // namespace vscm
