/*
 * Decides whether a client must ask for another batch of changelists, and maps the request and its
 * answer to JSON.
 */
#include "protocol/records/change_list_history_records.h"

namespace vscm {

bool RequestChangeListsResult::HasMore() const {
  // Rejecting zero and negative values first keeps the cast below meaningful: -1 would become the
  // largest uint64_t and exceed almost any id.
  if (!ChangeLists || ChangeLists->empty() || HigherCLID <= 0) return false;
  // Relies on ascending order, as only the last id is compared: 50 against 120 gives true, 120
  // against 120 false.
  return ChangeLists->back().Id < static_cast<uint64_t>(HigherCLID);
}

VSCM_DEFINE_CONTRACT(RequestChangeListsRequest, "VorlenSCM.RequestChangeListsRequest",
                     "VorlenSCM") {
  c.Member("StartCLID", &RequestChangeListsRequest::StartCLID, kConstructorParameter);
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(RequestChangeListsResult, "VorlenSCM.RequestChangeListsResult", "VorlenSCM") {
  c.Member("ChangeLists", &RequestChangeListsResult::ChangeLists);
  c.Member("HigherCLID", &RequestChangeListsResult::HigherCLID);
  c.Inherit<VorlenResult>();
}

}  // namespace vscm
