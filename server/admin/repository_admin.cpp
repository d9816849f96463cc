// The server's administration of repositories and access rules: creating and deleting
// repositories, deleting a branch with its stored files, the group levels of the rule tree and
// the per-file revision limit, the repository-level access test, and the hand-over of changed
// rules to every branch and file server. Every folder removed here lies inside "Repos/".
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/files/file_utils.h"
#include "protocol/records/access_admin_records.h"
#include "protocol/records/repository_records.h"
#include "protocol/records/upload_records.h"
#include "protocol/results/validation.h"
#include "server/admin/internal/admin_answers.h"
#include "server/startup/vorlen_server.h"

namespace vscm {
namespace {

using admin::Answer;
using admin::Code;
using admin::Name;

constexpr std::string_view kAdminUser = "Admin";
constexpr std::string_view kMainBranch = "main";

int32_t Hash(std::string_view s) { return VorlenStringExtension::VorlenHashCode(s); }

// The name of the map every new repository gets for its first branch.
std::string DefaultMapName(std::string_view repository, std::string_view branch) {
  return std::string(repository) + "-" + std::string(branch);
}

// Removes `relative` (a repository or branch folder below "Repos/") with everything in it.
// The path passes the same check as every path from outside, so nothing above "Repos/" can be
// named; links inside are removed, never followed. A missing folder is no error.
Status RemoveStoredFolder(const std::string& repositories_folder, const std::string& relative) {
  Result<std::filesystem::path> path = Utils::JoinPathUnderRoot(repositories_folder, relative);
  if (!path.ok()) return path.status();
  std::error_code ec;
  std::filesystem::remove_all(*path, ec);
  if (ec) return Status::Error(ec.message());
  return Status::Ok();
}

// A deletion whose stored files could not all be removed is no success, though its bookkeeping
// is done: the operator has to remove what remains.
Answer Removed(bool complete, std::string_view what) {
  if (complete) return Code(ResultCode::Ok);
  return std::make_shared<VorlenResult>(
      ResultCode::Failed, "Some stored files of the " + std::string(what) + " remain");
}

// The rule records below the server level. Records are made only when asked to (`create`).
RepositoryRules* RepositoryRecord(ServerRules& rules, const std::string& repository, bool create) {
  if (RepositoryRules* found = rules.FindRepositoryRules(repository)) return found;
  if (!create) return nullptr;
  RepositoryRules fresh;
  fresh.Name = repository;
  return &rules.Repositories.insert_or_assign(Hash(repository), std::move(fresh));
}

BranchRules* BranchRecord(ServerRules& rules, const std::string& repository,
                          const std::string& branch, bool create) {
  RepositoryRules* repo = RepositoryRecord(rules, repository, create);
  if (repo == nullptr) return nullptr;
  if (BranchRules* found = repo->Branches.Find(Hash(branch))) return found;
  if (!create) return nullptr;
  BranchRules fresh;
  fresh.Name = branch;
  return &repo->Branches.insert_or_assign(Hash(branch), std::move(fresh));
}

template <class R>
R* UidRecord(Dictionary<uint64_t, R>& records, uint64_t uid, bool create) {
  if (R* found = records.Find(uid)) return found;
  if (!create) return nullptr;
  return &records.insert_or_assign(uid, R());  // a new FileRules has no revision limit (-1)
}

// Where one group-level request puts its entry.
struct RuleTarget {
  enum class Scope { Repository, Branch, Directory, File };
  Scope Where = Scope::Repository;
  std::string Repository;  // the repository's stored name
  std::string Branch;
  uint64_t Uid = 0;
};

RuleTarget TargetOf(GroupAccessRequest& request, const std::string& repository) {
  RuleTarget t;
  t.Repository = repository;
  if (auto* scoped = dynamic_cast<BranchGroupAccessRequest*>(&request)) {
    t.Where = RuleTarget::Scope::Branch;
    t.Branch = Name(scoped->BranchName);
  }
  if (auto* directory = dynamic_cast<SetDirectoryAccessRequest*>(&request)) {
    t.Where = RuleTarget::Scope::Directory;
    t.Uid = directory->DirectoryUID;
  } else if (auto* file = dynamic_cast<SetFileAccessRequest*>(&request)) {
    t.Where = RuleTarget::Scope::File;
    t.Uid = file->FUID;
  }
  return t;
}

// The group table of the target; null when it does not exist and `create` is false.
AccessPerGroupMap* TargetTable(ServerRules& rules, const RuleTarget& t, bool create) {
  if (t.Where == RuleTarget::Scope::Repository) {
    RepositoryRules* repo = RepositoryRecord(rules, t.Repository, create);
    return repo ? &repo->AccessPerGroup : nullptr;
  }
  BranchRules* branch = BranchRecord(rules, t.Repository, t.Branch, create);
  if (branch == nullptr) return nullptr;
  switch (t.Where) {
    case RuleTarget::Scope::Branch:
      return &branch->AccessPerGroup;
    case RuleTarget::Scope::Directory: {
      DirectoryRules* d = UidRecord(branch->Directories, t.Uid, create);
      return d ? &d->AccessPerGroup : nullptr;
    }
    case RuleTarget::Scope::File: {
      FileRules* f = UidRecord(branch->Files, t.Uid, create);
      return f ? &f->AccessPerGroup : nullptr;
    }
    case RuleTarget::Scope::Repository:
      break;
  }
  return nullptr;
}

// After an entry was removed: directory and file records without groups go (a file's revision
// limit with it), then a branch record left with nothing. Repository records stay.
void PruneAfterClear(ServerRules& rules, const RuleTarget& t) {
  if (t.Where == RuleTarget::Scope::Repository) return;
  RepositoryRules* repo = RepositoryRecord(rules, t.Repository, false);
  BranchRules* branch = BranchRecord(rules, t.Repository, t.Branch, false);
  if (repo == nullptr || branch == nullptr) return;
  if (t.Where == RuleTarget::Scope::Directory) {
    if (const DirectoryRules* d = branch->Directories.Find(t.Uid); d && d->AccessPerGroup.empty()) {
      branch->Directories.erase(t.Uid);
    }
  } else if (t.Where == RuleTarget::Scope::File) {
    if (const FileRules* f = branch->Files.Find(t.Uid); f && f->AccessPerGroup.empty()) {
      branch->Files.erase(t.Uid);
    }
  }
  if (branch->AccessPerGroup.empty() && branch->Directories.empty() && branch->Files.empty()) {
    repo->Branches.erase(Hash(t.Branch));
  }
}

}  // namespace

bool VorlenServer::ValidateGroupAccessToRepository(const std::vector<int32_t>& group_ids,
                                                   std::string_view repository, AccessLevel level) {
  const UserDatabase& users = state_.store().user_database();
  const RepositoryRules* rules = state_.store().rules().FindRepositoryRules(repository);
  for (int32_t id : group_ids) {
    const UserGroup* group = users.FindUserGroupById(id);
    if (group == nullptr) continue;
    const std::string name = Name(group->Name);
    if (name == UserDatabase::kAdminGroupName || name == UserDatabase::kFileServersGroupName) {
      return true;
    }
    if (rules == nullptr) continue;
    const AccessLevel* granted = rules->AccessPerGroup.Find(id);
    if (granted != nullptr && static_cast<int32_t>(*granted) >= static_cast<int32_t>(level)) {
      return true;
    }
  }
  return false;
}

void VorlenServer::ApplyServerRulesToAllRepositoryBranchesAndFS() {
  ServerStore& store = state_.store();
  store.RefreshRulesText();
  // Each branch gets a copy of its own: the worker goes on changing the live rules while the
  // branch threads read theirs.
  const ServerRules& rules = store.rules();
  ForEachRepository([&](Repository& repo) {
    for (const std::string& branch : repo.BranchNames()) {
      auto request = std::make_unique<UpdateServerRulesRequest>(rules);
      request->RepositoryName = repo.Name();
      request->BranchName = branch;
      auto context = std::make_shared<RequestContext>(std::string(kAdminUser), std::move(request));
      context->IsInternal = true;
      repo.AddRequest(std::move(context));
    }
  });
  RaiseEventOnFileServers("RulesChanged");
}

Answer VorlenServer::OnCreateRepositoryRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  const std::string name = Name(RequestAs<CreateRepositoryRequest>(context).RepositoryName);
  // Internal callers skip the intake's checks; the name becomes a folder name either way.
  if (!Validation::IsValidRepositoryName(name)) return Code(ResultCode::InvalidParameters);
  // 1.
  if (GetRepositoryByName(name) != nullptr) return Code(ResultCode::RepositoryAlreadyExists);
  // A folder left by an earlier repository of that name would hand its old branches to the
  // new one; it is refused until the operator removed it.
  std::error_code ec;
  if (std::filesystem::exists(paths().Repositories + name, ec)) {
    log_.Error("Cannot create repository '" + name + "': its folder exists already");
    return Code(ResultCode::RepositoryAlreadyExists);
  }
  // The default map is checked before anything is made, so a refusal leaves nothing behind.
  const std::string map_name = DefaultMapName(name, kMainBranch);
  if (state_.store().repository_maps().contains(map_name)) {
    return Code(ResultCode::RepositoryMapAlreadyExists);
  }
  // 2.
  RepositoryDesc desc;
  desc.Name = name;
  desc.VersionMajor = 1;
  desc.VersionMinor = 0;
  BranchDesc main;
  main.Name = std::string(kMainBranch);
  main.RepositoryName = name;
  main.ParentBranchName = "root";
  main.RootRevisionCLID = 0;
  desc.Branches.push_back(main);
  // 3.
  Repository* repo = AddRepository(desc);
  if (repo == nullptr) return Code(ResultCode::RepositoryAlreadyExists);
  {
    MutexLock lock(state_.store().configuration_mutex());
    state_.repositories().push_back(desc);
    state_.store().SaveConfiguration();
  }
  repo->SaveDescription();
  // 4.
  RepositoryMap map(map_name);
  map.Set("/", name, kMainBranch);
  state_.store().repository_maps().insert_or_assign(map_name, std::move(map));
  state_.store().SaveRepositoryMaps();
  // 5.
  log_.Info("User '" + context.User() + "' created repository '" + name + "'");
  // 6. The in-process file server keeps the new repository's files.
  RequestContext fs_access(
      std::string(kAdminUser),
      std::make_unique<SetFSAccessToRepositoryRequest>(std::string(kDefaultFileServerName), name,
                                                       FileServerAccess::Primary));
  fs_access.IsInternal = true;
  ProcessAdminRequest(fs_access);
  // 7.
  RaiseEventOnFileServers("RepositoryCreated");
  return Code(ResultCode::Ok);
}

