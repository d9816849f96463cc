/*
 * Gives each stash record its serialized form: a contract pairs a type name with a block that ties
 * text names to member pointers. The blocks hold no command logic, and starting values come from
 * the member initializers and constructors of the records. Nothing derives the list from the
 * struct, so a new field needs its own line here.
 */
#include "helper/records/stash_records.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(ListStashesParams, "VorlenSCM.WorkspaceHelper+ListStashesParams",
                     "VorlenSCM") {
  c.Member("Scope", &ListStashesParams::Scope);
  c.Member("CreatedBy", &ListStashesParams::CreatedBy);
  c.Member("RepoMap", &ListStashesParams::RepoMap);
  c.Member("Tags", &ListStashesParams::Tags);
}

VSCM_DEFINE_CONTRACT(ListStashesResult, "VorlenSCM.WorkspaceHelper+ListStashesResult",
                     "VorlenSCM") {
  c.Member("Stashes", &ListStashesResult::Stashes);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(RetrieveStashParams, "VorlenSCM.WorkspaceHelper+RetrieveStashParams",
                     "VorlenSCM") {
  using R = RetrieveStashParams;
  c.Member("Id", &R::Id);
  // Starts as "all", as for listing; stashing, editing and deleting start as "local".
  c.Member("Scope", &R::Scope);
  c.Member("RevisionGuid", &R::RevisionGuid);
  c.Member("BoundChangeListAction", &R::BoundChangeListAction);
  c.Member("ConflictAction", &R::ConflictAction);
}

VSCM_DEFINE_CONTRACT(StashChangelistParams, "VorlenSCM.WorkspaceHelper+StashChangelistParams",
                     "VorlenSCM") {
  using R = StashChangelistParams;
  c.Member("CLID", &R::CLID);
  c.Member("Description", &R::Description);
  c.Member("Scope", &R::Scope);
  // A plain integer that cannot be null, so an Id nobody set reads as 0.
  c.Member("Id", &R::Id);
  c.Member("ReplaceExistingStash", &R::ReplaceExistingStash);
  c.Member("Owners", &R::Owners);
  c.Member("Viewers", &R::Viewers);
  c.Member("UpdateCLDescription", &R::UpdateCLDescription);
}

VSCM_DEFINE_CONTRACT(DeleteStashParams, "VorlenSCM.WorkspaceHelper+DeleteStashParams",
                     "VorlenSCM") {
  c.Member("Id", &DeleteStashParams::Id);
  c.Member("Scope", &DeleteStashParams::Scope);
}

VSCM_DEFINE_CONTRACT(EditStashParams, "VorlenSCM.WorkspaceHelper+EditStashParams", "VorlenSCM") {
  using R = EditStashParams;
  c.Member("Id", &R::Id);
  c.Member("Scope", &R::Scope);
  c.Member("Description", &R::Description);
  c.Member("ReplaceTag", &R::ReplaceTag);
  c.Member("TagValue", &R::TagValue);
  // Both lists start as null here but as empty lists in StashChangelistParams, so null and empty
  // must stay distinct.
  c.Member("Owners", &R::Owners);
  c.Member("Viewers", &R::Viewers);
}

}  // namespace vscm
