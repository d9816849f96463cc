#include "foundation/files/file_stream_combiner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

#include "foundation/crypto/md5_digest.h"
#include "foundation/crypto/uid.h"
#include "tests/foundation/files/file_stream_test_util.h"
#include "tests/support/process_resources_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using testing_util::ReadFile;
using testing_util::SameContent;
using testing_util::TempDir;
using testing_util::WriteFile;
using testing_util::WritePatternFile;

constexpr int64_t MiB = 1024 * 1024;
constexpr int64_t B = FileStreamCombiner::BlockSize;

size_t CountFiles(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

void RoundTripMixedTree(bool durable);

// Flushing while writing changes when the bytes reach the disk, never what is written.
TEST(FileStreamCombiner, RoundTripsAMixedTreeWithMatchingDigests) {
  for (const bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "flushing while writing" : "not flushing");
    RoundTripMixedTree(flush);
  }
}

void RoundTripMixedTree(bool durable) {
  TempDir src;
  std::vector<std::string> files;
  auto add = [&](const std::string& name, int64_t size) {
    WritePatternFile(src / name, size, files.size() + 1);
    files.push_back(name);
  };
  add("empty", 0);
  add("one", 1);
  for (int i = 0; i < 150; ++i) add("tiny/" + std::to_string(i % 7) + "/t" + std::to_string(i), i);
  add("big/exact", B);
  add("big/exact-plus-one", B + 1);
  for (int i = 150; i < 300; ++i) add("tiny/more/t" + std::to_string(i), 1 + i % 97);
  add("big/hundred", 100 * MiB);
  add("last-empty", 0);

  TempDir dst;
  WriteFile(dst / "big/exact", "old content that is replaced");  // an existing file is replaced
  FileStreamCombiner combiner;
  std::atomic<int> processed{0};
  combiner.SetOnBlockProcessed([&] { ++processed; });
  combiner.Initialize(
      dst.path(), true, nullptr,
      durable ? FileStreamCombiner::Flush::kDurable : FileStreamCombiner::Flush::kNone);
  const auto split = testing_util::Pump(src.path(), files, combiner, B, 4);
  combiner.Finish();
  EXPECT_EQ(split.state, FileTransferState::Finished);

  ASSERT_EQ(combiner.State(), FileTransferState::Finished) << combiner.ErrorText();
  EXPECT_EQ(combiner.Result(), ResultCode::Ok);
  EXPECT_EQ(combiner.FilesCompleted(), static_cast<int64_t>(files.size()));
  EXPECT_EQ(processed.load(), combiner.LastProcessedBlockId() + 1);
  EXPECT_EQ(combiner.LastReceivedBlockId(), combiner.LastProcessedBlockId());
  EXPECT_EQ(CountFiles(dst.path()), files.size());  // no temporary file is left behind

  const auto md5 = combiner.MD5Results();
  int64_t total = 0;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    total += static_cast<int64_t>(fs::file_size(src / f));
    EXPECT_TRUE(SameContent(src / f, dst / f));
    const UInt128 expected = Utils::CalculateMD5(src / f);
    EXPECT_TRUE(Utils::CalculateMD5(dst / f) == expected);
    auto it = md5.find(Utils::GenerateUID(f));
    ASSERT_NE(it, md5.end());
    EXPECT_TRUE(it->second == expected);
  }
  EXPECT_EQ(combiner.BytesWritten(), total);
}

FileStreamBlock OneSegmentBlock(int64_t id, std::string name, int32_t i, int32_t c,
                                std::string_view bytes) {
  FileStreamBlock block;
  block.BlockId = id;
  block.Data = Bytes(bytes.begin(), bytes.end());
  block.DataUsed = static_cast<int64_t>(bytes.size());
  auto& seg = block.Segments->emplace_back();
  seg.F = std::move(name);
  seg.FWR = seg.F;
  seg.I = i;
  seg.C = c;
  seg.DS = static_cast<int64_t>(bytes.size());
  return block;
}