Answer VorlenServer::OnDeleteRepositoryRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  // 1.
  Repository* repo =
      GetRepositoryByName(Name(RequestAs<DeleteRepositoryRequest>(context).RepositoryName));
  if (repo == nullptr) return Code(ResultCode::InvalidRepository);
  const std::string name = repo->Name();
  const std::vector<std::string> branches = repo->BranchNames();
  // 2.
  repo->Shutdown();
  std::unique_ptr<Repository> gone = RemoveRepository(repo);
  gone.reset();
  // 3.
  bool complete = true;
  if (vscm::Status removed = RemoveStoredFolder(paths().Repositories, name); !removed.ok()) {
    log_.Error("Error while attempting to delete repository: " + removed.message());
    complete = false;
  }
  // 4.
  ServerStore& store = state_.store();
  if (store.rules().Repositories.erase(Hash(name))) {
    store.RefreshRulesText();
    store.SaveRules();
  }
  // 5.
  {
    MutexLock lock(store.configuration_mutex());
    auto& descriptions = state_.repositories();
    auto it = std::find_if(descriptions.begin(), descriptions.end(),
                           [&](const RepositoryDesc& d) { return d.Name == name; });
    if (it != descriptions.end()) descriptions.erase(it);
    store.SaveConfiguration();
  }
  Utils::RemoveFileIfPresent(paths().RepositoryDescription(name));
  // 6.
  {
    MutexLock lock(file_servers_.mutex());
    store.file_server_database().RemoveRepositoryBindings(name);
    file_servers_.RebuildFSConnectionsPerRepository_NoLock(store.file_server_database(),
                                                           RepositoryNames());
  }
  // 7. Only the default maps of this repository's own branches, and only while they map this
  // repository alone: "a-b-main" may as well be the map of the repository "a-b".
  for (const std::string& branch : branches) {
    const std::string map_name = DefaultMapName(name, branch);
    const RepositoryMap* map = store.repository_maps().Find(map_name);
    if (map != nullptr &&
        std::all_of(map->Entries.begin(), map->Entries.end(),
                    [&](const RepositoryMap::Entry& e) { return Name(e.Repository) == name; })) {
      store.repository_maps().erase(map_name);
    }
  }
  store.SaveRepositoryMaps();
  store.SaveFileServerDatabase();
  log_.Info("User '" + context.User() + "' deleted repository '" + name + "'");
  return Removed(complete, "repository");
}

