// A workspace process killed with SIGKILL at random moments of a sync between two changelists
// that rewrite every file: each file on disk is then its old or its new revision, never torn,
// and the next sync in a new process completes the work.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "tests/fileserver/transfer/transfer_test_util.h"
#include "tests/server/branches/submission_test_util.h"
#include "tests/server/server_test_util.h"
#include "tests/support/child_process_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/temp_dir_test_util.h"
#include "tests/workspace/sync/sync_workspace_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using namespace testing_util;
using Clock = std::chrono::steady_clock;

// Kills a syncing workspace again and again and checks what it leaves on disk. The server runs in
// the test process, while each sync runs in a child started from the workspace_test_host binary
// beside this one, so a kill hits the workspace alone. A first full sync gives the time span from
// which the random kill moments are drawn. Each round then syncs towards the other changelist,
// kills the child, checks the files one by one, and lets a new child finish on the same folders
// before the next round starts.
std::string HostPath() {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "workspace_test_host").string();
}

// The whole file in one read (a stream iterator is slow under the sanitizers).
std::string ReadWhole(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The marker equals no content of the trees, whose files have at least 20,000 bytes, so a
  // missing file counts as torn.
  if (ec) return "<missing>";
  std::string out(size, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(out.data(), static_cast<std::streamsize>(size));
  return out;
}

// Repository path -> content of one changelist.
using Tree = std::map<std::string, std::string>;

Tree MakeTree(uint32_t seed) {
  Tree tree;
  for (int i = 0; i < 100; ++i) {
    // Sizes depend on i and not on the seed, so both revisions of a file are equally long and only
    // their bytes tell them apart. For i = 11 the path is /t/d1/f11.bin and the size 20,000 +
    // 87,109 % 80,000 = 27,109.
    tree["/t/d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".bin"] =
        Content(20'000 + (i * 7919) % 80'000, seed + i);
  }
  tree["/t/large-a.bin"] = Content(3 << 20, seed + 500);
  tree["/t/large-b.bin"] = Content((2 << 20) + 11, seed + 501);
  return tree;
}

TEST(SyncKillTest, AKilledSyncLeavesOldOrNewFilesAndTheNextOneCompletesIt) {
  QuietServerLog();
  TempDir dir;
  std::string error;
  ASSERT_TRUE(SeedSubmissionServer(dir / "Servers", {}, &error)) << error;
  auto server = StartSubmissionServer(dir / "Servers", &error, testing::FreeLoopbackPort());
  ASSERT_NE(server, nullptr) << error;
  SubmitDriver driver(*server, dir / "src");
  ASSERT_TRUE(driver.Connect(kSyncUser, kSyncPassword));
  const int fs_port = driver.WaitForFileServer();
  ASSERT_NE(fs_port, 0);

  // Two changelists; the second rewrites every file of the first.
  const Tree trees[2] = {MakeTree(1), MakeTree(10'000)};
  std::vector<std::string> paths;
  for (const auto& [path, content] : trees[0]) {
    paths.push_back(path);
    // The leading slash is cut off because appending an absolute path to a std::filesystem::path
    // replaces what stood before it.
    WriteFile(dir / "src" / path.substr(1), content);
  }
  const auto first = driver.AddAndSubmit(paths, "first");
  ASSERT_EQ(first.Actual, ResultCode::Ok);
  std::vector<FileOperation> edits;
  for (const std::string& path : paths) {
    edits.push_back(WorkspaceOp("edit", path));
    WriteFile(dir / "src" / path.substr(1), trees[1].at(path));
  }
  const std::vector<uint64_t> ids = driver.Mark(edits);
  ASSERT_EQ(ids.size(), paths.size());
  std::vector<std::tuple<uint64_t, uint32_t, std::string>> entries;
  // Pairs ids with paths by index, as the edits were marked in the order of paths. The adds made
  // revision 1, so each edit is revision 2.
  for (size_t i = 0; i < ids.size(); ++i) entries.emplace_back(ids[i], 2, paths[i]);
  const auto second = driver.Submit(entries, "second");
  ASSERT_EQ(second.Actual, ResultCode::Ok);
  const uint64_t changelists[2] = {first.ChangeListId, second.ChangeListId};

  const fs::path root = dir / "ws";
  const std::string data = (dir / "child-data").string();
  const auto host = [&](int target) {
    return testing::ChildProcess::Start({
        HostPath(), data, "sync", "127.0.0.1:" + std::to_string(server->ListenerPort()),
        server->certificate()->Sha256Thumbprint(), std::to_string(fs_port), root.string(),
        std::to_string(changelists[target])});
  };
  // Runs a sync to the end; how long it took after the refresh.
  const auto complete = [&](int target) -> std::optional<Clock::duration> {
    auto child = host(target);
    // The first line ends the start-up part, so the time measured below covers the sync alone.
    if (!child || !child->ReadLine(std::chrono::seconds(60))) return std::nullopt;  // "syncing"
    const auto start = Clock::now();
    auto line = child->ReadLine(std::chrono::seconds(120));
    const auto took = Clock::now() - start;
    if (!line || *line != "synced Ok" || child->Wait() != 0) return std::nullopt;
    return took;
  };
  const auto holds = [&](int target) -> ::testing::AssertionResult {
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      const std::string path = "/" + entry.path().lexically_relative(root).generic_string();
      auto it = trees[target].find(path);
      if (it == trees[target].end() || ReadWhole(entry.path()) != it->second) {
        return ::testing::AssertionFailure() << path << " is not as changelist " << target;
      }
    }
    // Each file seen had its own entry in the tree, so equal counts also prove that none is
    // missing. Leftover files of a killed sync would have failed the lookup above.
    if (files != trees[target].size()) return ::testing::AssertionFailure() << files << " files";
    return ::testing::AssertionSuccess();
  };

  const auto full = complete(0);
  ASSERT_TRUE(full.has_value());
  ASSERT_TRUE(holds(0));
  std::random_device device;
  const uint32_t seed = device();
  // The kill delays are drawn from this seed, so a failure names the seed that produced them.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(*full);
  int held = 0;  // the changelist the workspace is at
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Alternates between 0 and 1, so kills hit syncs to the newer changelist and back to the older
    // one.
    const int target = 1 - held;
    auto child = host(target);
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(child->ReadLine(std::chrono::seconds(60)));  // "syncing"
    // If the first sync took 2 s, the delay lies between 0 and 2,000,000 microseconds. A child
    // that finishes earlier does no harm, as its files are then all new.
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<int64_t>(0, longest.count())(random)));
    child->Kill();
    // The process must be gone before the files are read, or they could still change during the
    // check.
    child->Wait();
    // Every file is one of its two revisions, whole.
    for (const auto& [path, content] : trees[target]) {
      const std::string on_disk = ReadWhole(root / path.substr(1));
      // Old and new files may stand side by side here; only a mix within one file is an error.
      EXPECT_TRUE(on_disk == content || on_disk == trees[held].at(path)) << path << " is torn";
    }
    ASSERT_TRUE(complete(target).has_value());
    ASSERT_TRUE(holds(target));
    // Set only once the tree is proven complete, since the next round takes its old revisions from
    // it.
    held = target;
  }
  server->Shutdown(true);
}

}  // namespace
}  // namespace vscm
