// The revision files (have-revisions, last-write times, files behind and deleted at head), which
// the submission bookkeeping rewrites: a process killed while saving them leaves every file
// readable, holding at least what its last finished save wrote.
#include "workspace/metadata/file_revisions.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using testing_util::TempDir;

FileRevisions::Files FilesIn(const fs::path& dir) {
  return {(dir / "oodf.json").string(), (dir / "FilesDeleted.json").string(),
          (dir / "Revisions.json").string(), (dir / "LastAccessTimes.json").string()};
}

// Run in a forked child: grows every map by a batch per save and writes the number of entries
// of each finished save to `out`, until killed (or, as a bound, after 60 s).
[[noreturn]] void ChurnRevisionFiles(const fs::path& dir, int out) {
  FileRevisions revisions(FilesIn(dir));
  revisions.Load({}, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  uint32_t count = static_cast<uint32_t>(revisions.GetFilesNotAtLatest().size());
  while (std::chrono::steady_clock::now() < deadline) {
    // Large files keep each save long, so that kills land inside saves too.
    for (int i = 0; i < 2000; ++i, ++count) {
      const uint64_t wuid = 0x9e3779b97f4a7c15ull * (count + 1);
      revisions.SetRevision(wuid, count);
      revisions.SetLastAccessTime(wuid, 639'000'000'000'000'000 + count);
      revisions.SetDeleted(wuid, true);
      revisions.AddFileNotAtLatest(wuid);
    }
    if (!revisions.Save().ok()) ::_exit(1);
    if (::write(out, &count, sizeof count) != sizeof count) ::_exit(1);
  }
  ::_exit(0);
}

TEST(FileRevisionsTest, EveryFileSurvivesAProcessKilledWhileSavingThem) {
  TempDir dir;
  uint32_t acknowledged = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      ChurnRevisionFiles(dir.path(), pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    for (int saves = 0; saves < 1 + round % 3; ++saves) {
      ASSERT_EQ(::read(pipe_fds[0], &acknowledged, sizeof acknowledged),
                static_cast<ssize_t>(sizeof acknowledged));
    }
    // A different point of the save cycle each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pipe_fds[0]);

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
  EXPECT_GE(acknowledged, 8u * 2000);
}

}  // namespace
}  // namespace vscm::testing