Answer VorlenServer::OnDeleteRepositoryBranchRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  auto& request = RequestAs<DeleteRepositoryBranchRequest>(context);
  const std::string branch = Name(request.BranchName);
  if (!Validation::IsValidBranchName(branch)) return Code(ResultCode::InvalidParameters);
  // 1.
  Repository* repo = GetRepositoryByName(Name(request.RepositoryName));
  if (repo == nullptr) return Code(ResultCode::InvalidRepository);
  const std::string name = repo->Name();
  // 2. The repository's thread takes the branch out of its list first.
  auto inner = std::make_shared<RequestContext>(
      context.User(), std::make_unique<DeleteBranchRequest>(name, branch));
  inner->IsInternal = context.IsInternal;
  repo->AddRequest(inner);
  std::shared_ptr<const VorlenResult> answer;
  if (inner->WaitCompleted(kDeleteBranchTimeout)) answer = inner->Result();
  if (!answer) return Code(ResultCode::Failed);
  if (answer->Code != ResultCode::Ok) return std::make_shared<VorlenResult>(*answer);
  // 3.
  bool complete = true;
  if (vscm::Status removed = RemoveStoredFolder(paths().Repositories, name + "/Branches/" + branch);
      !removed.ok()) {
    log_.Error("Error while attempting to delete branch files '" + name + "/" + branch +
               "': " + removed.message());
    complete = false;
  }
  // 4.
  ServerStore& store = state_.store();
  if (RepositoryRules* rules = store.rules().FindRepositoryRules(name)) {
    rules->Branches.erase(Hash(branch));
  }
  store.SaveRules();
  ApplyServerRulesToAllRepositoryBranchesAndFS();
  // 5.
  bool maps_changed = false;
  std::vector<std::string> emptied;
  for (auto& [map_name, map] : store.repository_maps()) {
    auto& entries = map.Entries;
    for (size_t i = entries.size(); i-- > 0;) {
      if (Name(entries[i].Repository) == name && Name(entries[i].Branch) == branch) {
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
        maps_changed = true;
      }
    }
    if (entries.empty()) emptied.push_back(map_name);
  }
  for (const std::string& map_name : emptied) {
    store.repository_maps().erase(map_name);
    maps_changed = true;
  }
  if (maps_changed) store.SaveRepositoryMaps();
  log_.Info("User '" + context.User() + "' deleted branch '" + branch + "' of repository '" + name +
            "'");
  return Removed(complete, "branch");
}

