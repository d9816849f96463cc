/*
 * Packs files from temporary folders into blocks and checks how they are cut, numbered and ended,
 * and what remains after a failure or a cancel. InitializeAndGo starts the packing, which runs
 * alongside the test and fills a bounded queue that the test drains. State and Result are read
 * once the queue has given its last block, when the outcome is settled. One test also feeds the
 * blocks to a FileStreamCombiner to show that the files come back unchanged.
 */
#include "foundation/files/file_stream_splitter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tests/foundation/files/file_stream_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

using testing_util::TakeAllBlocks;
using testing_util::TempDir;
using testing_util::WritePatternFile;

constexpr int64_t MiB = 1024 * 1024;
// The worked example spells out pieces of 10 MiB, so its expected values hold only while this
// default stays 10 MiB.
constexpr int64_t B = FileStreamSplitter::kDefaultBlockSize;

// The expected values of one segment: i counts the pieces of a file from 1 to c, dp is the offset
// of the piece within its block's data and ds its length.
struct Piece {
  std::string f;
  int32_t i, c;
  int64_t dp, ds;
};

void ExpectPieces(const FileStreamBlock& block, const std::vector<Piece>& pieces) {
  // A failed ASSERT leaves this helper only, not the calling test; here it keeps the loop from
  // indexing past the shorter list.
  ASSERT_EQ(block.Segments->size(), pieces.size());
  for (size_t k = 0; k < pieces.size(); ++k) {
    const auto& s = (*block.Segments)[k];
    SCOPED_TRACE("block " + std::to_string(block.BlockId) + " segment " + std::to_string(k));
    EXPECT_EQ(s.F, pieces[k].f);
    EXPECT_EQ(s.I, pieces[k].i);
    EXPECT_EQ(s.C, pieces[k].c);
    EXPECT_EQ(s.DP, pieces[k].dp);
    EXPECT_EQ(s.DS, pieces[k].ds);
    // The splitter leaves FWR without a value and R at 0; the combiner in the worked example
    // accepts such segments.
    EXPECT_FALSE(s.FWR.has_value());
    EXPECT_EQ(s.R, 0);
  }
}

std::vector<FileStreamBlock> Split(const TempDir& dir, std::vector<std::string> files,
                                   FileStreamSplitter& splitter, int64_t block_size = B) {
  splitter.InitializeAndGo(dir.path(), std::move(files), block_size, 20, nullptr);
  return TakeAllBlocks(splitter);
}

// An owner's cancel can come before another thread starts the splitter: the start then packs
// nothing and leaves no running thread behind for the destructor.
TEST(FileStreamSplitter, ASplitterCancelledBeforeItStartsNeverPacks) {
  TempDir dir;
  WritePatternFile(dir / "A", 3 * MiB, 1);
  auto splitter = std::make_unique<FileStreamSplitter>();
  splitter->CancelAndWaitForCompletion();
  splitter->InitializeAndGo(dir.path(), {"A"}, B, 20, nullptr);
  FileStreamBlock block;
  int queued_blocks = 0;
  int64_t queued_bytes = 0;
  int64_t waited_ms = 0;
  // False means that no further block will come, so a consumer loop ends here instead of waiting
  // for a packer that never ran.
  EXPECT_FALSE(splitter->FetchNextAvailableBlock(block, queued_blocks, queued_bytes, waited_ms));
  EXPECT_EQ(splitter->Result(), ResultCode::FileTransferCanceled);
  splitter.reset();
}

