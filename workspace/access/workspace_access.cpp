/*
 * Turns the user database and access rules that the server sends as JSON into the signed-in user's
 * access level on each repository link. Apply parses the text before it takes the lock, then
 * settles the user first and the link levels second, because the levels depend on the user's
 * groups. Databases and rules are published as shared pointers to const objects, so a reader that
 * holds one keeps a consistent view after a later Apply swaps it.
 */
#include "workspace/access/workspace_access.h"

#include <algorithm>

#include "foundation/json/json_text.h"
#include "foundation/text/text.h"

namespace vscm {
namespace {

constexpr std::string_view kMainBranch = "main";

// The highest level the map gives any of the groups, never below `floor`.
AccessLevel HighestFor(const AccessPerGroupMap& map, const std::vector<int32_t>& groups,
                       AccessLevel floor) {
  AccessLevel best = floor;
  for (int32_t group : groups) {
    const AccessLevel* level = map.Find(group);
    // A group without an entry in the map changes nothing, so with no match at all the result
    // stays at the floor.
    if (level != nullptr && *level > best) best = *level;
  }
  return best;
}

}  // namespace

AccessLevels ComputeAccessLevels(const ServerRules& rules, const User* user,
                                 std::string_view repository, std::string_view branch) {
  if (user == nullptr) return {};
  const std::vector<int32_t>& groups = user->GroupIds;
  // Checked before the rules are read, so an administrator gets Admin even on a repository that
  // has no rules.
  if (std::find(groups.begin(), groups.end(), UserDatabase::AdminGroupId()) != groups.end()) {
    return {AccessLevel::Admin, AccessLevel::Admin};
  }
  AccessLevels levels;
  if (const RepositoryRules* repo = rules.FindRepositoryRules(repository)) {
    levels.Repository = HighestFor(repo->AccessPerGroup, groups, AccessLevel::NoAccess);
  }
  // The branch starts from the repository's level, so branch rules can raise it but not lower it:
  // NoAccess on the repository with Admin on the branch gives Admin for the branch, while Admin on
  // the repository stays Admin whatever the branch rules say.
  levels.Branch = levels.Repository;
  if (const BranchRules* rules_of_branch = rules.FindBranchRules(repository, branch)) {
    levels.Branch = HighestFor(rules_of_branch->AccessPerGroup, groups, levels.Branch);
  }
  return levels;
}

std::optional<std::string> WorkspaceAccess::Apply(const Answer& answer, std::string_view login_name,
                                                  std::string_view stored_user_name,
                                                  std::span<const RepositoryMap::Entry> links) {
  std::optional<UserDatabase> users;
  if (answer.jsonUserDatabase) {
    users = Utils::DeserializeFromJsonString<UserDatabase>(*answer.jsonUserDatabase);
  }
  std::optional<ServerRules> rules;
  if (answer.jsonServerRules) {
    rules = Utils::DeserializeFromJsonString<ServerRules>(*answer.jsonServerRules);
  }

  MutexLock lock(mu_);
  std::optional<std::string> corrected_name;
  if (users) {
    // Has to run before the database is moved into a shared pointer to const below, after which it
    // can no longer be changed.
    users->Initialize();
    const User* user = users->FindUserByLoginName(login_name);
    if (user == nullptr) user = users->FindUserByName(stored_user_name);
    // Copies the record, because `user` points into the database that is moved away a few steps
    // later.
    signed_in_user_ = user ? std::optional<User>(*user) : std::nullopt;
    if (user && user->Name && !EqualsOrdinalIgnoreCase(*user->Name, stored_user_name)) {
      corrected_name = *user->Name;
    }
    users_ = std::make_shared<const UserDatabase>(std::move(*users));
  }
  // Runs even when the answer brought no readable rules; previous and current rules are then the
  // same object.
  previous_rules_ = rules_;
  if (rules) {
    auto current = std::make_shared<const ServerRules>(std::move(*rules));
    // When this answer carried no readable user database, this is the user from an earlier Apply.
    const User* user = signed_in_user_ ? &*signed_in_user_ : nullptr;
    std::vector<RepositoryLinkAccess> computed;
    for (const RepositoryMap::Entry& link : links) {
      RepositoryLinkAccess access;
      // Every link gets an entry, in the order of `links`, even without rules:
      // Workspace::ApplyAccessToLinks pairs entries and links by index.
      access.WorkspacePath = link.WorkspacePath.value_or("");
      access.Repository = link.Repository.value_or("");
      access.Branch = link.Branch.value_or("");
      access.HasRepositoryRules = current->FindRepositoryRules(access.Repository) != nullptr;
      access.HasBranchRules = current->FindBranchRules(access.Repository, access.Branch) != nullptr;
      access.HasMainBranchRules =
          current->FindBranchRules(access.Repository, kMainBranch) != nullptr;
      access.Levels = ComputeAccessLevels(*current, user, access.Repository, access.Branch);
      computed.push_back(std::move(access));
    }
    links_ = std::move(computed);
    rules_ = std::move(current);
  }
  return corrected_name;
}

std::shared_ptr<const UserDatabase> WorkspaceAccess::Users() const {
  MutexLock lock(mu_);
  return users_;
}

std::shared_ptr<const ServerRules> WorkspaceAccess::Rules() const {
  MutexLock lock(mu_);
  return rules_;
}

std::shared_ptr<const ServerRules> WorkspaceAccess::PreviousRules() const {
  MutexLock lock(mu_);
  return previous_rules_;
}

std::optional<User> WorkspaceAccess::SignedInUser() const {
  MutexLock lock(mu_);
  return signed_in_user_;
}

std::optional<std::vector<int32_t>> WorkspaceAccess::SignedInUserGroups() const {
  MutexLock lock(mu_);
  if (!signed_in_user_ || signed_in_user_->GroupIds.is_null()) return std::nullopt;
  return signed_in_user_->GroupIds;
}

std::vector<RepositoryLinkAccess> WorkspaceAccess::Links() const {
  MutexLock lock(mu_);
  return links_;
}

std::optional<RepositoryLinkAccess> WorkspaceAccess::FindLink(
    std::string_view workspace_path) const {
  MutexLock lock(mu_);
  for (const RepositoryLinkAccess& link : links_) {
    if (link.WorkspacePath == workspace_path) return link;
  }
  return std::nullopt;
}

}  // namespace vscm
