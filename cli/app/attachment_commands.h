// The attachment commands list-attachments, upload-attachment, download-attachment and
// delete-attachment on their three targets (a submitted changelist, a workspace changelist, a
// stash revision): the target, the option checks in each target's order, the call each one
// makes, and the listing. Their handlers are VSCM's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/app/internal/workspace_calls.h"
#include "cli/args/parsed_args.h"
#include "foundation/values/result.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/results/vorlen_result.h"

namespace vscm::attachment_commands {

using workspace_calls::WorkspaceCall;
using workspace_calls::WorkspaceShown;

enum class AttachmentTarget { Repo, WorkspaceCl, Stash };
enum class AttachmentOperation { List, Upload, Download, Delete };

// --target; false after printing its refusal.
bool TryGetAttachmentTarget(const ParsedArgs& parsed, AttachmentTarget* target);

// What the options name once they passed the checks of the target's order.
struct AttachmentOptions {
  uint64_t clid = 0;
  std::string file;  // --file as typed
  std::string key;   // --key trimmed
  std::string out;   // --out, else --output, as typed
};
// The checks that come before the workspace is loaded, in the order of the target.
Result<AttachmentOptions> ReadAttachmentOptions(const ParsedArgs& parsed, AttachmentTarget target,
                                                AttachmentOperation operation);
// The helper command for the options; `stash_guid` names the stash revision (stash target).
WorkspaceCall MakeAttachmentCall(AttachmentTarget target, AttachmentOperation operation,
                                 const AttachmentOptions& options, const std::string& stash_guid);

// The listing of a list answer; `revision` is the stash revision listed (stash target only).
int PrintAttachments(const VorlenResult* result, const WorkspaceShown& shown,
                     AttachmentTarget target, uint64_t clid, const StashChangeList* revision);

}  // namespace vscm::attachment_commands
