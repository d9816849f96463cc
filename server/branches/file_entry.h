// FileEntry and DirectoryEntry: the in-memory model of every file a branch has ever held and of
// the folders above them, built from the branch's changelists. Operation n of an entry is its
// revision n. Entries point at operations inside changelists that the branch keeps alive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/model/change_list.h"

namespace vscm {

struct DirectoryEntry;

class FileEntry {
 public:
  FileEntry(std::string name, uint64_t uid, DirectoryEntry* directory)
      : name_(std::move(name)), uid_(uid), directory_(directory) {}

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

  const std::string& name() const { return name_; }
  uint64_t uid() const { return uid_; }
  // The folder the entry was filed under; null when none could be made.
  DirectoryEntry* directory() const { return directory_; }

 private:
  std::string name_;
  uint64_t uid_;
  DirectoryEntry* directory_;
  // A single revision stays inline; the list is made from the second one on.
  ChangeList::Operation* first_ = nullptr;
  std::vector<ChangeList::Operation*> more_;
  size_t count_ = 0;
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