TEST(FileStreamSplitter, PacksTheWorkedExample) {
  TempDir dir;
  WritePatternFile(dir / "A", 25 * MiB, 1);
  WritePatternFile(dir / "B", 3 * MiB, 2);
  WritePatternFile(dir / "C", 0, 3);
  FileStreamSplitter splitter;
  auto blocks = Split(dir, {"A", "B", "C"}, splitter);
  ASSERT_EQ(blocks.size(), 3u);
  for (int64_t id = 0; id < 3; ++id) {
    EXPECT_EQ(blocks[id].BlockId, id);
    // The buffer keeps its full size even in the last block, where only 8 MiB are filled, so a
    // reader must go by DataUsed and not by the size of Data.
    EXPECT_EQ(blocks[id].Data->size(), static_cast<size_t>(B));  // full-size buffers
    EXPECT_EQ(blocks[id].LastBlock, id == 2);
  }
  ExpectPieces(blocks[0], {{"A", 1, 3, 0, 10 * MiB}});
  ExpectPieces(blocks[1], {{"A", 2, 3, 0, 10 * MiB}});
  // A's 25 MiB make pieces of 10, 10 and 5 MiB, hence C is 3. B follows at offset 5 MiB in the
  // space left, and the empty C still gets a segment at 5 + 3 = 8 MiB, without which it would not
  // be recreated.
  ExpectPieces(blocks[2],
               {{"A", 3, 3, 0, 5 * MiB}, {"B", 1, 1, 5 * MiB, 3 * MiB}, {"C", 1, 1, 8 * MiB, 0}});
  EXPECT_EQ(blocks[2].DataUsed, 8 * MiB);
  EXPECT_EQ(splitter.State(), FileTransferState::Finished);

  // Combining the three blocks recreates A, B and an empty C.
  TempDir out;
  FileStreamCombiner combiner;
  combiner.Initialize(out.path(), false, nullptr);
  // The blocks go in by ascending BlockId, because the combiner fails on a piece that arrives out
  // of order.
  for (auto& b : blocks) combiner.AddBlock(std::move(b));
  combiner.Finish();
  EXPECT_EQ(combiner.State(), FileTransferState::Finished);
  EXPECT_EQ(combiner.FilesCompleted(), 3);
  for (const char* f : {"A", "B", "C"}) EXPECT_TRUE(testing_util::SameContent(dir / f, out / f));
}

TEST(FileStreamSplitter, CutsAtTheBlockSize) {
  struct Case {
    int64_t size;
    std::vector<int64_t> pieces;  // DS of the piece in each block
  };
  const Case cases[] = {
      {0, {0}},  // the only file, empty: one block, DataUsed 0
      {1, {1}},
      {B, {B}},         // exactly one block
      {B + 1, {B, 1}},  // the second block holds one byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    WritePatternFile(dir / "f", c.size, 7);
    FileStreamSplitter splitter;
    auto blocks = Split(dir, {"f"}, splitter);
    ASSERT_EQ(blocks.size(), c.pieces.size());
    for (size_t k = 0; k < blocks.size(); ++k) {
      const auto n = static_cast<int32_t>(c.pieces.size());
      // The file is alone, so each piece starts its block at offset 0. For B + 1 bytes the pieces
      // are 1 of 2 with B bytes and 2 of 2 with 1 byte.
      ExpectPieces(blocks[k], {{"f", static_cast<int32_t>(k + 1), n, 0, c.pieces[k]}});
      EXPECT_EQ(blocks[k].DataUsed, c.pieces[k]);
      EXPECT_EQ(blocks[k].LastBlock, k + 1 == blocks.size());
    }
  }
}

TEST(FileStreamSplitter, AnEmptyListYieldsNoBlock) {
  TempDir dir;
  FileStreamSplitter splitter;
  // Unlike a single empty file, an empty list gives no block at all, so no block carries LastBlock
  // and the end shows only in the fetch returning false.
  EXPECT_TRUE(Split(dir, {}, splitter).empty());
  EXPECT_EQ(splitter.State(), FileTransferState::Finished);
  EXPECT_EQ(splitter.Result(), ResultCode::Ok);
}

TEST(FileStreamSplitter, FailsOnFilesItCannotOpen) {
  TempDir outer;
  WritePatternFile(outer / "root/ok", 10, 1);
  WritePatternFile(outer / "outside", 10, 1);
  // Opening a FIFO for reading normally blocks until a writer appears, so a splitter that opened
  // it like a regular file would hang this test.
  ASSERT_EQ(::mkfifo((outer / "root/fifo").c_str(), 0600), 0);
  // The file behind "../outside" exists, so its refusal comes from the path leaving the root and
  // not from a missing file.
  for (std::string bad : {"missing", "../outside", "/etc/hostname", "a/./b", "fifo"}) {
    SCOPED_TRACE(bad);
    FileStreamSplitter splitter;
    // The good file comes first, which shows that its bytes are withheld too when a later name
    // fails.
    splitter.InitializeAndGo(outer / "root", {"ok", bad}, B, 20, nullptr);
    EXPECT_TRUE(TakeAllBlocks(splitter).empty());  // a failed splitter hands out nothing
    EXPECT_EQ(splitter.State(), FileTransferState::Failed);
    EXPECT_EQ(splitter.Result(), ResultCode::FileTransferFailedToOpenFile);
  }
}