TEST(FileStreamCombiner, RefusesSegmentsThatLeaveTheRootAndThenIgnoresBlocks) {
  for (std::string bad : {"../x", "/tmp/vscm-combiner-absolute", "a/../../x", "a\\..\\x"}) {
    SCOPED_TRACE(bad);
    TempDir outer;
    const fs::path root = outer / "root";
    fs::create_directories(root);
    FileStreamCombiner combiner;
    combiner.Initialize(root, false, nullptr);
    combiner.AddBlock(OneSegmentBlock(0, bad, 1, 1, "evil"));
    combiner.Finish();
    EXPECT_EQ(combiner.State(), FileTransferState::Failed);
    EXPECT_EQ(combiner.Result(), ResultCode::FileTransferError);
    EXPECT_NE(combiner.ErrorText().find("refused"), std::string::npos);
    EXPECT_EQ(CountFiles(outer.path()), 0u);
    EXPECT_FALSE(fs::exists("/tmp/vscm-combiner-absolute"));
    EXPECT_EQ(combiner.LastProcessedBlockId(), 0);
  }

  // After a failure a block is taken note of and nothing is written.
  TempDir root;
  FileStreamCombiner combiner;
  combiner.Initialize(root.path(), false, nullptr);
  combiner.AddBlock(OneSegmentBlock(0, "../x", 1, 1, "evil"));
  while (combiner.State() == FileTransferState::Running) std::this_thread::yield();
  combiner.AddBlock(OneSegmentBlock(1, "fine", 1, 1, "data"));
  EXPECT_EQ(combiner.LastReceivedBlockId(), 1);
  combiner.Finish();
  EXPECT_EQ(combiner.LastProcessedBlockId(), 0);
  EXPECT_EQ(CountFiles(root.path()), 0u);
}

// The owner and an expiry of idle transfers may both finish one combiner at the same moment:
// one of them joins the writer thread, the other waits for it, and neither joins it twice.
TEST(FileStreamCombiner, TwoThreadsFinishingAtOnceEndItOnce) {
  TempDir root;
  for (int round = 0; round < 50; ++round) {
    FileStreamCombiner combiner;
    combiner.Initialize(root.path(), false, nullptr);
    std::atomic<bool> go{false};
    std::thread other([&] {
      while (!go.load()) std::this_thread::yield();
      combiner.Finish(/*cancel=*/true);
    });
    go = true;
    combiner.Finish();
    other.join();
    EXPECT_NE(combiner.State(), FileTransferState::Running);
  }
}

// A link inside the root, to a folder outside it or inside it, is never followed: nothing is
// written through it, whether the file comes whole or in pieces.
TEST(FileStreamCombiner, NeverWritesThroughALinkedFolder) {
  struct Case {
    const char* link;    // under the root
    const char* target;  // of the link, relative to the link's folder
    const char* name;    // the segment's F
    int32_t pieces;
  };
  const Case cases[] = {
      {"link", "../out", "link/x", 1},
      {"link", "../out", "link/x", 2},
      {"link", "../out", "link/new/deeper/x", 1},
      {"a/b", "../../out", "a/b/x", 1},
      {"inside", "real", "inside/x", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" via ") + c.link + " -> " + c.target);
    TempDir outer;
    const fs::path root = outer / "root";
    fs::create_directories(outer / "out");
    fs::create_directories(root / "real");
    fs::create_directories((root / c.link).parent_path());
    fs::create_directory_symlink(c.target, root / c.link);
    FileStreamCombiner combiner;
    combiner.Initialize(root, true, nullptr);
    for (int32_t i = 1; i <= c.pieces; ++i) {
      combiner.AddBlock(OneSegmentBlock(i - 1, c.name, i, c.pieces, "evil"));
    }
    combiner.Finish();
    EXPECT_EQ(combiner.State(), FileTransferState::Failed);
    EXPECT_EQ(combiner.Result(), ResultCode::FileTransferError);
    EXPECT_NE(combiner.ErrorText().find("refused"), std::string::npos) << combiner.ErrorText();
    EXPECT_EQ(CountFiles(outer.path()), 0u);
    EXPECT_TRUE(fs::is_empty(outer / "out"));
    EXPECT_TRUE(fs::is_empty(root / "real"));
  }

  // A link standing as the file itself is replaced by the file; its target stays as it was.
  TempDir outer;
  WriteFile(outer / "victim", "untouched");
  fs::create_directories(outer / "root");
  fs::create_symlink("../victim", outer / "root/f");
  FileStreamCombiner combiner;
  combiner.Initialize(outer / "root", false, nullptr);
  combiner.AddBlock(OneSegmentBlock(0, "f", 1, 1, "new"));
  combiner.Finish();
  EXPECT_EQ(combiner.State(), FileTransferState::Finished) << combiner.ErrorText();
  EXPECT_FALSE(fs::is_symlink(outer / "root/f"));
  EXPECT_EQ(ReadFile(outer / "root/f"), "new");
  EXPECT_EQ(ReadFile(outer / "victim"), "untouched");
}

