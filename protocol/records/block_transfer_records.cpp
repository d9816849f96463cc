/*
 * Checks the pieces listed in a pushed block message and lays out the JSON rows of the push and
 * pull messages. Only the push block request has a check of its own here, since it carries a list
 * of pieces. The results put their own rows before those inherited from VorlenResult.
 */
#include "protocol/records/block_transfer_records.h"

#include <algorithm>

namespace vscm {

// A file server acts on every piece's names, so each must pass the segment check; a
// cancellation may come without pieces, but any it carries are checked all the same.
bool PushFileTransferBlockRequest::Validate() {
  // Only a null list counts as missing here, and then Cancelled decides. An empty list goes on to
  // all_of, which is true for no elements.
  if (!Segments) return Cancelled;
  return std::all_of(Segments->begin(), Segments->end(),
                     [](const FileStreamBlock::Segment& s) { return s.Validate(); });
}

VSCM_DEFINE_CONTRACT(InitiatePushRequest, "VorlenSCM.InitiatePushRequest", "VorlenSCM") {
  c.Member("ContractId", &InitiatePushRequest::ContractId);
}

VSCM_DEFINE_CONTRACT(InitiatePushResult, "VorlenSCM.InitiatePushResult", "VorlenSCM") {
  c.Member("DesiredBlockSize", &InitiatePushResult::DesiredBlockSize);
  // The row name is what appears in the JSON, so both ends must keep this exact spelling.
  c.Member("CanReceivedUpToBlockId", &InitiatePushResult::CanReceivedUpToBlockId);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(PushFileTransferBlockRequest, "VorlenSCM.PushFileTransferBlockRequest",
                     "VorlenSCM") {
  using R = PushFileTransferBlockRequest;
  c.Member("ContractId", &R::ContractId);
  c.Member("BlockId", &R::BlockId);
  c.Member("Segments", &R::Segments);
  c.Member("ContractCompletion", &R::ContractCompletion);
  c.Member("Cancelled", &R::Cancelled);
}

// Read through its constructor (code): the other members are assigned afterwards.
VSCM_DEFINE_CONTRACT(PushFileTransferBlockResponse, "VorlenSCM.PushFileTransferBlockResponse",
                     "VorlenSCM") {
  c.Member("BufferSpace", &PushFileTransferBlockResponse::BufferSpace);
  // The bound is exclusive: if block 4 was the last written, it is 4 + 15 = 19, and the pusher may
  // send blocks up to 18.
  c.Member("CanReceivedUpToBlockId", &PushFileTransferBlockResponse::CanReceivedUpToBlockId);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(PullFileTransferBlockRequest, "VorlenSCM.PullFileTransferBlockRequest",
                     "VorlenSCM") {
  c.Member("SessionId", &PullFileTransferBlockRequest::SessionId, kConstructorParameter);
  c.Member("Terminate", &PullFileTransferBlockRequest::Terminate, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(PullFileTransferBlockResult, "VorlenSCM.PullFileTransferBlockResult",
                     "VorlenSCM") {
  using R = PullFileTransferBlockResult;
  c.Member("BlockId", &R::BlockId);
  c.Member("Segments", &R::Segments);
  // No constructor takes this value, so it stays 0 unless assigned after construction.
  c.Member("WaitForFSProgress", &R::WaitForFSProgress);
  c.Member("EndSession", &R::EndSession);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(PullFileBlockResponse, "VorlenSCM.PullFileBlockResponse", "VorlenSCM") {
  c.Member("a", &PullFileBlockResponse::a);
  c.Member("b", &PullFileBlockResponse::b);
  c.Member("c", &PullFileBlockResponse::c);
}

}  // namespace vscm