constexpr int64_t kSmallBlock = 4096;

// Starts packing one file "f" of `blocks` small blocks.
void StartSmall(const TempDir& dir, FileStreamSplitter& splitter, int64_t blocks, int max_queued) {
  WritePatternFile(dir / "f", blocks * kSmallBlock, 1);
  splitter.InitializeAndGo(dir.path(), {"f"}, kSmallBlock, max_queued, nullptr);
}

TEST(FileStreamSplitter, FailsOnAFileThatShrinksWhileItIsPacked) {
  TempDir dir;
  FileStreamSplitter splitter;
  // One queued block at most: the producer stops after the first piece until it is taken.
  StartSmall(dir, splitter, 3, 1);
  // Gives the producer time to pack the first piece and stop at the full queue. The file then
  // shrinks from 12288 to 4096 bytes, so the second piece finds no data.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::filesystem::resize_file(dir / "f", kSmallBlock);
  auto blocks = TakeAllBlocks(splitter);
  // The queued block may be taken before the failure or dropped because of it, so both 0 and 1
  // blocks are right.
  EXPECT_LE(blocks.size(), 1u);
  EXPECT_EQ(splitter.State(), FileTransferState::Failed);
  EXPECT_EQ(splitter.Result(), ResultCode::FileTransferFailedToReadFile);
}

TEST(FileStreamSplitter, CancelEmptiesTheQueue) {
  TempDir dir;
  FileStreamSplitter splitter;
  // With room for 3 of the 50 blocks, packing cannot be complete when the cancel comes after a
  // single fetch.
  StartSmall(dir, splitter, 50, 3);
  FileStreamBlock block;
  int queued_blocks = 0;
  int64_t queued_bytes = 0, waited_ms = 0;
  ASSERT_TRUE(splitter.FetchNextAvailableBlock(block, queued_blocks, queued_bytes, waited_ms));
  EXPECT_EQ(block.BlockId, 0);
  splitter.CancelAndWaitForCompletion();
  splitter.CancelAndWaitForCompletion();  // only the first call acts
  EXPECT_FALSE(splitter.FetchNextAvailableBlock(block, queued_blocks, queued_bytes, waited_ms));
  EXPECT_EQ(splitter.State(), FileTransferState::Failed);
  EXPECT_EQ(splitter.Result(), ResultCode::FileTransferCanceled);
}

TEST(FileStreamSplitter, ReusesReturnedBuffersAsTheyAre) {
  TempDir dir;
  WritePatternFile(dir / "f", 10, 1);
  FileStreamSplitter splitter;
  splitter.ReturnBuffer(Bytes(B + 1, 0xEE));  // another size: dropped
  // The fill value marks the buffer, so that the test can recognise it after packing.
  splitter.ReturnBuffer(Bytes(B, 0xEE));
  splitter.InitializeAndGo(dir.path(), {"f"}, B, 20, nullptr);
  auto blocks = TakeAllBlocks(splitter);
  ASSERT_EQ(blocks.size(), 1u);
  const Bytes& data = *blocks[0].Data;
  ASSERT_EQ(data.size(), static_cast<size_t>(B));
  EXPECT_EQ(blocks[0].DataUsed, 10);
  // The file's bytes, then what the buffer held: it was neither fresh nor filled again.
  EXPECT_NE(data[9], 0xEE);
  // Index 10 is the first byte past the file's ten. Old content stays there, so bytes beyond
  // DataUsed must not be read as file data.
  EXPECT_EQ(data[10], 0xEE);
  EXPECT_EQ(data.back(), 0xEE);
}

TEST(FileStreamSplitter, RefusesABlockSizeOutOfRange) {
  TempDir dir;
  WritePatternFile(dir / "f", 10, 1);
  // One size just below the range and one just above it; the refusal shows as a Failed state with
  // no blocks, not as an exception.
  for (int64_t size : {int64_t{0}, FileStreamSplitter::kMaxBlockSize + 1}) {
    FileStreamSplitter splitter;
    EXPECT_TRUE(Split(dir, {"f"}, splitter, size).empty());
    EXPECT_EQ(splitter.State(), FileTransferState::Failed);
  }
}

}  // namespace
}  // namespace vscm
