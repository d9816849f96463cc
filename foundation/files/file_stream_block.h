// FileStreamBlock: one block of a file transfer. Files are packed back to back into a buffer of
// the block size; the segments say which byte range belongs to which piece of which file. On the
// wire the segments travel in the transfer messages and the bytes as one raw-data frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record_contract.h"

namespace vscm {

// The life of a splitter or combiner: running, then failed (or cancelled) or finished.
enum class FileTransferState : int32_t { Running = 0, Failed = 1, Finished = 2 };

struct FileStreamBlock : Record {
  // One piece of one file inside one block.
  struct Segment {
    // Path relative to the root of the side handling the block (read or written there).
    std::optional<std::string> F;
    // The name under which the transfer's peer knows the file; MD5 results are keyed by its UID.
    std::optional<std::string> FWR;
    int64_t R = 0;   // revision, where the transfer needs it
    int32_t I = 0;   // number of this piece, from 1
    int32_t C = 0;   // number of pieces of the file
    int64_t DP = 0;  // offset of the piece inside the block's Data
    int64_t DS = 0;  // size of the piece; 0 for an empty file

    // F and FWR are both valid strings of 1 to 4,096 characters.
    bool Validate() const;
    VSCM_NESTED_RECORD(Segment);
  };

  // The buffer, allocated at the full block size by the splitter; null in a new block.
  std::optional<Bytes> Data;
  int64_t DataUsed = 0;  // bytes at the start of Data that are filled
  bool LastBlock = false;
  int64_t BlockId = 0;  // position in the transfer, from 0
  std::optional<std::vector<Segment>> Segments = std::vector<Segment>();

  VSCM_RECORD(FileStreamBlock);
};

}  // namespace vscm
