// The revision files (have-revisions, last-write times, files behind and deleted at head), which
// the submission bookkeeping rewrites: a process killed while saving them leaves every file
// readable, holding at least what its last finished save wrote.
#include "workspace/metadata/file_revisions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/support/temp_dir_test_util.h"
#include "tests/workspace/kill_during_save_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using testing_util::TempDir;

FileRevisions::Files FilesIn(const fs::path& dir) {
  return {(dir / "oodf.json").string(), (dir / "FilesDeleted.json").string(),
          (dir / "Revisions.json").string(), (dir / "LastAccessTimes.json").string()};
}

// Grows every map by a batch per save and reports the number of entries of each finished save,
// for 60 s at the most.
void ChurnRevisionFiles(const fs::path& dir, int out) {
  FileRevisions revisions(FilesIn(dir));
  revisions.Load({}, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  uint32_t count = static_cast<uint32_t>(revisions.GetFilesNotAtLatest().size());
  while (std::chrono::steady_clock::now() < deadline) {
    // Files of some size keep each save long enough for kills to land inside saves too.
    for (int i = 0; i < 400; ++i, ++count) {
      const uint64_t wuid = 0x9e3779b97f4a7c15ull * (count + 1);
      revisions.SetRevision(wuid, count);
      revisions.SetLastAccessTime(wuid, 639'000'000'000'000'000 + count);
      revisions.SetDeleted(wuid, true);
      revisions.AddFileNotAtLatest(wuid);
    }
    if (!revisions.Save().ok()) return;
    if (::write(out, &count, sizeof count) != sizeof count) return;
  }
}

TEST(FileRevisionsTest, EveryFileSurvivesAProcessKilledWhileSavingThem) {
  TempDir dir;
  uint32_t acknowledged = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::optional<uint32_t> saved = KillChildDuringSaves(
        [&](int out) { ChurnRevisionFiles(dir.path(), out); }, 1 + round % 3,
        std::chrono::milliseconds(3 * round));  // a different point of the save cycle each round
    ASSERT_TRUE(saved.has_value());
    acknowledged = *saved;

    FileRevisions reloaded(FilesIn(dir.path()));
    reloaded.Load({}, nullptr);
    const uint64_t last = 0x9e3779b97f4a7c15ull * acknowledged;
    EXPECT_GE(reloaded.GetFilesNotAtLatest().size(), acknowledged);
    EXPECT_EQ(reloaded.GetRevision(last), acknowledged - 1);
    EXPECT_EQ(reloaded.GetLastAccessTime(last), 639'000'000'000'000'000 + acknowledged - 1);
    EXPECT_TRUE(reloaded.IsDeleted(last));
    // Nothing was found damaged and moved aside.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().find("corrupt"), std::string::npos)
          << entry.path();
    }
  }
  EXPECT_GE(acknowledged, 5u * 400);
}

}  // namespace
}  // namespace vscm::testing
