// The branch's file and directory model and its access checks.
#include <unordered_set>

#include "foundation/crypto/uid.h"
#include "server/branches/branch.h"

namespace vscm {

namespace {

// The folder part of a repository path, with "\" read as "/".
std::string FolderOf(std::string_view file_path) {
  std::string path(file_path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  const size_t slash = path.rfind('/');
  // "/a/b.txt" gives "/a", while "/b.txt" and "b.txt" both give an empty folder, which stands for
  // the root.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Calls f for each non-empty segment, in order: "/a//b/" gives a, then b, and an empty folder
// gives no call. The views point into folder and must not outlive it.
template <class F>
void ForEachSegment(const std::string& folder, F&& f) {
  size_t begin = 0;
  while (begin <= folder.size()) {
    size_t end = folder.find('/', begin);
    if (end == std::string::npos) end = folder.size();
    if (end > begin) f(std::string_view(folder).substr(begin, end - begin));
    begin = end + 1;
  }
}

// Members of these two groups pass every access check in this file before any rule is read. They
// are recognised by group name, not by id.
bool IsPrivilegedGroup(const UserGroup& group) {
  return group.Name == UserDatabase::kAdminGroupName ||
         group.Name == UserDatabase::kFileServersGroupName;
}

}  // namespace

// Returns null for an unknown UID. The map keeps ownership, so the pointer is good only while the
// entry stays in files_.
FileEntry* Branch::FindFileEntry(uint64_t uid) const {
  auto it = files_.find(uid);
  return it == files_.end() ? nullptr : it->second.get();
}

DirectoryEntry* Branch::FindDirectoryEntry(uint64_t uid) const {
  auto it = directories_.find(uid);
  return it == directories_.end() ? nullptr : it->second.get();
}

// Returns the entry of the folder that holds the file and creates the missing folders on the way.
// A path without a folder part returns the root.
DirectoryEntry* Branch::GenerateDirectoryEntriesUpToFile(std::string_view file_path) {
  // The root has UID 0 and must exist before this call, since at throws without it.
  DirectoryEntry* current = directories_.at(0).get();
  // Most files go into a folder the branch holds already: a path in the usual form ("/" and
  // non-empty segments) finds it by its spelling, or else with one look-up of the whole folder's
  // UID. Folders are never removed, so a spelling once found keeps its entry.
  const size_t slash = file_path.rfind('/');
  std::string_view usual_folder;
  if (slash != std::string_view::npos && slash > 0 && file_path[0] == '/') {
    const std::string_view folder = file_path.substr(0, slash);
    if (auto known = folders_by_spelling_.find(folder); known != folders_by_spelling_.end()) {
      return known->second;
    }
    // A folder with a backslash or a doubled slash cannot be hashed as written: "/a//b" has to
    // become "/a/b" first, or it would get a different UID. The walk below does that, and such
    // spellings are not remembered.
    if (folder.find('\\') == std::string_view::npos &&
        folder.find("//") == std::string_view::npos) {
      usual_folder = folder;
      if (DirectoryEntry* found = FindDirectoryEntry(Utils::GenerateUID(folder))) {
        folders_by_spelling_.emplace(folder, found);
        return found;
      }
    }
  }
  std::string path;
  // For "/src/ui/main.c" the path grows to "/src" and then "/src/ui". Each prefix is looked up by
  // its UID, and a missing one is made under the folder reached so far.
  ForEachSegment(FolderOf(file_path), [&](std::string_view segment) {
    path += '/';
    path += segment;
    const uint64_t uid = Utils::GenerateUID(path);
    if (DirectoryEntry* found = FindDirectoryEntry(uid)) {
      current = found;
      return;
    }
    auto entry = std::make_unique<DirectoryEntry>();
    entry->Name = path;
    entry->UID = uid;
    entry->ParentUID = current->UID;
    entry->Parent = current;
    // The raw pointer is taken before ownership moves into the map. Parent and SubDirectories are
    // plain pointers, valid because folders stay in the map.
    DirectoryEntry* made = entry.get();
    directories_.emplace(uid, std::move(entry));
    current->SubDirectories.push_back(made);
    current = made;
  });
  if (!usual_folder.empty()) folders_by_spelling_.emplace(usual_folder, current);
  return current;
}

// Adds each operation to the history of its file, creating the file entry at its first "add".
// Entries keep pointers to the operations, so the changelist must stay alive and its operation
// list must not be reallocated afterwards.
void Branch::UpdateFileEntriesFromChangeList(ChangeList& changelist) {
  if (!changelist.O) return;
  // Changelists shared with the parent were marked there already.
  const bool shared = !inherited_.empty() && inherited_.contains(changelist.Id);
  for (ChangeList::Operation& op : *changelist.O) {
    if (op.OwnerChangeList != &changelist) op.OwnerChangeList = &changelist;
    // A new slot holds a null entry until it is filled below, so each path out of this step has to
    // fill it or erase it.
    auto [slot, added] = files_.try_emplace(op.RUID);
    if (added) {
      static const std::string kNoName;
      const std::string& name = op.F ? *op.F : kNoName;
      if (op.Op != "add") {
        // If the empty slot stayed, the next operation with this RUID would take the file as
        // existing and dereference null.
        files_.erase(slot);
        log_->Error("FileEntry '" + name +
                    "'doesn't exist and first operation isn't 'add'. Operation wasn't properly "
                    "validated.");
        continue;
      }
      DirectoryEntry* directory = GenerateDirectoryEntriesUpToFile(name);
      slot->second = std::make_unique<FileEntry>(op.RUID, directory);
      if (directory) directory->Files.push_back(slot->second.get());
    }
    FileEntry* entry = slot->second.get();
    entry->AddOperation(&op);
    if (shared || op.Op != "delete" || !op.Obliterate) continue;
    // Obliteration follows the names the file had before its moves.
    std::unordered_set<uint64_t> seen;
    // With /c moved from /b and /b from /a, the loop marks c, b and a by following the first
    // operation of each entry. The seen set ends the walk if the chain leads back to an entry
    // already marked.
    for (FileEntry* e = entry; e != nullptr && seen.insert(e->uid()).second;) {
      MarkObliterate(*e);
      const ChangeList::Operation* first = e->FirstOperation();
      if (first == nullptr || !first->MS) break;
      e = FindFileEntry(first->MS->UID);
      if (e == nullptr) {
        log_->Error("Failed to move up the chain of file entries in order to obliterate");
      }
    }
  }
}

// Sets the flag on the entry's whole history, but leaves entries with a single operation alone.
// Each operation is fetched through OwnOperation, so a changelist shared with the parent is copied
// before it is written to.
void Branch::MarkObliterate(FileEntry& entry) {
  if (entry.OperationCount() < 2) return;
  for (size_t i = 0; i < entry.OperationCount(); ++i) OwnOperation(entry, i)->Obliterate = true;
}

// Returns an operation this branch may change. index counts from 0, as ReplaceOperation does,
// while Operation counts from 1, hence the added 1.
ChangeList::Operation* Branch::OwnOperation(FileEntry& entry, size_t index) {
  ChangeList::Operation* op = entry.Operation(index + 1);
  const ChangeList* owner = op->OwnerChangeList;
  if (owner == nullptr || !inherited_.contains(owner->Id)) return op;
  // The parent's changelist is shared: this branch takes a copy of its own and moves every
  // entry that points into the shared one over to the copy.
  auto copy = std::make_shared<ChangeList>(*owner);
  // The copy has its operations at the same positions as the original, so k pairs each copied
  // operation with the shared one it replaces.
  for (size_t k = 0; k < copy->O->size(); ++k) {
    ChangeList::Operation& mine = (*copy->O)[k];
    // The copied operation still names the parent's changelist as its owner until this is set.
    mine.OwnerChangeList = copy.get();
    FileEntry* holder = FindFileEntry(mine.RUID);
    if (holder == nullptr) continue;
    for (size_t r = 0; r < holder->OperationCount(); ++r) {
      // Compares addresses, not contents, so only pointers into the shared changelist are switched
      // and equal operations elsewhere stay.
      if (holder->Operation(r + 1) == &(*owner->O)[k]) holder->ReplaceOperation(r, &mine);
    }
  }
  // The id is saved first, because replacing the map's pointer below may release the last
  // reference this branch has to the shared changelist. Once the id leaves inherited_, later calls
  // use the copy directly.
  const uint64_t id = owner->Id;
  inherited_.erase(id);
  changelists_[id] = copy;
  // Read again from the entry, since op still points into the parent's changelist.
  return entry.Operation(index + 1);
}

// Lists folder UIDs from the given folder up to the root, the order in which rules are searched. A
// null folder gives an empty chain.
std::vector<uint64_t> Branch::DirectoryChainOf(const DirectoryEntry* directory) {
  std::vector<uint64_t> chain;
  for (const DirectoryEntry* d = directory; d != nullptr; d = d->Parent) chain.push_back(d->UID);
  return chain;
}

// Gives the same order from the path text alone, without looking up or creating entries:
// "/a/b/f.txt" yields the UIDs of "/a/b" and "/a", then 0 for the root.
std::vector<uint64_t> Branch::DirectoryChainOfPath(std::string_view file_path) {
  std::vector<uint64_t> chain;
  std::string path;
  ForEachSegment(FolderOf(file_path), [&](std::string_view segment) {
    path += '/';
    path += segment;
    chain.push_back(Utils::GenerateUID(path));
  });
  std::reverse(chain.begin(), chain.end());
  chain.push_back(0);
  return chain;
}

// Checks access to the branch as a whole, without file or folder rules. One group with enough
// access is sufficient, and ids of unknown groups are skipped.
bool Branch::ValidateGroupAccessToThisBranch(const std::vector<int32_t>& group_ids,
                                             AccessLevel level) const {
  for (int32_t id : group_ids) {
    const UserGroup* group = users_.FindUserGroupById(id);
    if (group == nullptr) continue;
    if (IsPrivilegedGroup(*group)) return true;
    MutexLock lock(rules_mu_);
    AccessLevel have = AccessLevel::NoAccess;
    if (repository_rules_) {
      if (const AccessLevel* l = repository_rules_->AccessPerGroup.Find(id)) have = *l;
    }
    // A branch rule replaces the repository rule even when it grants less: with Write in the
    // repository and Read in the branch, this group fails a check for Write.
    if (branch_rules_) {
      if (const AccessLevel* l = branch_rules_->AccessPerGroup.Find(id)) have = *l;
    }
    if (have >= level) return true;
  }
  return false;
}

// Builds the chain at the first call and keeps it, so checking several groups computes it at most
// once, and not at all if no folder rule has to be searched.
const std::vector<uint64_t>& Branch::FolderChain::Uids() const {
  if (!uids_) {
    uids_ = from_path_ ? DirectoryChainOfPath(path_) : DirectoryChainOf(directory_);
  }
  return *uids_;
}

// Searches the file's rule, then the folders from the innermost outwards, then the branch, then
// the repository. The first rule that names the group ends the search even if it refuses: Read on
// "/a" blocks a Write to "/a/x" although the branch grants Write.
bool Branch::ValidateGroupAccess(const UserGroup& group, uint64_t file_uid,
                                 const FolderChain& folders, AccessLevel level) const {
  if (IsPrivilegedGroup(group)) return true;
  MutexLock lock(rules_mu_);
  // The most specific rule that names the group decides.
  const auto named = [&](const AccessPerGroupMap& rules) -> const AccessLevel* {
    return rules.Find(group.Id);
  };
  if (branch_rules_) {
    if (file_uid != 0) {
      if (const FileRules* f = branch_rules_->Files.Find(file_uid)) {
        if (const AccessLevel* l = named(f->AccessPerGroup)) return *l >= level;
      }
    }
    // Skips building the folder chain when the branch has no folder rules.
    if (!branch_rules_->Directories.empty()) {
      for (uint64_t uid : folders.Uids()) {
        if (const DirectoryRules* d = branch_rules_->Directories.Find(uid)) {
          if (const AccessLevel* l = named(d->AccessPerGroup)) return *l >= level;
        }
      }
    }
    if (const AccessLevel* l = named(branch_rules_->AccessPerGroup)) return *l >= level;
  }
  if (repository_rules_) {
    if (const AccessLevel* l = named(repository_rules_->AccessPerGroup)) return *l >= level;
  }
  // A group that no rule names gets no access.
  return false;
}

// Grants access as soon as one group passes, so a rule that refuses one group does not bind the
// user's other groups.
bool Branch::ValidateGroupsOnChain(const std::vector<int32_t>& group_ids, uint64_t file_uid,
                                   const FolderChain& folders, AccessLevel level) const {
  for (int32_t id : group_ids) {
    const UserGroup* group = users_.FindUserGroupById(id);
    if (group != nullptr && ValidateGroupAccess(*group, file_uid, folders, level)) {
      return true;
    }
  }
  return false;
}

// For a UID the branch does not hold, the chain is empty, so folder rules play no part and the
// file, branch and repository rules decide.
bool Branch::ValidateGroupAccessToFile(const std::vector<int32_t>& group_ids, uint64_t file_uid,
                                       AccessLevel level) const {
  const FileEntry* entry = FindFileEntry(file_uid);
  return ValidateGroupsOnChain(group_ids, file_uid,
                               FolderChain::Of(entry ? entry->directory() : nullptr), level);
}

bool Branch::ValidateGroupAccessToFile(const std::vector<int32_t>& group_ids,
                                       std::string_view file_path, AccessLevel level) const {
  return ValidateGroupAccessToPath(group_ids, file_path, Utils::GenerateUID(file_path), level);
}

// Takes the UID from the caller, so one that has it already does not hash the path again. A file
// the branch holds uses its stored folder instead of the path.
bool Branch::ValidateGroupAccessToPath(const std::vector<int32_t>& group_ids,
                                       std::string_view file_path, uint64_t uid,
                                       AccessLevel level) const {
  // The rules of the path itself decide, also for a file the branch does not hold yet; the
  // folders are computed from the path, so a refused request leaves no folders behind.
  const FileEntry* entry = FindFileEntry(uid);
  return ValidateGroupsOnChain(
      group_ids, uid, entry ? FolderChain::Of(entry->directory()) : FolderChain::OfPath(file_path),
      level);
}

// Derives the UID from the path, with a missing path taken as empty, and leaves the decision to
// the overload below.
bool Branch::ValidateUserRightsToFileOperation(const User& user, const FileOperation& op,
                                               std::vector<FileOperationError>& errors) const {
  return ValidateUserRightsToFileOperation(user, op, Utils::GenerateUID(op.F.value_or("")), errors);
}

// Adds one error to the caller's list on refusal and never clears it, so the errors of many
// operations can be gathered in one list.
bool Branch::ValidateUserRightsToFileOperation(const User& user, const FileOperation& op,
                                               uint64_t file_uid,
                                               std::vector<FileOperationError>& errors) const {
  // Only a delete with Obliterate set needs SuperUser; the flag on any other operation does not
  // raise the level above Write.
  const AccessLevel level =
      op.Op == "delete" && op.Obliterate ? AccessLevel::SuperUser : AccessLevel::Write;
  const std::string_view path = op.F ? std::string_view(*op.F) : std::string_view();
  if (ValidateGroupAccessToPath(user.GroupIds, path, file_uid, level)) return true;
  errors.emplace_back(op.F, ResultCode::RequiresWriteAccess);
  return false;
}

}  // namespace vscm
