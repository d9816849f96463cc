// ServerRules: the access-rule tree of the central server ("Rules.json"). Each level (server,
// repository, branch, directory, file) maps group ids to an AccessLevel; repositories and
// branches are keyed by the VorlenHashCode of their names, directories and files by UID.
// The tree has no lock and saves nothing; the server owns it and hands copies to branches.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/json/dictionary.h"
#include "foundation/json/record_contract.h"

namespace vscm {

enum class AccessLevel : int32_t {
  NoAccess = 0,
  Read = 1,
  FileServer = 2,
  Write = 3,
  SuperUser = 4,
  Admin = 5,
};

// Group id -> level.
using AccessPerGroupMap = Dictionary<int32_t, AccessLevel>;

class DirectoryRules : public Record {
 public:
  AccessPerGroupMap AccessPerGroup;
  VSCM_RECORD(DirectoryRules);
};

class FileRules : public Record {
 public:
  static constexpr int32_t kUnlimitedRevisions = -1;
  // Revisions of the file kept available; -1 is unlimited.
  int32_t MaxRevisions = kUnlimitedRevisions;
  AccessPerGroupMap AccessPerGroup;
  // -1, or at least 1: 0 would be stored as "unlimited" and other negatives mean nothing.
  static bool IsValidMaxRevisions(int32_t value) {
    return value == kUnlimitedRevisions || value >= 1;
  }
  VSCM_RECORD(FileRules);
};

class BranchRules : public Record {
 public:
  std::optional<std::string> Name;
  AccessPerGroupMap AccessPerGroup;
  Dictionary<uint64_t, DirectoryRules> Directories;
  Dictionary<uint64_t, FileRules> Files;

  // MaxRevisions of the file's rules, or -1 when the file has none.
  int32_t GetMaximumNumberOfRevisionsAvailableForFile(uint64_t file_uid) const;
  VSCM_RECORD(BranchRules);
};

class RepositoryRules : public Record {
 public:
  std::optional<std::string> Name;
  AccessPerGroupMap AccessPerGroup;
  Dictionary<int32_t, BranchRules> Branches;
  VSCM_RECORD(RepositoryRules);
};

class ServerRules : public Record {
 public:
  static constexpr std::string_view kFileName = "Rules.json";

  AccessPerGroupMap AccessPerGroup;
  Dictionary<int32_t, RepositoryRules> Repositories;

  // A new server's rules: "Admin" gets Admin and "FileServers" FileServer at server level.
  static ServerRules CreateNew();

  // Names are hashed as passed, so letter case matters.
  const RepositoryRules* FindRepositoryRules(std::string_view repository) const;
  RepositoryRules* FindRepositoryRules(std::string_view repository);
  const BranchRules* FindBranchRules(std::string_view repository, std::string_view branch) const;
  BranchRules* FindBranchRules(std::string_view repository, std::string_view branch);

  // Where a rule for one group is looked for, most specific first: the file, its directories
  // from the innermost outwards, the branch, the repository and, when asked, the server.
  struct AccessQuery {
    std::string_view Repository;
    std::string_view Branch;
    std::span<const uint64_t> DirectoryUidsInnermostFirst;
    std::optional<uint64_t> FileUid;
    bool IncludeServerLevel = false;
  };
  // The level of the most specific rule that names the group, or none when no rule does.
  std::optional<AccessLevel> FindGroupAccess(const AccessQuery& query, int32_t group_id) const;

  VSCM_RECORD(ServerRules);
};

}  // namespace vscm
