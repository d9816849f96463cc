// WorkspaceFile: one file the workspace knows, from the server's history or from the disk. It
// stores only its last name segment (the rest comes from its directory chain), its 24 state
// flags and its revision history: the changelist operations that touched it, revision r being
// operation r - 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/json_writer.h"  // UInt128
#include "protocol/model/change_list.h"
#include "workspace/index/workspace_directory.h"
#include "workspace/index/workspace_file_flags.h"

namespace vscm {

class WorkspaceFile {
 public:
  using Operation = ChangeList::Operation;

  WorkspaceFile(WorkspaceDirectory* directory, std::string file_name, uint64_t wuid, uint64_t ruid,
                const std::string* extension);
  WorkspaceFile(const WorkspaceFile&) = delete;
  WorkspaceFile& operator=(const WorkspaceFile&) = delete;

  // The holding directory; owned by the index. Null only for a file made outside an index.
  WorkspaceDirectory* Directory() const { return directory_; }
  const std::string& FileName() const { return file_name_; }
  // The lower-cased extension with its dot, shared through the index's cache.
  const std::string& Extension() const { return *extension_; }
  uint64_t WUID() const { return wuid_; }
  uint64_t RUID() const { return ruid_; }
  // The workspace name: the link's workspace path, then the repository file name.
  std::string Name() const;
  // "/" + each directory segment below the link's root, then "/" + FileName.
  std::string RepositoryFileName() const;

  // An operation that renames the file (an "edit" with a move destination) gives it the last
  // segment of the destination's name; none gives the empty name.
  void RenameTo(const std::optional<std::string>& destination_file);

  // Revision history. Operations are borrowed from the changelists that own them.
  void AddOperation(const Operation* op);
  uint32_t OperationCount() const { return static_cast<uint32_t>(operations_.size()); }
  // `index` is the revision minus 1; a file with one operation answers it for any index.
  const Operation* GetOperationAtRevision(uint32_t index) const;
  // The head revision's operation; null without any.
  const Operation* LastOperation() const;
  // The newest revision whose changelist time is not after `ticks`; null when none.
  const Operation* GetRevisionAtTimeStamp(uint64_t ticks) const;
  // The newest revision with that size and MD5 (its number, from 1); none when no match.
  std::optional<uint32_t> GetRevisionByFileSizeAndMD5(int64_t size, UInt128 md5) const;

  uint32_t Flags() const { return flags_; }
  bool Has(WorkspaceFileFlag flag) const { return (flags_ & FlagBit(flag)) != 0; }
  // Changes the bit when it differs, counts the change and, for counted flags, moves the
  // counters of the directory chain. Setting the value the flag has does nothing.
  void SetFlag(WorkspaceFileFlag flag, bool value);
#define VSCM_FLAG_SETTER(name, bit, counted) \
  void Set##name(bool value) { SetFlag(WorkspaceFileFlag::name, value); }
  VSCM_WORKSPACE_FILE_FLAGS(VSCM_FLAG_SETTER)
#undef VSCM_FLAG_SETTER
  void RemoveReconcileHints();

  int32_t ChangeCount() const { return change_count_; }
  // Counts a change here and in every directory up to the root.
  void SetDirty();
  int32_t NameLength() const { return name_length_; }
  void SetNameLength(int32_t length) { name_length_ = length; }
  int32_t AccessLevel() const { return access_level_; }
  void SetAccessLevel(int32_t level) { access_level_ = level; }
  int32_t MaxRevisions() const { return max_revisions_; }
  void SetMaxRevisions(int32_t max) { max_revisions_ = max; }

 private:
  WorkspaceDirectory* const directory_;
  std::string file_name_;
  const std::string* extension_;  // owned by the index's extension cache
  const uint64_t wuid_;
  const uint64_t ruid_;
  std::vector<const Operation*> operations_;
  uint32_t flags_ = 0;
  int32_t name_length_ = 0;
  int32_t access_level_ = 0;
  int32_t max_revisions_ = -1;
  int32_t change_count_ = 0;
};

}  // namespace vscm
