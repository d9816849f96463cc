// WorkspaceAccess: what the signed-in user may do in the workspace, worked out from the server's
// user database and access rules after each login: the user's record and, per repository link,
// the access level on the linked repository and branch. The login thread replaces the state;
// other threads read snapshots.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/threading/mutex.h"
#include "protocol/model/repository_map.h"
#include "protocol/model/server_rules.h"
#include "protocol/model/user_database.h"

namespace vscm {

// The signed-in user's levels on one repository and one of its branches.
struct AccessLevels {
  AccessLevel Repository = AccessLevel::NoAccess;
  // Never below Repository.
  AccessLevel Branch = AccessLevel::NoAccess;
};

// Levels of `user` (null: nobody is signed in, so no access) under `rules`. Members of the
// administrators' group get Admin on both; otherwise each level is the highest that the
// repository's (then also the branch's) rules give any of the user's groups. Server-level rules
// play no part.
AccessLevels ComputeAccessLevels(const ServerRules& rules, const User* user,
                                 std::string_view repository, std::string_view branch);

// One repository link as the access rules see it.
struct RepositoryLinkAccess {
  std::string WorkspacePath;
  std::string Repository;
  std::string Branch;
  bool HasRepositoryRules = false;
  bool HasBranchRules = false;
  bool HasMainBranchRules = false;
  AccessLevels Levels;
};

class WorkspaceAccess {
 public:
  // What one answer of the server carried.
  struct Answer {
    std::optional<std::string> jsonUserDatabase;
    std::optional<std::string> jsonServerRules;
  };

  // Applies an answer. A user database that reads replaces the database and the signed-in
  // user (found by `login_name`, else by `stored_user_name`; none when neither finds one).
  // Rules that read replace the rules and the levels of every link. Text that does not read
  // leaves its part as it was. Answers the user's name when it differs from
  // `stored_user_name` even ignoring case, so the caller can correct the stored name.
  std::optional<std::string> Apply(const Answer& answer, std::string_view login_name,
                                   std::string_view stored_user_name,
                                   std::span<const RepositoryMap::Entry> links);

  // Snapshots; null or empty before the first answer that read.
  std::shared_ptr<const UserDatabase> Users() const;
  std::shared_ptr<const ServerRules> Rules() const;
  // The rules before the last Apply, for the re-evaluation of file revisions.
  std::shared_ptr<const ServerRules> PreviousRules() const;
  std::optional<User> SignedInUser() const;
  // The signed-in user's group ids; none while nobody is signed in.
  std::optional<std::vector<int32_t>> SignedInUserGroups() const;
  std::vector<RepositoryLinkAccess> Links() const;
  // The link bound to that workspace path; none when no link is.
  std::optional<RepositoryLinkAccess> FindLink(std::string_view workspace_path) const;

 private:
  mutable Mutex mu_;  // guards every member below
  std::shared_ptr<const UserDatabase> users_ VSCM_GUARDED_BY(mu_);
  std::shared_ptr<const ServerRules> rules_ VSCM_GUARDED_BY(mu_);
  std::shared_ptr<const ServerRules> previous_rules_ VSCM_GUARDED_BY(mu_);
  std::optional<User> signed_in_user_ VSCM_GUARDED_BY(mu_);
  std::vector<RepositoryLinkAccess> links_ VSCM_GUARDED_BY(mu_);
};

}  // namespace vscm
