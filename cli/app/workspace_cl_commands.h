// The workspace-changelist commands create-workspace-cl, list-workspace-cls, show-workspace-cl,
// edit-workspace-cl, delete-workspace-cl, submit-changelist and submit-files: the call each one
// makes from its options, and the listings of list-workspace-cls and show-workspace-cl. Their
// handlers are VSCM's.
#pragma once

#include <string>
#include <vector>

#include "cli/app/internal/workspace_calls.h"
#include "cli/args/parsed_args.h"
#include "foundation/values/result.h"
#include "protocol/results/vorlen_result.h"

namespace vscm::workspace_cl_commands {

using workspace_calls::WorkspaceCall;
using workspace_calls::WorkspaceShown;

Result<WorkspaceCall> PrepareCreateChangelist(const ParsedArgs& parsed);
// `tags` receives the tags to keep (lower-cased, distinct; empty for all).
Result<WorkspaceCall> PrepareListChangelists(const ParsedArgs& parsed,
                                             std::vector<std::string>* tags);
// `with_operations` receives the --ops value.
Result<WorkspaceCall> PrepareShowChangelist(const ParsedArgs& parsed, bool* with_operations);
Result<WorkspaceCall> PrepareEditChangelist(const ParsedArgs& parsed);
Result<WorkspaceCall> PrepareDeleteChangelist(const ParsedArgs& parsed);
Result<WorkspaceCall> PrepareSubmitChangelist(const ParsedArgs& parsed);
Result<WorkspaceCall> PrepareSubmitFiles(const ParsedArgs& parsed);

// The listings from the helper's answers; each gives the exit code.
int PrintListChangelists(const VorlenResult* result, const WorkspaceShown& shown,
                         const std::vector<std::string>& tags);
int PrintShowChangelist(const VorlenResult* result, const WorkspaceShown& shown,
                        bool with_operations);

}  // namespace vscm::workspace_cl_commands
