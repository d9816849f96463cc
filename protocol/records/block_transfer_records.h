// The block messages of the file data plane. A pusher opens a push with InitiatePushRequest and
// then sends, per block, one raw-data frame followed by a PushFileTransferBlockRequest that
// describes it; the file server answers each with a PushFileTransferBlockResponse that moves the
// bound of the blocks it can take. A puller asks for each block with a
// PullFileTransferBlockRequest and gets a PullFileTransferBlockResult, followed by the block's
// raw-data frame when the code is Ok. Block bytes never travel inside JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/files/file_stream_block.h"
#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

using FileStreamSegments = std::vector<FileStreamBlock::Segment>;

class InitiatePushRequest : public FileServerRequest {
 public:
  InitiatePushRequest() = default;
  explicit InitiatePushRequest(uint64_t contractId) : ContractId(contractId) {}

  uint64_t ContractId = 0;

  VSCM_REQUEST(InitiatePushRequest);
};

class InitiatePushResult : public VorlenResult {
 public:
  // The block size a file server always asks for (10 MiB).
  static constexpr int64_t kDefaultBlockSize = 10485760;
  // How many blocks ahead of the last one written a pusher may be.
  static constexpr int64_t kBlocksInFlight = 15;

  InitiatePushResult() = default;
  explicit InitiatePushResult(ResultCode code) : VorlenResult(code) {}
  InitiatePushResult(ResultCode code, int64_t desiredBlockSize, int64_t canReceiveUpToBlockId)
      : VorlenResult(code),
        DesiredBlockSize(desiredBlockSize),
        CanReceivedUpToBlockId(canReceiveUpToBlockId) {}

  int64_t DesiredBlockSize = kDefaultBlockSize;
  // The pusher may send the blocks whose id is below this bound.
  int64_t CanReceivedUpToBlockId = 0;

  VSCM_RECORD(InitiatePushResult);
};

// Describes the block whose bytes the raw-data frame before it carried.
class PushFileTransferBlockRequest : public FileServerRequest {
 public:
  PushFileTransferBlockRequest() = default;
  PushFileTransferBlockRequest(uint64_t contractId, int64_t blockId,
                               std::optional<FileStreamSegments> segments, bool contractCompletion,
                               bool cancelled)
      : ContractId(contractId),
        BlockId(blockId),
        Segments(std::move(segments)),
        ContractCompletion(contractCompletion),
        Cancelled(cancelled) {}
  // A block message without its pieces is refused (a cancellation needs none); every piece
  // must pass the segment check.
  bool Validate() override;

  uint64_t ContractId = 0;
  int64_t BlockId = 0;
  std::optional<FileStreamSegments> Segments = FileStreamSegments();
  bool ContractCompletion = false;  // the block that completes the contract
  bool Cancelled = false;           // no raw-data frame came before it

  VSCM_REQUEST(PushFileTransferBlockRequest);
};

// The file server's answer to each block message, and its unasked note after each block it
// wrote to disk.
class PushFileTransferBlockResponse : public VorlenResult {
 public:
  PushFileTransferBlockResponse() = default;
  explicit PushFileTransferBlockResponse(ResultCode code) : VorlenResult(code) {}

  int64_t BufferSpace = 0;  // never set
  // With FileTransferContinue: the id of the last block written plus 15.
  int64_t CanReceivedUpToBlockId = 0;

  VSCM_RECORD(PushFileTransferBlockResponse);
};

class PullFileTransferBlockRequest : public FileServerRequest {
 public:
  PullFileTransferBlockRequest() = default;
  PullFileTransferBlockRequest(uint64_t sessionId, bool terminate)
      : SessionId(sessionId), Terminate(terminate) {}

  uint64_t SessionId = 0;  // the pull contract's id
  bool Terminate = false;  // ends the session

  VSCM_REQUEST(PullFileTransferBlockRequest);
};

class PullFileTransferBlockResult : public VorlenResult {
 public:
  PullFileTransferBlockResult() = default;
  explicit PullFileTransferBlockResult(ResultCode code) : VorlenResult(code) {}
  PullFileTransferBlockResult(ResultCode code, int64_t blockId,
                              std::optional<FileStreamSegments> segments, bool endSession)
      : VorlenResult(code),
        BlockId(blockId),
        Segments(std::move(segments)),
        EndSession(endSession) {}

  int64_t BlockId = 0;
  std::optional<FileStreamSegments> Segments = FileStreamSegments();
  // With FileTransferWaitForFS: how far, from 0 to 1, the file server's replication is.
  float WaitForFSProgress = 0;
  bool EndSession = false;  // the last block of the session

  VSCM_RECORD(PullFileTransferBlockResult);
};

// A file server's in-memory bundle of one pull reply: `a` goes as a command, and, when `b` is
// set, its first `c` bytes as a raw-data frame. Never sent as one record.
class PullFileBlockResponse : public Record {
 public:
  std::optional<PullFileTransferBlockResult> a;
  std::optional<Bytes> b;
  int64_t c = 0;

  VSCM_RECORD(PullFileBlockResponse);
};

}  // namespace vscm