Answer VorlenServer::OnSetGroupAccessRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  auto& request = RequestAs<GroupAccessRequest>(context);
  // 1. Compared as unsigned, so negatives are out of range too.
  if (static_cast<uint32_t>(request.AccessLvl) > static_cast<uint32_t>(AccessLevel::Admin)) {
    return Code(ResultCode::InvalidParameters);
  }
  // 2.
  const UserGroup* group =
      state_.store().user_database().FindUserGroupByName(Name(request.GroupName));
  if (group == nullptr) return Code(ResultCode::InvalidUserGroup);
  const int32_t group_id = group->Id;
  // 3.
  Repository* repo = GetRepositoryByName(Name(request.RepositoryName));
  if (repo == nullptr) return Code(ResultCode::InvalidParameters);
  const RuleTarget target = TargetOf(request, repo->Name());
  if (target.Where != RuleTarget::Scope::Repository && !repo->HasBranch(target.Branch)) {
    return Code(ResultCode::InvalidParameters);
  }
  // 4-6. A clear makes no records: there is nothing to remove from one that does not exist.
  ServerRules& rules = state_.store().rules();
  if (request.ClearCurrentValue) {
    AccessPerGroupMap* table = TargetTable(rules, target, false);
    if (table == nullptr || !table->erase(group_id)) return Code(ResultCode::Ok);
    PruneAfterClear(rules, target);
  } else {
    AccessPerGroupMap* table = TargetTable(rules, target, true);
    const AccessLevel* current = table->Find(group_id);
    if (current != nullptr && *current == request.AccessLvl) return Code(ResultCode::Ok);
    table->insert_or_assign(group_id, request.AccessLvl);
  }
  // 7.
  state_.store().SaveRules();
  ApplyServerRulesToAllRepositoryBranchesAndFS();
  return Code(ResultCode::Ok);
}

Answer VorlenServer::OnSetFileMaximumRevisionsRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  auto& request = RequestAs<SetFileMaximumRevisionsRequest>(context);
  // 1.
  const std::string branch = Name(request.BranchName);
  if (branch != kMainBranch) return Code(ResultCode::InvalidBranch);
  // 0 would read back as "unlimited" and other negatives mean nothing.
  if (!request.ClearCurrentValue && !FileRules::IsValidMaxRevisions(request.MaximumRevisions)) {
    return Code(ResultCode::InvalidParameters);
  }
  // 2.
  Repository* repo = GetRepositoryByName(Name(request.RepositoryName));
  if (repo == nullptr || !repo->HasBranch(branch)) return Code(ResultCode::InvalidParameters);
  // 3.
  BranchRules* rules = BranchRecord(state_.store().rules(), repo->Name(), branch, true);
  // 4.
  if (request.ClearCurrentValue) {
    if (FileRules* file = rules->Files.Find(request.FUID)) {
      file->MaxRevisions = FileRules::kUnlimitedRevisions;
    }
  } else {
    FileRules* file = UidRecord(rules->Files, request.FUID, true);
    if (file->MaxRevisions == request.MaximumRevisions) return Code(ResultCode::Ok);
    file->MaxRevisions = request.MaximumRevisions;
  }
  // 5.
  state_.store().SaveRules();
  ApplyServerRulesToAllRepositoryBranchesAndFS();
  return Code(ResultCode::Ok);
}

}  // namespace vscm
