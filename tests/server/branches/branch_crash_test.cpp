// Crash safety of a branch's pending operations: a real child process that records large
// file-operation requests is killed with SIGKILL at random moments, again and again, on the
// same branch folder. Every restart must find "FileOps/ops.json" whole, holding exactly the
// operations of one request, and nothing moved aside as damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "foundation/files/file_persistence.h"
#include "protocol/model/file_operation.h"
#include "tests/server/crash_host_test_util.h"
#include "tests/server/server_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using testing_util::TempDir;

TEST(BranchCrashTest, KilledDuringLargeFileOpsLeavesOpsJsonWhole) {
  TempDir dir;
  const std::string host = testing_util::CrashHostPath("branch_crash_host");
  const fs::path ops = dir / "Repos/Proj/Branches/main/FileOps/ops.json";
  constexpr int kRounds = 12;
  std::mt19937 random(std::random_device{}());
  int saved_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto child = vscm::testing::ChildProcess::Start({host, dir.path().string()});
    ASSERT_TRUE(child) << host;
    auto ready = child->ReadLine(std::chrono::seconds(60));
    ASSERT_TRUE(ready && ready->starts_with("READY ")) << ready.value_or("(no output)");
    const size_t pending = std::stoul(ready->substr(6));
    EXPECT_TRUE(pending == 0 || pending == 3000) << pending;
    if (round > 0 && saved_rounds > 0) EXPECT_EQ(pending, 3000u);
    // Let some requests through, then kill at a random moment of the next one.
    const int wait_for = static_cast<int>(random() % 3);
    for (int i = 0; i < wait_for; ++i) {
      auto line = child->ReadLine(std::chrono::seconds(60));
      ASSERT_TRUE(line && line->starts_with("SAVED ")) << line.value_or("(no output)");
      ++saved_rounds;
    }
    ::usleep(random() % 150000);
    child->Kill();
    while (auto line = child->ReadLine(std::chrono::milliseconds(0))) {
      if (line->starts_with("SAVED ")) ++saved_rounds;
    }
    if (!fs::exists(ops.parent_path())) continue;  // killed before its first save
    for (const auto& e : fs::directory_iterator(ops.parent_path())) {
      EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos) << e.path();
    }
  }
  EXPECT_GT(saved_rounds, 0);
  // The file reads as the branch reads it, and holds one request's adds, all of one round.
  auto stored = Utils::LoadAndDeserializeFromFile<FileOperationArray>(ops, nullptr, true);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 3000u);
  std::set<std::string> rounds;
  std::set<uint64_t> ids;
  for (const auto& op : *stored) {
    ASSERT_TRUE(op && op->F);
    EXPECT_EQ(op->Op, "add");
    rounds.insert(op->F->substr(0, 3));
    ids.insert(op->SID);
  }
  EXPECT_EQ(rounds.size(), 1u);
  EXPECT_EQ(ids.size(), 3000u);
}

}  // namespace
}  // namespace vscm
