// What a changelist operation did to its file, in the terms a merge-resolution plan uses: a
// plain add, edit or delete, a rename (an edit that names a new place), or one half of a move.
// And the way back of a move: where the moved file came from, as a workspace name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/model/change_list.h"
#include "protocol/model/merge_resolution.h"

namespace vscm {

class RepositoryLink;

// "add" with a move source and "delete" with a move destination are Move; "edit" with a move
// destination is Rename; other words are Unknown; no operation at all is NoOp.
MergeResolutionOperationIntent GetMergeResolutionOperationIntent(const ChangeList::Operation* op);
// "Add", "Edit", "Delete", "Rename", "Move", "NoOp" or "Unknown".
std::string_view MergeResolutionOperationIntentName(MergeResolutionOperationIntent intent);

// The link's workspace path without trailing separators, "/", then the move source's file
// without leading ones; none without a link or a move source with a non-blank file.
std::optional<std::string> GetReverseMoveSourceWorkspacePath(const ChangeList::Operation* op,
                                                             const RepositoryLink* link);

}  // namespace vscm
