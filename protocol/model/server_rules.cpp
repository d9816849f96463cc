/*
 * Finds access levels and revision limits in the rule tree. Repository and branch names are hashed
 * with VorlenHashCode to get their keys, and a branch is reachable only through its repository.
 * FindGroupAccess walks from the file up to the server and stops at the first rule that names the
 * group. The methods that find repository or branch rules return pointers into the tree, valid
 * only while the entry stays in place.
 */
#include "protocol/model/server_rules.h"

#include "foundation/crypto/vorlen_string_extension.h"
#include "protocol/model/user_database.h"

namespace vscm {

using VorlenStringExtension::VorlenHashCode;

VSCM_DEFINE_CONTRACT(DirectoryRules, "VorlenSCM.DirectoryRules", "VorlenSCM") {
  c.Member("AccessPerGroup", &DirectoryRules::AccessPerGroup);
}

VSCM_DEFINE_CONTRACT(FileRules, "VorlenSCM.FileRules", "VorlenSCM") {
  c.Member("MaxRevisions", &FileRules::MaxRevisions);
  c.Member("AccessPerGroup", &FileRules::AccessPerGroup);
}

VSCM_DEFINE_CONTRACT(BranchRules, "VorlenSCM.BranchRules", "VorlenSCM") {
  c.Member("Name", &BranchRules::Name);
  c.Member("AccessPerGroup", &BranchRules::AccessPerGroup);
  c.Member("Directories", &BranchRules::Directories);
  c.Member("Files", &BranchRules::Files);
}

VSCM_DEFINE_CONTRACT(RepositoryRules, "VorlenSCM.RepositoryRules", "VorlenSCM") {
  c.Member("Name", &RepositoryRules::Name);
  c.Member("AccessPerGroup", &RepositoryRules::AccessPerGroup);
  c.Member("Branches", &RepositoryRules::Branches);
}

VSCM_DEFINE_CONTRACT(ServerRules, "VorlenSCM.ServerRules", "VorlenSCM") {
  c.Member("AccessPerGroup", &ServerRules::AccessPerGroup);
  c.Member("Repositories", &ServerRules::Repositories);
}

int32_t BranchRules::GetMaximumNumberOfRevisionsAvailableForFile(uint64_t file_uid) const {
  const FileRules* rules = Files.Find(file_uid);
  return rules == nullptr ? FileRules::kUnlimitedRevisions : rules->MaxRevisions;
}

ServerRules ServerRules::CreateNew() {
  ServerRules rules;
  rules.AccessPerGroup.insert_or_assign(UserDatabase::AdminGroupId(), AccessLevel::Admin);
  rules.AccessPerGroup.insert_or_assign(UserDatabase::FileServersGroupId(),
                                        AccessLevel::FileServer);
  return rules;
}

const RepositoryRules* ServerRules::FindRepositoryRules(std::string_view repository) const {
  // Only the hash is looked up, not the stored Name, so an entry must be filed under the
  // VorlenHashCode of its name to be found.
  return Repositories.Find(VorlenHashCode(repository));
}
RepositoryRules* ServerRules::FindRepositoryRules(std::string_view repository) {
  return Repositories.Find(VorlenHashCode(repository));
}

const BranchRules* ServerRules::FindBranchRules(std::string_view repository,
                                                std::string_view branch) const {
  const RepositoryRules* repo = FindRepositoryRules(repository);
  return repo == nullptr ? nullptr : repo->Branches.Find(VorlenHashCode(branch));
}
BranchRules* ServerRules::FindBranchRules(std::string_view repository, std::string_view branch) {
  RepositoryRules* repo = FindRepositoryRules(repository);
  return repo == nullptr ? nullptr : repo->Branches.Find(VorlenHashCode(branch));
}

// Specificity beats level: with Admin on the repository and Read on the innermost directory, the
// group gets Read. Levels are neither merged nor compared.
std::optional<AccessLevel> ServerRules::FindGroupAccess(const AccessQuery& query,
                                                        int32_t group_id) const {
  auto in = [group_id](const AccessPerGroupMap& map) -> std::optional<AccessLevel> {
    if (const AccessLevel* level = map.Find(group_id)) return *level;
    // None lets the search go on to the next level, unlike a stored NoAccess, which is an answer
    // and ends it.
    return std::nullopt;
  };
  const RepositoryRules* repo = FindRepositoryRules(query.Repository);
  const BranchRules* branch = repo ? repo->Branches.Find(VorlenHashCode(query.Branch)) : nullptr;
  if (branch != nullptr) {
    if (query.FileUid) {
      if (const FileRules* file = branch->Files.Find(*query.FileUid)) {
        if (auto level = in(file->AccessPerGroup)) return level;
      }
    }
    // The caller's order decides here: the first listed directory that names the group wins, so an
    // outermost-first list would put the wider rule ahead.
    for (uint64_t uid : query.DirectoryUidsInnermostFirst) {
      if (const DirectoryRules* dir = branch->Directories.Find(uid)) {
        if (auto level = in(dir->AccessPerGroup)) return level;
      }
    }
    if (auto level = in(branch->AccessPerGroup)) return level;
  }
  // Also reached when the branch has no rules of its own, so the repository's level still applies.
  if (repo != nullptr) {
    if (auto level = in(repo->AccessPerGroup)) return level;
  }
  if (query.IncludeServerLevel) return in(AccessPerGroup);
  return std::nullopt;
}

}  // namespace vscm
