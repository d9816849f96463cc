// Helpers for the block-transfer tests and benchmarks: files with a cheap, position-dependent
// pattern, and a pump that moves every block of a splitter into a combiner the way a transfer
// does. Free of GoogleTest so the benchmarks can use it too.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/files/file_stream_combiner.h"
#include "foundation/files/file_stream_splitter.h"

namespace vscm::testing_util {

// Every 8-byte word holds its own index mixed with the seed, so a misplaced piece shows.
inline void WritePatternFile(const std::filesystem::path& path, int64_t size, uint64_t seed) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> chunk(1 << 17);  // 1 MiB
  const int64_t chunk_bytes = static_cast<int64_t>(chunk.size() * sizeof(uint64_t));
  uint64_t word = 0;
  for (int64_t done = 0; done < size; done += chunk_bytes) {
    for (auto& w : chunk) w = (seed << 40) ^ word++ ^ 0x9E3779B97F4A7C15ull;
    out.write(reinterpret_cast<const char*>(chunk.data()), std::min(chunk_bytes, size - done));
  }
}

inline bool SameContent(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0) return false;
    if (fa.gcount() == 0) return true;
  }
}

inline std::vector<FileStreamBlock> TakeAllBlocks(FileStreamSplitter& splitter) {
  std::vector<FileStreamBlock> blocks;
  FileStreamBlock block;
  int queued_blocks = 0;
  int64_t queued_bytes = 0, waited_ms = 0;
  while (splitter.FetchNextAvailableBlock(block, queued_blocks, queued_bytes, waited_ms)) {
    blocks.push_back(std::move(block));
  }
  return blocks;
}

struct PumpOutcome {
  FileTransferState state;
  ResultCode result;
};

// Splits `files` under `from` into `combiner` (which the caller started and finishes); FWR is
// the name as sent. Written buffers go back to the splitter, as a sender reuses them once sent.
// Gives the splitter's outcome.
inline PumpOutcome Pump(const std::filesystem::path& from, const std::vector<std::string>& files,
                        FileStreamCombiner& combiner, int64_t block_size, int max_queued_blocks) {
  FileStreamSplitter splitter;
  combiner.SetOnBufferReleased([&](Bytes buffer) { splitter.ReturnBuffer(std::move(buffer)); });
  splitter.InitializeAndGo(from, files, block_size, max_queued_blocks, nullptr);
  FileStreamBlock block;
  int queued_blocks = 0;
  int64_t queued_bytes = 0, waited_ms = 0;
  while (splitter.FetchNextAvailableBlock(block, queued_blocks, queued_bytes, waited_ms)) {
    for (auto& seg : *block.Segments) seg.FWR = seg.F;
    combiner.AddBlock(std::move(block));
  }
  combiner.SetOnBufferReleased(nullptr);
  return {splitter.State(), splitter.Result()};
}

}  // namespace vscm::testing_util
