/*
 * Builds a file's names from its directory chain, searches its revision history and keeps its
 * flags in step with the directory counters. The history is searched from the newest operation
 * back, which relies on operations being added oldest first. Flag changes go through SetFlag,
 * which informs the directories.
 */
#include "workspace/index/workspace_file.h"

#include <algorithm>

#include "workspace/links/repository_link.h"

namespace vscm {

WorkspaceFile::WorkspaceFile(WorkspaceDirectory* directory, std::string file_name, uint64_t wuid,
                             uint64_t ruid, const std::string* extension)
    : directory_(directory),
      file_name_(std::move(file_name)),
      extension_(extension),
      wuid_(wuid),
      ruid_(ruid) {}

std::string WorkspaceFile::RepositoryFileName() const {
  std::vector<const std::string*> segments;
  // The link depth says how many folders to climb. For "a.c" in a folder "src" with link depth 1,
  // one segment is taken and the result is "/src/a.c".
  int steps = directory_ ? directory_->LinkDepth() : 0;
  for (const WorkspaceDirectory* d = directory_; d && steps > 0; d = d->Parent(), --steps) {
    segments.push_back(&d->SegmentName());
  }
  std::string name;
  name.reserve(static_cast<size_t>(std::max(name_length_, 0)));
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    name += '/';
    name += **it;
  }
  name += '/';
  name += file_name_;
  return name;
}

std::string WorkspaceFile::Name() const {
  const RepositoryLink* link = directory_ ? directory_->GetRepositoryLink() : nullptr;
  if (!link) {
    // Outside every link the repository name is the workspace name.
    if (!directory_ || directory_->Depth() == 0) return "/" + file_name_;
    return directory_->Name() + "/" + file_name_;
  }
  // Link path "/lib" and repository name "/src/a.c" give "/lib/src/a.c".
  return link->WorkspacePath() + RepositoryFileName();
}

void WorkspaceFile::AddOperation(const Operation* op) {
  // The pointer is kept, so the operation must outlive this file. A rename replaces only the file
  // name; the directory and both UIDs stay.
  operations_.push_back(op);
  if (op->Op == "edit" && op->MD) RenameTo(op->MD->File);
}

void WorkspaceFile::RenameTo(const std::optional<std::string>& destination_file) {
  const std::string to = destination_file.value_or("");
  const size_t slash = to.rfind('/');
  file_name_ = slash == std::string::npos ? to : to.substr(slash + 1);
}

const WorkspaceFile::Operation* WorkspaceFile::GetOperationAtRevision(uint32_t index) const {
  if (operations_.empty()) return nullptr;
  // Has to come before the range check, which would give null for any index above 0.
  if (operations_.size() == 1) return operations_.front();
  return index < operations_.size() ? operations_[index] : nullptr;
}

const WorkspaceFile::Operation* WorkspaceFile::LastOperation() const {
  return operations_.empty() ? nullptr : operations_.back();
}

const WorkspaceFile::Operation* WorkspaceFile::GetRevisionAtTimeStamp(uint64_t ticks) const {
  // The test comes before the decrement, so the unsigned index ends at 0 without wrapping. An
  // operation without an owning changelist has no time to compare and is accepted for any.
  for (size_t i = operations_.size(); i-- > 0;) {
    const ChangeList* owner = operations_[i]->OwnerChangeList;
    if (!owner || owner->T <= ticks) return operations_[i];
  }
  return nullptr;
}

std::optional<uint32_t> WorkspaceFile::GetRevisionByFileSizeAndMD5(int64_t size,
                                                                   UInt128 md5) const {
  for (size_t i = operations_.size(); i-- > 0;) {
    if (operations_[i]->FS == size && operations_[i]->MD5 == md5) {
      // Position 0 is revision 1. If positions 0 and 2 both match, the answer is 3.
      return static_cast<uint32_t>(i + 1);
    }
  }
  return std::nullopt;
}

void WorkspaceFile::SetFlag(WorkspaceFileFlag flag, bool value) {
  // This keeps the counters exact: a file adds at most 1 per flag to each ancestor. It also makes
  // the toggle below correct, since the bit is known to differ.
  if (Has(flag) == value) return;
  flags_ ^= FlagBit(flag);
  ++change_count_;
  if (directory_ && IsCountedUpwards(flag)) directory_->CountFlag(flag, value);
}

void WorkspaceFile::RemoveReconcileHints() {
  SetHintExtra(false);
  SetHintMissing(false);
  SetHintModified(false);
}

void WorkspaceFile::SetDirty() {
  ++change_count_;
  if (directory_) directory_->SetDirty();
}

}  // namespace vscm
