// The file-operation commands add, edit, delete, move, revert and list-ops: the call each one
// makes from its options, and the listing that list-ops prints. Their handlers are VSCM's.
#pragma once

#include "cli/app/internal/workspace_calls.h"
#include "cli/args/parsed_args.h"
#include "foundation/values/result.h"
#include "protocol/results/vorlen_result.h"

namespace vscm::file_commands {

using workspace_calls::WorkspaceCall;
using workspace_calls::WorkspaceShown;

Result<WorkspaceCall> PrepareMarkForAdd(const ParsedArgs& parsed);
Result<WorkspaceCall> PrepareMarkForEdit(const ParsedArgs& parsed);
Result<WorkspaceCall> PrepareMarkForDelete(const ParsedArgs& parsed);
Result<WorkspaceCall> PrepareMove(const ParsedArgs& parsed);
Result<WorkspaceCall> PrepareRevert(const ParsedArgs& parsed);
Result<WorkspaceCall> PrepareListOps(const ParsedArgs& parsed);

// The listing of list-ops from the helper's answer; gives the exit code.
int PrintListOps(const VorlenResult* result, const WorkspaceShown& shown);

}  // namespace vscm::file_commands
