// The revision files (have-revisions, last-write times, files behind and deleted at head), which
// the submission bookkeeping rewrites: a process killed while saving them leaves every file
// readable, holding at least what its last finished save wrote.
#include "workspace/metadata/file_revisions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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

// Two loads of one workspace stand for two processes: each saves what it changed, and neither
// save takes back what the other saved since it loaded.
TEST(FileRevisionsTest, ASaveKeepsWhatAnotherProcessSavedSinceItLoaded) {
  TempDir dir;
  constexpr uint64_t kA = 11, kB = 22, kBoth = 33, kGone = 44;
  {
    FileRevisions first(FilesIn(dir.path()));
    first.Load({}, nullptr);
    for (uint64_t wuid : {kA, kB, kBoth, kGone}) {
      first.SetRevision(wuid, 1);
      first.SetLastAccessTime(wuid, 100);
      first.AddFileNotAtLatest(wuid);
    }
    first.SetDeleted(kGone, true);
    ASSERT_TRUE(first.Save().ok());
  }
  FileRevisions submitter(FilesIn(dir.path()));
  FileRevisions syncer(FilesIn(dir.path()));
  submitter.Load({}, nullptr);
  syncer.Load({}, nullptr);

  submitter.SetRevision(kA, 2);
  submitter.SetLastAccessTime(kA, 200);
  submitter.RemoveFileNotAtLatest(kA);
  submitter.SetRevision(kBoth, 2);
  submitter.SetDeleted(kGone, false);
  ASSERT_TRUE(submitter.Save().ok());

  syncer.SetRevision(kB, 3);
  syncer.RemoveFileNotAtLatest(kB);
  syncer.SetRevision(kBoth, 3);  // both changed it: the later save stands
  ASSERT_TRUE(syncer.Save().ok());
  // The merged record is the syncer's own from here on, and a save without changes keeps it.
  EXPECT_EQ(syncer.GetRevision(kA), 2u);
  ASSERT_TRUE(submitter.Save().ok());

  FileRevisions reloaded(FilesIn(dir.path()));
  reloaded.Load({}, nullptr);
  EXPECT_EQ(reloaded.GetRevision(kA), 2u);
  EXPECT_EQ(reloaded.GetRevision(kB), 3u);
  EXPECT_EQ(reloaded.GetRevision(kBoth), 3u);
  EXPECT_EQ(reloaded.GetRevision(kGone), 1u);
  EXPECT_EQ(reloaded.GetLastAccessTime(kA), 200);
  EXPECT_EQ(reloaded.GetLastAccessTime(kB), 100);
  EXPECT_EQ(reloaded.GetFilesNotAtLatest(), (std::set<uint64_t>{kBoth, kGone}));
  EXPECT_FALSE(reloaded.IsDeleted(kGone));
}

// A save writes (and flushes) only the files in which this process changed an entry; a file that
// is gone is written anew from what the process holds.
TEST(FileRevisionsTest, ASaveWritesOnlyTheFilesThisProcessChanged) {
  TempDir dir;
  const FileRevisions::Files files = FilesIn(dir.path());
  {
    FileRevisions first(files);
    first.Load({}, nullptr);
    first.SetRevision(7, 1);
    first.SetLastAccessTime(7, 100);
    first.SetDeleted(7, true);
    first.AddFileNotAtLatest(7);
    ASSERT_TRUE(first.Save().ok());
  }
  // Each save replaces the file it writes, so a file keeps its inode while it is not written.
  const auto inode = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const ino_t not_at_latest = inode(files.FilesNotAtLatest);
  const ino_t deleted = inode(files.FilesDeleted);
  const ino_t revisions = inode(files.Revisions);
  const ino_t times = inode(files.LastAccessTimes);

  FileRevisions process(files);
  process.Load({}, nullptr);
  process.SetRevision(7, 1);  // the value it has: no change
  process.SetLastAccessTime(7, 200);
  ASSERT_TRUE(process.Save().ok());
  EXPECT_EQ(inode(files.FilesNotAtLatest), not_at_latest);
  EXPECT_EQ(inode(files.FilesDeleted), deleted);
  EXPECT_EQ(inode(files.Revisions), revisions);
  EXPECT_NE(inode(files.LastAccessTimes), times);

  fs::remove(files.Revisions);
  ASSERT_TRUE(process.Save().ok());
  FileRevisions reloaded(files);
  reloaded.Load({}, nullptr);
  EXPECT_EQ(reloaded.GetRevision(7), 1u);
  EXPECT_EQ(reloaded.GetLastAccessTime(7), 200);
  EXPECT_TRUE(reloaded.IsDeleted(7));
  EXPECT_EQ(reloaded.GetFilesNotAtLatest(), (std::set<uint64_t>{7}));
}

}  // namespace
}  // namespace vscm::testing
