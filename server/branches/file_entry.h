// FileEntry and DirectoryEntry: the in-memory model of every file a branch has ever held and of
// the folders above them, built from the branch's changelists. Operation n of an entry is its
// revision n. Entries point at operations inside changelists that the branch keeps alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/model/change_list.h"

namespace vscm {

struct DirectoryEntry;

class FileEntry {
 public:
  FileEntry(uint64_t uid, DirectoryEntry* directory) : uid_(uid), directory_(directory) {}

  // Appends a revision; an "edit" that carries a move destination renames the entry.
  void AddOperation(ChangeList::Operation* op);
  // The head revision; null for an entry without operations.
  ChangeList::Operation* LastOperation() const;
  ChangeList::Operation* FirstOperation() const;
  // Head operation "delete" or "move".
  bool IsDeletedAtHead() const;

  size_t OperationCount() const { return count_; }
  // Revision n (counted from 1); null when out of range.
  ChangeList::Operation* Operation(size_t revision) const;
  // Points revision `index` (from 0) at another copy of the same operation.
  void ReplaceOperation(size_t index, ChangeList::Operation* op);

  // The file's path as its first revision named it, or as the newest renaming "edit" named
  // it since; empty for an entry without operations. The text lives in that operation, so a
  // branch keeps each name once.
  const std::string& name() const;
  uint64_t uid() const { return uid_; }
  // The folder the entry was filed under; null when none could be made.
  DirectoryEntry* directory() const { return directory_; }

 private:
  uint64_t uid_;
  DirectoryEntry* directory_;
  // A single revision stays inline; the list is made from the second one on.
  ChangeList::Operation* first_ = nullptr;
  std::vector<ChangeList::Operation*> more_;
  uint32_t count_ = 0;
  // The revision whose operation gives name(); 0 while there is none.
  uint32_t named_by_ = 0;
};

// One folder of the branch; the root is "/" with UID 0. Owned by the branch's directory map.
struct DirectoryEntry {
  std::string Name;  // full path with a leading "/", e.g. "/src/lib"
  uint64_t UID = 0;
  uint64_t ParentUID = 0;
  DirectoryEntry* Parent = nullptr;  // null for the root
  std::vector<DirectoryEntry*> SubDirectories;
  std::vector<FileEntry*> Files;
};

}  // namespace vscm
