// The stored copy of a link's pending operations: read back as written, and whole after a
// process was killed while saving it.
#include "workspace/fileops/file_ops_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/json/json_text.h"
#include "tests/support/temp_dir_test_util.h"
#include "tests/workspace/kill_during_save_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using testing_util::TempDir;

PendingFileOperations::OperationPtr Op(uint64_t sid) {
  const std::string file = "/art/texture-" + std::to_string(sid) + ".png";
  FileOperation op("Game", "main", 1, "alice-desk", file, sid, "edit", 3);
  op.SID = sid;
  op.U = "alice";
  return std::make_shared<const FileOperation>(std::move(op));
}

// Saves a list that grows by a batch each time and reports its length, for 60 s at the most.
void ChurnFileOps(const std::string& path, int out) {
  PendingFileOperations::OperationList ops;
  auto stored = LoadLinkFileOps(path);
  if (stored.ok() && stored->has_value()) {
    for (const FileOperation& op : **stored) ops.push_back(Op(op.SID));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 300; ++i) ops.push_back(Op(ops.size() + 1));
    if (!SaveLinkFileOps(path, ops).ok()) return;
    const uint32_t count = static_cast<uint32_t>(ops.size());
    if (::write(out, &count, sizeof count) != sizeof count) return;
  }
}

// The file holds the stored list's own form, byte for byte, whatever the operations carry:
// the halves of a move, no user, a name beyond ASCII, a size and a digest.
TEST(FileOpsStoreTest, TheFileIsTheStoredListsJsonForm) {
  FileOperation moved_to("Game", "main", 1, "alice-desk", "/art/new.png", 11, "add", 1);
  moved_to.MS = ChangeList::MoveInformation{"main", "/art/old.png", 12, 4};
  FileOperation moved_from("Game", "main", 1, "alice-desk", "/art/old.png", 12, "delete", 5);
  moved_from.MD = ChangeList::MoveInformation{"main", "/art/new.png", 11, 1};
  moved_from.Obliterate = true;
  FileOperation unnamed("Game", "main", 1, "alice-desk", "/doc/\u00e9t\u00e9 \"q\".txt", 13, "edit",
                        2);
  unnamed.FS = 4096;
  unnamed.MD5 = (UInt128{0xFEDCBA9876543210} << 64) | 0x0123456789ABCDEF;
  PendingFileOperations::OperationList ops = {Op(1), Op(2)};
  FileOperationArray expected = {*ops[0], *ops[1]};
  for (FileOperation* op : {&moved_to, &moved_from, &unnamed}) {
    op->SID = 100 + expected.size();
    ops.push_back(std::make_shared<const FileOperation>(*op));
    expected.emplace_back(*op);
  }
  TempDir dir;
  for (const auto& list : {PendingFileOperations::OperationList(), ops}) {
    SCOPED_TRACE(list.size());
    const std::string path = (dir / "Repos/7/fileops/ops.json").string();
    ASSERT_TRUE(SaveLinkFileOps(path, list).ok());
    const auto json =
        Utils::SerializeJson(list.empty() ? FileOperationArray() : expected, /*indented=*/true);
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(testing_util::ReadFile(path), *json);
  }
}

TEST(FileOpsStoreTest, TheCopySurvivesAProcessKilledWhileSavingIt) {
  TempDir dir;
  const std::string path = (dir / "Repos/7/fileops/ops.json").string();
  auto missing = LoadLinkFileOps(path);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  uint32_t acknowledged = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::optional<uint32_t> saved =
        KillChildDuringSaves([&](int out) { ChurnFileOps(path, out); }, 1 + round % 3,
                             std::chrono::milliseconds(2 * round));
    ASSERT_TRUE(saved.has_value());
    acknowledged = *saved;
    auto loaded = LoadLinkFileOps(path);
    ASSERT_TRUE(loaded.ok()) << loaded.status().message();
    ASSERT_TRUE(loaded->has_value());
    ASSERT_GE((*loaded)->size(), acknowledged);
    // In order, each as written.
    const FileOperation& last = (**loaded)[acknowledged - 1];
    EXPECT_EQ(last.SID, acknowledged);
    EXPECT_EQ(last.F, "/art/texture-" + std::to_string(acknowledged) + ".png");
    EXPECT_EQ(last.U, "alice");
    EXPECT_EQ(last.R, 3u);
  }
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find("corrupt"), std::string::npos) << entry.path();
  }
  EXPECT_GE(acknowledged, 5u * 300);
}

}  // namespace
}  // namespace vscm::testing
