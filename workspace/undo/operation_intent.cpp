/*
 * Sorts a changelist operation into the intent that undo planning works with, names that intent
 * for messages, and builds the workspace path a moved file came from. The operation's word picks
 * the branch and its move source or destination refines it; no file state is read.
 */
#include "workspace/undo/operation_intent.h"

#include <algorithm>
#include <cctype>

#include "workspace/links/repository_link.h"

namespace vscm {

using Intent = MergeResolutionOperationIntent;

namespace {

// Unset, empty and whitespace-only text are all blank; unsigned char keeps bytes above 127 in the
// range std::isspace accepts.
bool IsBlankText(const std::optional<std::string>& text) {
  return !text || std::all_of(text->begin(), text->end(),
                              [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

Intent GetMergeResolutionOperationIntent(const ChangeList::Operation* op) {
  if (op == nullptr) return Intent::NoOp;
  if (op->Op == "add") return op->MS ? Intent::Move : Intent::Add;
  if (op->Op == "delete") return op->MD ? Intent::Move : Intent::Delete;
  if (op->Op == "edit") return op->MD ? Intent::Rename : Intent::Edit;
  return Intent::Unknown;
}

std::string_view MergeResolutionOperationIntentName(Intent intent) {
  switch (intent) {
    case Intent::NoOp:
      return "NoOp";
    case Intent::Add:
      return "Add";
    case Intent::Edit:
      return "Edit";
    case Intent::Delete:
      return "Delete";
    case Intent::Rename:
      return "Rename";
    case Intent::Move:
      return "Move";
    case Intent::Unknown:
      break;
  }
  return "Unknown";
}

std::optional<std::string> GetReverseMoveSourceWorkspacePath(const ChangeList::Operation* op,
                                                             const RepositoryLink* link) {
  if (op == nullptr || link == nullptr || !op->MS || IsBlankText(op->MS->File)) {
    return std::nullopt;
  }
  std::string base = link->WorkspacePath();
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  std::string file = *op->MS->File;
  size_t start = 0;
  while (start < file.size() && (file[start] == '/' || file[start] == '\\')) ++start;
  // A link at "/Game/" and a source "/art/a.png" give "/Game/art/a.png"; a link at "/" trims to
  // nothing and gives "/art/a.png".
  return base + "/" + file.substr(start);
}

}  // namespace vscm
