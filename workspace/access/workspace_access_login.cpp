// The workspace's checks right after a successful login: the server's version, then the user
// database and access rules.
#include "foundation/values/version.h"
#include "workspace/engine/workspace.h"

namespace vscm {

VorlenResult Workspace::CompleteLogin(VorlenResult login) {
  // A server this program cannot speak with must not feed it data: refuse before refreshing.
  if (!ValidateServerCompatibility()) {
    return VorlenResult(ResultCode::IncompatibleVersion, UserTextId::Result_IncompatibleVersion,
                        {});
  }
  if (parameters_.RefreshUserDatabaseOnLogin) UpdateUserDatabase();
  if (parameters_.RefreshFileServerDatabaseOnLogin) (void)UpdateFileServerDatabase();
  if (parameters_.RefreshBranchInfoOnLogin) (void)UpdateRepositoryBranchInfo();
  if (parameters_.RefreshFileOperationsOnLogin) {
    // The login runs outside any unit of work; the refresh writes metadata, so it takes one.
    RequestRefreshFileOperations refresh;
    (void)ExecuteActionInGlobalMutex([&] { (void)UpdateActiveFileOperations(refresh); });
  }
  if (parameters_.RefreshRemoteStashesOnLogin) {
    (void)ExecuteActionInGlobalMutex([&] { sync_->UpdateActiveRemoteStashes(); });
  }
  return login;
}

bool Workspace::UpdateRepositoryBranchInfo() {
  for (RepositoryLink* link : links_->Links()) {
    std::shared_ptr<GetRepositoryBranchInfoResult> info;
    if (client_ && client_->IsConnectionOpened()) {
      info = client_->GetRepositoryBranchInfo(link->Repository(), link->Branch());
    }
    const bool ok = info && info->Code == ResultCode::Ok;
    const ResultCode cause = info ? info->Code : ResultCode::Failed;
    link->SetBranchInfo(std::move(info));
    // A branch that is gone (or that nobody answered for) never takes part again in this load.
    if (!ok) SetRepositoryLinkFaulted(*link, cause);
  }
  return true;
}

bool Workspace::ValidateServerCompatibility() {
  std::shared_ptr<GetServerInfoResult> info = FetchServerInfo();
  if (!info || info->Code != ResultCode::Ok) return false;
  const Version client;
  return Version::IsClientCompatibleWithServer(&client, info->Version ? &*info->Version : nullptr);
}

void Workspace::UpdateUserDatabase() {
  std::shared_ptr<GetUserDatabaseResult> answer = FetchUserDatabase();
  if (!answer || answer->Code != ResultCode::Ok) return;
  const WorkspaceDesc description = Description();
  std::vector<RepositoryMap::Entry> links;
  if (description.RepositoryMap) links = description.RepositoryMap->Entries;
  std::optional<std::string> corrected =
      access_.Apply({answer->jsonUserDatabase, answer->jsonServerRules}, EffectiveLoginName(),
                    description.Username.value_or(""), links);
  if (corrected) {
    {
      MutexLock lock(description_mu_);
      description_.Username = *corrected;
    }
    Status saved = Save();
    if (!saved.ok()) logger_->Error(saved.message());
  }
  ApplyAccessToLinks();
}

void Workspace::ApplyAccessToLinks() {
  const std::shared_ptr<const ServerRules> rules = access_.Rules();
  const std::vector<RepositoryLinkAccess> levels = access_.Links();
  const std::vector<RepositoryLink*> links = links_->Links();
  // One access entry per map entry, as one link per map entry, in the same order.
  for (size_t i = 0; i < links.size(); ++i) {
    RepositoryLink& link = *links[i];
    link.SetDefaultAccessLevel(i < levels.size() ? static_cast<int32_t>(levels[i].Levels.Branch)
                                                 : 0);
    const BranchRules* branch =
        rules ? rules->FindBranchRules(link.Repository(), link.Branch()) : nullptr;
    link.SetBranchRules(branch ? std::optional<BranchRules>(*branch) : std::nullopt);
    const BranchRules* main = rules ? rules->FindBranchRules(link.Repository(), "main") : nullptr;
    link.SetRevisionLimitRules(main ? std::optional<BranchRules>(*main) : std::nullopt);
  }
  if (auto groups = access_.SignedInUserGroups()) index_->SetSignedInUserGroups(*groups);
  index_->ReEvaluateAccessLevelsForAllWorkspaceDirectoriesRecursively(*index_->RootDirectory());
  const std::shared_ptr<const ServerRules> previous = access_.PreviousRules();
  links_->ReEvaluateFileRevisions(previous.get(), rules.get());
}

}  // namespace vscm
