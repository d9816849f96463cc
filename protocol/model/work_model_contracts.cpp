/*
 * Enters the work-model types in two registries, in two passes. The first pass fills the shared
 * contract set with single records, their nested types and, as entries of their own, the lists and
 * dictionaries that hold them. The second puts a smaller choice of the same records in the type
 * registry. RegisterProtocolContracts runs this after the data-model registration, and both write
 * to the same default set.
 */
#include "protocol/model/work_model_contracts.h"

#include "foundation/json/aot_type_registry.h"
#include "foundation/json/contract_set.h"
#include "protocol/model/change_list.h"
#include "protocol/model/file_operation.h"
#include "protocol/model/ignore_rules.h"
#include "protocol/model/merge_resolution.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/model/tool.h"
#include "protocol/model/workspace_cl.h"
#include "protocol/model/workspace_desc.h"

namespace vscm {

// Changelists, pending operations, stashes, workspace changelists and descriptions, ignore
// rules, tools and merge-resolution sessions, with the collections that hold them or make up
// whole stored files.
void RegisterWorkModelContracts() {
  // Held by reference, so that the entries land in the shared default set and not in a local copy.
  ContractSet& aot = AotJsonContext::Default();
  aot.Add<ChangeList>();
  // ChangeList and StashChangeList both nest a type called Operation, so each gets an explicit
  // name: this one here, and StashOperation further down.
  aot.Add<ChangeList::Operation>("ChangeListOperation");
  aot.Add<ChangeList::MoveInformation>("ChangeListMoveInformation");
  // A changelist array and a changelist list share one form and one type.
  aot.Add<std::vector<ChangeList>>("ChangeListArray");
  aot.Add<std::vector<ChangeList>>("ListChangeList");
  aot.Add<std::vector<ChangeList::Operation>>("ChangeListOperationList");
  aot.Add<ChangeListAttachment>();
  aot.Add<ChangeListAttachmentList>("ListChangeListAttachment");
  aot.Add<ChangeListAttachmentMetadata>("ChangeListAttachmentMetadata");
  aot.Add<ChangeListAttachmentsById>("DictionaryUInt64ListChangeListAttachment");

  aot.Add<FileOperation>();
  aot.Add<FileOperationArray>("FileOperationArray");
  aot.Add<std::vector<FileOperation>>("ListFileOperation");
  // A record of its own, not the plain vector of operations, which is entered above as
  // ListFileOperation.
  aot.Add<FileOperationList>();
  aot.Add<FileOperationSubmitInfo>();
  aot.Add<std::vector<FileOperationSubmitInfo>>("ListFileOperationSubmitInfo");

  aot.Add<StashChangeList>();
  aot.Add<StashChangeList::Operation>("StashOperation");
  aot.Add<std::vector<StashChangeList>>("ListStashChangeList");
  aot.Add<std::vector<StashChangeList::Operation>>("StashOperationList");
  aot.Add<Dictionary<std::string, StashChangeList>>("DictionaryStringStashChangeList");

  aot.Add<WorkspaceCL>();
  // WorkspaceCLList is a vector of WorkspaceCL, so this entry covers the whole content of the
  // stored changelist file.
  aot.Add<WorkspaceCLList>("ListWorkspaceCL");
  aot.Add<WorkspaceDesc>();
  aot.Add<WorkspaceDesc::PreferredEndpoint>();

  aot.Add<IgnoreRules>();
  aot.Add<IgnoreRules::IgnoreRuleSet>();
  aot.Add<Dictionary<std::string, IgnoreRules::IgnoreRuleSet>>("DictionaryStringIgnoreRuleSet");
  aot.Add<Tool>();
  aot.Add<std::vector<Tool>>("ListTool");
  aot.Add<DiffMergeTools>();

  aot.Add<MergeResolutionSessionData>();
  aot.Add<MergeResolutionSession>();
  aot.Add<MergeResolutionSessionItem>();
  aot.Add<MergeResolutionSessionStats>();
  aot.Add<MergeResolutionPlanSnapshot>();
  aot.Add<MergeResolutionPlanItem>();
  aot.Add<MergeResolutionContentReference>();
  aot.Add<MergeResolutionReverseCherryPickContext>();
  // The elements of the four merge-resolution lists are optional, so a null entry in a list can be
  // held as an empty element; the changelist and stash vectors above hold plain values.
  aot.Add<std::vector<std::optional<MergeResolutionSession>>>("ListMergeResolutionSession");
  aot.Add<std::vector<std::optional<MergeResolutionSessionItem>>>("ListMergeResolutionSessionItem");
  aot.Add<std::vector<std::optional<MergeResolutionPlanSnapshot>>>(
      "ListMergeResolutionPlanSnapshot");
  aot.Add<std::vector<std::optional<MergeResolutionPlanItem>>>("ListMergeResolutionPlanItem");
  aot.Add<MergeResolutionSessionStatus>("MergeResolutionSessionStatus");
  aot.Add<MergeResolutionSessionSourceType>("MergeResolutionSessionSourceType");
  aot.Add<MergeResolutionItemStatus>("MergeResolutionItemStatus");
  aot.Add<MergeResolutionStrategy>("MergeResolutionStrategy");
  aot.Add<MergeResolutionContentSourceKind>("MergeResolutionContentSourceKind");
  aot.Add<MergeResolutionContentExistence>("MergeResolutionContentExistence");
  aot.Add<MergeResolutionOperationIntent>("MergeResolutionOperationIntent");
  aot.Add<MergeResolutionRequiredAction>("MergeResolutionRequiredAction");
  aot.Add<MergeResolutionStructuralResolution>("MergeResolutionStructuralResolution");

  // Each type in this second pass also has an entry in the contract set above. Collections,
  // ChangeList itself and the merge-resolution types are entered in the set only. A new record
  // that travels in envelopes needs a line in both passes.
  AotTypeRegistry::Add<ChangeListAttachment>();
  AotTypeRegistry::Add<WorkspaceCL>();
  AotTypeRegistry::Add<WorkspaceDesc>();
  AotTypeRegistry::Add<IgnoreRules>();
  AotTypeRegistry::Add<Tool>();
  AotTypeRegistry::Add<DiffMergeTools>();
  AotTypeRegistry::Add<FileOperation>();
  AotTypeRegistry::Add<FileOperationList>();
  AotTypeRegistry::Add<FileOperationSubmitInfo>();
  AotTypeRegistry::Add<StashChangeList>();
}

}  // namespace vscm