// Thousands of small files spread over hundreds of folders, each block naming them in another
// folder than the file before, with a few dozen descriptors to spare. While the writers are
// held (each waits once it completes a file), the combiner takes every block (a refused name in the
// last one ends the transfer, so that the test sees when it got there) without opening a folder for
// the files it queues; and with nothing held, every file is written.
TEST(FileStreamCombiner, ManySmallFilesInManyFoldersNeedFewDescriptors) {
  constexpr int kFiles = 3000;
  constexpr int kFolders = 600;
  constexpr int kFilesPerBlock = 1000;
  const auto make_blocks = [] {
    std::vector<FileStreamBlock> blocks;
    for (int first = 0; first < kFiles; first += kFilesPerBlock) {
      FileStreamBlock& block = blocks.emplace_back();
      block.BlockId = static_cast<int64_t>(blocks.size()) - 1;
      block.Data.emplace();
      for (int i = first; i < first + kFilesPerBlock; ++i) {
        const std::string text = "file " + std::to_string(i);
        auto& seg = block.Segments->emplace_back();
        seg.F = seg.FWR = "m" + std::to_string(i % kFolders / 100) + "/d" +
                          std::to_string(i % kFolders) + "/f" + std::to_string(i) + ".txt";
        seg.I = seg.C = 1;
        seg.DP = static_cast<int64_t>(block.Data->size());
        seg.DS = static_cast<int64_t>(text.size());
        block.Data->insert(block.Data->end(), text.begin(), text.end());
      }
      block.DataUsed = static_cast<int64_t>(block.Data->size());
    }
    return blocks;
  };
  constexpr int kRoom = 48;
  {
    TempDir root;
    std::vector<FileStreamBlock> blocks = make_blocks();
    blocks.push_back(OneSegmentBlock(static_cast<int64_t>(blocks.size()), "../last", 1, 1, "x"));
    FileStreamCombiner combiner;
    // A writer that completes a file waits until the transfer ended. The combiner's own thread
    // may complete a file too, and it must reach the refused block to end the transfer: so the
    // wait is bounded.
    combiner.SetOnFileCompleted([&](const std::string&) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (combiner.State() == FileTransferState::Running &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    testing::DescriptorRoom room(kRoom);
    ASSERT_TRUE(room.ok());
    combiner.Initialize(root.path(), true, nullptr, FileStreamCombiner::Flush::kDurable);
    for (FileStreamBlock& block : blocks) combiner.AddBlock(std::move(block));
    combiner.Finish();
    EXPECT_EQ(combiner.State(), FileTransferState::Failed);
    EXPECT_NE(combiner.ErrorText().find("'../last' is refused"), std::string::npos)
        << combiner.ErrorText();
  }
  TempDir root;
  FileStreamCombiner combiner;
  {
    testing::DescriptorRoom room(kRoom);
    ASSERT_TRUE(room.ok());
    combiner.Initialize(root.path(), true, nullptr, FileStreamCombiner::Flush::kDurable);
    for (FileStreamBlock& block : make_blocks()) combiner.AddBlock(std::move(block));
    combiner.Finish();
  }
  ASSERT_EQ(combiner.State(), FileTransferState::Finished) << combiner.ErrorText();
  EXPECT_EQ(combiner.FilesCompleted(), kFiles);
  EXPECT_EQ(CountFiles(root.path()), static_cast<size_t>(kFiles));
  EXPECT_EQ(ReadFile(root / "m4/d457/f2857.txt"), "file 2857");
}

// Files are written on several threads, yet the blocks are reported in order, a file sent twice
// ends with its later copy, and every buffer is handed back once written.
TEST(FileStreamCombiner, WritesInParallelButReportsInOrder) {
  TempDir root;
  FileStreamCombiner combiner;
  std::vector<int64_t> reported;  // only the combiner's reporting touches it until Finish
  std::atomic<int> released{0};
  combiner.SetOnBlockProcessed([&] { reported.push_back(combiner.LastProcessedBlockId()); });
  combiner.SetOnBufferReleased([&](Bytes buffer) { released += buffer.empty() ? 0 : 1; });
  combiner.Initialize(root.path(), true, nullptr);
  constexpr int kBlocks = 200;
  for (int i = 0; i < kBlocks; ++i) {
    const std::string text = "copy " + std::to_string(i);
    FileStreamBlock block = OneSegmentBlock(i, "same", 1, 1, text + "|" + text);
    auto& other = block.Segments->emplace_back((*block.Segments)[0]);
    other.F = other.FWR = "d" + std::to_string(i % 9) + "/f" + std::to_string(i);
    other.DP = static_cast<int64_t>(text.size()) + 1;
    other.DS = static_cast<int64_t>(text.size());
    (*block.Segments)[0].DS = static_cast<int64_t>(text.size());
    combiner.AddBlock(std::move(block));
  }
  combiner.Finish();
  ASSERT_EQ(combiner.State(), FileTransferState::Finished) << combiner.ErrorText();
  std::vector<int64_t> expected(kBlocks);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(released.load(), kBlocks);
  EXPECT_EQ(ReadFile(root / "same"), "copy " + std::to_string(kBlocks - 1));
  EXPECT_EQ(ReadFile(root / "d4/f157"), "copy 157");
  EXPECT_EQ(CountFiles(root.path()), kBlocks + 1u);
  EXPECT_EQ(combiner.FilesCompleted(), 2 * kBlocks);
  const auto md5 = combiner.MD5Results();
  EXPECT_EQ(md5.size(), kBlocks + 1u);
  EXPECT_TRUE(md5.at(Utils::GenerateUID("same")) == Utils::CalculateMD5(root / "same"));
}

TEST(FileStreamCombiner, AFailureWhileWritingKeepsTheOldFile) {
  struct Piece {
    const char* f;
    int32_t i, c;
    int64_t ds;  // -1: the size of the bytes
  };
  struct Case {
    std::string name;
    std::vector<Piece> blocks;  // one piece per block
  };
  const Case cases[] = {
      {"second of three pieces lies outside the data", {{"f", 1, 3, -1}, {"f", 2, 3, 1000}}},
      {"a piece out of order", {{"f", 1, 3, -1}, {"f", 3, 3, -1}}},
      {"a piece of a file that is not open", {{"f", 2, 3, -1}}},
      {"another file starts before the first is complete", {{"f", 1, 2, -1}, {"g", 1, 1, -1}}},
      {"the transfer ends inside the file", {{"f", 1, 2, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    WriteFile(root / "f", "old content");
    FileStreamCombiner combiner;
    combiner.Initialize(root.path(), true, nullptr);
    int64_t id = 0;
    for (const Piece& p : c.blocks) {
      FileStreamBlock block = OneSegmentBlock(id++, p.f, p.i, p.c, "new-piece");
      if (p.ds >= 0) (*block.Segments)[0].DS = p.ds;
      combiner.AddBlock(std::move(block));
    }
    combiner.Finish();
    EXPECT_EQ(combiner.State(), FileTransferState::Failed);
    EXPECT_EQ(combiner.Result(), ResultCode::FileTransferError);
    EXPECT_FALSE(combiner.ErrorText().empty());
    EXPECT_EQ(ReadFile(root / "f"), "old content");
    EXPECT_EQ(CountFiles(root.path()), 1u);  // no temporary or backup file behind
    EXPECT_TRUE(combiner.MD5Results().empty());
  }
}

TEST(FileStreamCombiner, AWholeFileThatCannotReplaceItsTargetLeavesTheTarget) {
  TempDir root;
  fs::create_directories(root / "f");  // a folder where the file should go
  WriteFile(root / "f/inner", "kept");
  FileStreamCombiner combiner;
  combiner.Initialize(root.path(), false, nullptr);
  combiner.AddBlock(OneSegmentBlock(0, "f", 1, 1, "data"));
  combiner.Finish();
  EXPECT_EQ(combiner.Result(), ResultCode::FileTransferError);
  EXPECT_EQ(ReadFile(root / "f/inner"), "kept");
  EXPECT_EQ(CountFiles(root.path()), 1u);
}

TEST(FileStreamCombiner, CancelLeavesTheOldFile) {
  // Flushing: the first piece is long enough that a flush of the temporary is under way.
  for (const bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "flushing while writing" : "not flushing");
    TempDir root;
    WriteFile(root / "f", "old content");
    FileStreamCombiner combiner;
    std::atomic<int> processed{0};
    combiner.SetOnBlockProcessed([&] { ++processed; });
    combiner.Initialize(
        root.path(), false, nullptr,
        flush ? FileStreamCombiner::Flush::kDurable : FileStreamCombiner::Flush::kNone);
    const std::string piece(flush ? FileStreamCombiner::FlushInterval + 1 : 5, 'n');
    combiner.AddBlock(OneSegmentBlock(0, "f", 1, 2, piece));
    while (processed.load() == 0) std::this_thread::yield();
    combiner.Finish(/*cancel=*/true);
    EXPECT_EQ(combiner.State(), FileTransferState::Failed);
    EXPECT_EQ(combiner.Result(), ResultCode::FileTransferCanceled);
    EXPECT_EQ(ReadFile(root / "f"), "old content");
    EXPECT_EQ(CountFiles(root.path()), 1u);
  }
}

}  // namespace
}  // namespace vscm
