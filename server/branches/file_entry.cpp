/*
 * Keeps an entry's revisions as borrowed pointers to operations. The first sits inline, and from
 * the second on a vector holds the whole list, first included. Appending also tracks which
 * revision supplies the name, and the lookups go through the 1-based Operation(), which gives null
 * out of range.
 */
#include "server/branches/file_entry.h"

namespace vscm {

namespace {

// An "edit" that carries a move destination gives the file the destination's name.
bool Renames(const ChangeList::Operation& op) { return op.Op == "edit" && op.MD && op.MD->File; }

}  // namespace

void FileEntry::AddOperation(ChangeList::Operation* op) {
  if (count_ == 0) {
    first_ = op;
  } else {
    if (more_.empty()) {
      more_.reserve(4);
      more_.push_back(first_);
    }
    more_.push_back(op);
  }
  ++count_;
  // Runs after the increment, so it stores a 1-based revision. For an add, a plain edit and a
  // renaming edit it goes 1, 1, 3, and name() then reads revision 3's MD->File.
  if (named_by_ == 0 || Renames(*op)) named_by_ = count_;
}

const std::string& FileEntry::name() const {
  static const std::string kNone;
  const ChangeList::Operation* op = Operation(named_by_);
  if (op == nullptr) return kNone;
  if (Renames(*op)) return *op->MD->File;
  return op->F ? *op->F : kNone;
}

ChangeList::Operation* FileEntry::Operation(size_t revision) const {
  if (revision == 0 || revision > count_) return nullptr;
  return count_ == 1 ? first_ : more_[revision - 1];
}

ChangeList::Operation* FileEntry::LastOperation() const { return Operation(count_); }
ChangeList::Operation* FileEntry::FirstOperation() const { return Operation(1); }

void FileEntry::ReplaceOperation(size_t index, ChangeList::Operation* op) {
  if (index >= count_) return;
  if (count_ == 1) {
    first_ = op;
  } else {
    more_[index] = op;
    if (index == 0) first_ = op;
  }
}

bool FileEntry::IsDeletedAtHead() const {
  const ChangeList::Operation* last = LastOperation();
  return last != nullptr && (last->Op == "delete" || last->Op == "move");
}

}  // namespace vscm
