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
  if (parameters_.RefreshFileOperationsOnLogin) {
    // The login runs outside any unit of work; the refresh writes metadata, so it takes one.
    RequestRefreshFileOperations refresh;
    (void)ExecuteActionInGlobalMutex([&] { (void)UpdateActiveFileOperations(refresh); });
  }
  // The branch and stash refreshes join here with their layers.
  return login;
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
      std::lock_guard lock(description_mu_);
      description_.Username = *corrected;
    }
    Status saved = Save();
    if (!saved.ok()) logger_->Error(saved.message());
  }
  // The file model recomputes its directory and file access levels from these here.
}

}  // namespace vscm
