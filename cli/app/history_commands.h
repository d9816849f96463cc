// The history commands history, show-revision and undo-revision: the call each one makes from
// its options, and what each prints from the helper's answer. Their handlers are VSCM's.
#pragma once

#include <string>

#include "cli/app/internal/workspace_calls.h"
#include "cli/args/parsed_args.h"
#include "foundation/values/result.h"
#include "helper/records/change_list_records.h"
#include "protocol/results/vorlen_result.h"

namespace vscm::history_commands {

using workspace_calls::WorkspaceCall;
using workspace_calls::WorkspaceShown;

// `file_mode` receives whether files were asked for (their lines carry operation and revision).
Result<WorkspaceCall> PrepareHistory(const ParsedArgs& parsed, bool* file_mode);
Result<WorkspaceCall> PrepareShowRevision(const ParsedArgs& parsed);
Result<WorkspaceCall> PrepareUndoRevision(const ParsedArgs& parsed);

// One line of history: changelist, local time ("-" when unknown), user, branch, with
// `with_operation` the operation and "r" + revision, then the description on one line, cut
// after 140 characters.
std::string FormatHistoryEntry(const GetHistoryResult::HistoryEntry& entry, bool with_operation);

// What each command prints from the helper's answer; each gives the exit code.
int PrintHistory(const VorlenResult* result, bool file_mode);
int PrintShowRevision(const VorlenResult* result, const WorkspaceShown& shown);
int PrintUndoRevision(const VorlenResult* result);

}  // namespace vscm::history_commands
