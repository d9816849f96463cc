// The records with which workspaces store stashes on the central server, learn which stashes
// exist and may be seen, fetch their texts and files, and with which the file server reports a
// stash push complete. The stash time stamp is UTC ticks compared only for equality.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/model/stash_change_list.h"
#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

class QueryStashChangedRequest : public StashRequest {
 public:
  QueryStashChangedRequest() = default;
  explicit QueryStashChangedRequest(uint64_t timestamp) : TimeStamp(timestamp) {}

  uint64_t TimeStamp = 0;  // the stash time stamp the sender last applied

  VSCM_REQUEST(QueryStashChangedRequest);
};

class QueryStashChangedResult : public VorlenResult {
 public:
  QueryStashChangedResult() = default;
  explicit QueryStashChangedResult(ResultCode code) : VorlenResult(code) {}
  QueryStashChangedResult(ResultCode code, uint64_t timeStamp)
      : VorlenResult(code), TimeStamp(timeStamp) {}

  uint64_t TimeStamp = 0;
  // Absent when nothing changed; otherwise every stash the user may see.
  std::optional<std::vector<std::string>> StashGUIDs;

  VSCM_RECORD(QueryStashChangedResult);
};

class QueryStashRequest : public StashRequest {
 public:
  QueryStashRequest() = default;
  explicit QueryStashRequest(std::optional<std::vector<std::string>> stashGUIDs)
      : StashGUIDs(std::move(stashGUIDs)) {}
  // At least one GUID, each a valid text of 1 to 64 characters.
  bool Validate() override;

  std::optional<std::vector<std::string>> StashGUIDs;

  VSCM_REQUEST(QueryStashRequest);
};

class QueryStashResult : public VorlenResult {
 public:
  QueryStashResult() = default;
  explicit QueryStashResult(ResultCode code) : VorlenResult(code) {}

  // The stored (indented) text of each requested stash the server holds and the user may see.
  std::optional<std::vector<std::string>> StashesAsJson = std::vector<std::string>();

  VSCM_RECORD(QueryStashResult);
};

class QuerySubmitStashProgressRequest : public StashRequest {
 public:
  QuerySubmitStashProgressRequest() = default;
  explicit QuerySubmitStashProgressRequest(uint64_t contractId) : ContractId(contractId) {}

  uint64_t ContractId = 0;

  VSCM_REQUEST(QuerySubmitStashProgressRequest);
};

// A pull contract over files of one revision of a stash.
class RequestPullStashFilesRequest : public StashRequest {
 public:
  RequestPullStashFilesRequest() = default;
  RequestPullStashFilesRequest(std::optional<std::string> stashId,
                               std::optional<std::string> stashRevisionId,
                               std::optional<std::vector<uint64_t>> wuids)
      : StashId(std::move(stashId)),
        StashRevisionId(std::move(stashRevisionId)),
        WUIDs(std::move(wuids)) {}
  // Valid texts of 1 to 64 characters for both ids, and a list of files.
  bool Validate() override;

  std::optional<std::string> StashId;          // the stash's current GUID
  std::optional<std::string> StashRevisionId;  // the revision's GUID
  std::optional<std::vector<uint64_t>> WUIDs;  // workspace-file UIDs of that revision

  VSCM_REQUEST(RequestPullStashFilesRequest);
};

// The workspace engine's answer to its own stash request; never sent to the server.
class StashChangeListResult : public VorlenResult {
 public:
  StashChangeListResult() = default;
  explicit StashChangeListResult(ResultCode code) : VorlenResult(code) {}
  StashChangeListResult(ResultCode code, std::optional<StashChangeList> stash)
      : VorlenResult(code), NewStashChangeList(std::move(stash)) {}

  std::optional<StashChangeList> NewStashChangeList;

  VSCM_RECORD(StashChangeListResult);
};

// The file server's report that a stash or stash-attachment push has ended.
class StashFileTransferContractCompletionRequest : public StashRequest {
 public:
  StashFileTransferContractCompletionRequest() = default;
  StashFileTransferContractCompletionRequest(uint64_t contractId,
                                             std::optional<std::string> stashId,
                                             ::vscm::ResultCode resultCode,
                                             std::optional<MD5sByUID> md5s)
      : ContractId(contractId),
        StashId(std::move(stashId)),
        ResultCode(resultCode),
        MD5s(std::move(md5s)) {}
  // The contract's stash GUID, and a map of digests (empty when nothing was transferred).
  bool Validate() override;

  uint64_t ContractId = 0;
  std::optional<std::string> StashId;  // only logged
  ::vscm::ResultCode ResultCode = ::vscm::ResultCode::Ok;
  std::optional<MD5sByUID> MD5s;

  VSCM_REQUEST(StashFileTransferContractCompletionRequest);
};

class SubmitStashRequest : public StashRequest {
 public:
  SubmitStashRequest() = default;
  SubmitStashRequest(std::optional<StashChangeList> stash, bool replaceExistingStash)
      : Stash(std::move(stash)), ReplaceExistingStash(replaceExistingStash) {}
  // A stash that is valid as a stash record.
  bool Validate() override;

  std::optional<StashChangeList> Stash;
  // True drops a stash held under the same GUID; false keeps it as an earlier revision.
  bool ReplaceExistingStash = false;

  VSCM_REQUEST(SubmitStashRequest);
};

}  // namespace vscm
