/*
 * Checks the fields of stash requests and binds the members of the stash records to the names they
 * have in their contracts. The Validate methods look at the request alone; whether a stash exists,
 * or may be seen by the sender, is not decided here. The contracts of the results also inherit
 * that of VorlenResult, while those of the requests list their own members only.
 */
#include "protocol/records/stash_records.h"

#include "protocol/records/internal/request_checks.h"

namespace vscm {
namespace {

// Only the length bounds are passed on, not a demand for GUID form: a GUID of 36 characters fits
// well within them.
bool IsValidStashText(const std::optional<std::string>& text) {
  return Validation::IsValidString(text, 1, 64);
}

}  // namespace

bool QueryStashRequest::Validate() {
  // The helper takes an optional, so each GUID is copied into a temporary one for the length of
  // the call.
  return request_checks::IsPresentAndNotEmpty(StashGUIDs) &&
         request_checks::EachIfPresent(
             StashGUIDs, [](const std::string& guid) { return IsValidStashText(guid); });
}

bool RequestPullStashFilesRequest::Validate() {
  // WUIDs must be present but may be empty, so a request that names no files passes.
  return IsValidStashText(StashId) && IsValidStashText(StashRevisionId) && WUIDs.has_value();
}

bool StashFileTransferContractCompletionRequest::Validate() {
  return request_checks::IsValidStashGuid(StashId);
}

// The presence test has to come first, since reading through an empty optional is undefined.
bool SubmitStashRequest::Validate() { return Stash.has_value() && Stash->IsValid(); }

VSCM_DEFINE_CONTRACT(QueryStashChangedRequest, "VorlenSCM.QueryStashChangedRequest", "VorlenSCM") {
  c.Member("TimeStamp", &QueryStashChangedRequest::TimeStamp, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(QueryStashChangedResult, "VorlenSCM.QueryStashChangedResult", "VorlenSCM") {
  c.Member("TimeStamp", &QueryStashChangedResult::TimeStamp);
  c.Member("StashGUIDs", &QueryStashChangedResult::StashGUIDs);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(QueryStashRequest, "VorlenSCM.QueryStashRequest", "VorlenSCM") {
  c.Member("StashGUIDs", &QueryStashRequest::StashGUIDs, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(QueryStashResult, "VorlenSCM.QueryStashResult", "VorlenSCM") {
  c.Member("StashesAsJson", &QueryStashResult::StashesAsJson);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(QuerySubmitStashProgressRequest, "VorlenSCM.QuerySubmitStashProgressRequest",
                     "VorlenSCM") {
  c.Member("ContractId", &QuerySubmitStashProgressRequest::ContractId, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(RequestPullStashFilesRequest, "VorlenSCM.RequestPullStashFilesRequest",
                     "VorlenSCM") {
  using R = RequestPullStashFilesRequest;
  c.Member("StashId", &R::StashId, kConstructorParameter);
  c.Member("StashRevisionId", &R::StashRevisionId, kConstructorParameter);
  c.Member("WUIDs", &R::WUIDs, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(StashChangeListResult, "VorlenSCM.StashChangeListResult", "VorlenSCM") {
  c.Member("NewStashChangeList", &StashChangeListResult::NewStashChangeList);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(StashFileTransferContractCompletionRequest,
                     "VorlenSCM.StashFileTransferContractCompletionRequest", "VorlenSCM") {
  using R = StashFileTransferContractCompletionRequest;
  c.Member("ContractId", &R::ContractId, kConstructorParameter);
  c.Member("StashId", &R::StashId, kConstructorParameter);
  // This is the data member. Inside the class it hides the enum of the same name, which is why the
  // header writes the type as ::vscm::ResultCode.
  c.Member("ResultCode", &R::ResultCode, kConstructorParameter);
  c.Member("MD5s", &R::MD5s, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(SubmitStashRequest, "VorlenSCM.SubmitStashRequest", "VorlenSCM") {
  c.Member("Stash", &SubmitStashRequest::Stash);
  c.Member("ReplaceExistingStash", &SubmitStashRequest::ReplaceExistingStash);
}

}  // namespace vscm
