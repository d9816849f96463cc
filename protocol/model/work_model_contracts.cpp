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
  ContractSet& aot = AotJsonContext::Default();
  aot.Add<ChangeList>();
  aot.Add<ChangeList::Operation>();
  aot.Add<ChangeList::MoveInformation>();
  aot.Add<std::vector<ChangeList>>();
  aot.Add<std::vector<ChangeList::Operation>>();
  aot.Add<ChangeListAttachment>();
  aot.Add<ChangeListAttachmentList>();
  aot.Add<ChangeListAttachmentMetadata>();
  aot.Add<ChangeListAttachmentsById>();

  aot.Add<FileOperation>();
  aot.Add<FileOperationArray>();
  aot.Add<std::vector<FileOperation>>();
  aot.Add<FileOperationList>();
  aot.Add<FileOperationSubmitInfo>();
  aot.Add<std::vector<FileOperationSubmitInfo>>();

  aot.Add<StashChangeList>();
  aot.Add<StashChangeList::Operation>();
  aot.Add<std::vector<StashChangeList>>();
  aot.Add<std::vector<StashChangeList::Operation>>();
  aot.Add<Dictionary<std::string, StashChangeList>>();

  aot.Add<WorkspaceCL>();
  aot.Add<WorkspaceCLList>();
  aot.Add<WorkspaceDesc>();
  aot.Add<WorkspaceDesc::PreferredEndpoint>();

  aot.Add<IgnoreRules>();
  aot.Add<IgnoreRules::IgnoreRuleSet>();
  aot.Add<Dictionary<std::string, IgnoreRules::IgnoreRuleSet>>();
  aot.Add<Tool>();
  aot.Add<std::vector<Tool>>();
  aot.Add<DiffMergeTools>();

  aot.Add<MergeResolutionSessionData>();
  aot.Add<MergeResolutionSession>();
  aot.Add<MergeResolutionSessionItem>();
  aot.Add<MergeResolutionSessionStats>();
  aot.Add<MergeResolutionPlanSnapshot>();
  aot.Add<MergeResolutionPlanItem>();
  aot.Add<MergeResolutionContentReference>();
  aot.Add<MergeResolutionReverseCherryPickContext>();
  aot.Add<std::vector<std::optional<MergeResolutionSession>>>();
  aot.Add<std::vector<std::optional<MergeResolutionSessionItem>>>();
  aot.Add<std::vector<std::optional<MergeResolutionPlanSnapshot>>>();
  aot.Add<std::vector<std::optional<MergeResolutionPlanItem>>>();
  aot.Add<MergeResolutionSessionStatus>();
  aot.Add<MergeResolutionSessionSourceType>();
  aot.Add<MergeResolutionItemStatus>();
  aot.Add<MergeResolutionStrategy>();
  aot.Add<MergeResolutionContentSourceKind>();
  aot.Add<MergeResolutionContentExistence>();
  aot.Add<MergeResolutionOperationIntent>();
  aot.Add<MergeResolutionRequiredAction>();
  aot.Add<MergeResolutionStructuralResolution>();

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
