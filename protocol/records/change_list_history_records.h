// The submitted changelists of one branch that follow a changelist the sender holds: at most 50
// per answer, ascending by id, with the branch's highest id. Longer histories take successive
// requests, each starting at the last id of the previous answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/model/change_list.h"
#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

class RequestChangeListsRequest : public RepositoryBranchRequest {
 public:
  // The most changelists one answer holds.
  static constexpr size_t kMaxChangeListsPerAnswer = 50;

  RequestChangeListsRequest() = default;
  RequestChangeListsRequest(std::optional<std::string> repositoryName,
                            std::optional<std::string> branchName, uint64_t startCLID)
      : RepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
        StartCLID(startCLID) {}

  uint64_t StartCLID = 0;  // the last changelist the sender holds; 0 asks from the first

  VSCM_REQUEST(RequestChangeListsRequest);
};

class RequestChangeListsResult : public VorlenResult {
 public:
  RequestChangeListsResult() = default;
  explicit RequestChangeListsResult(ResultCode code) : VorlenResult(code) {}
  RequestChangeListsResult(ResultCode code, std::optional<std::vector<ChangeList>> changeLists,
                           int32_t highestCLID)
      : VorlenResult(code), ChangeLists(std::move(changeLists)), HigherCLID(highestCLID) {}

  // Ascending by id; an empty selection is an empty list, a failure none.
  std::optional<std::vector<ChangeList>> ChangeLists;
  int32_t HigherCLID = 0;  // the branch's highest changelist id

  // More changelists follow: the answer holds some and its last id is below HigherCLID.
  bool HasMore() const;

  VSCM_RECORD(RequestChangeListsResult);
};

}  // namespace vscm
