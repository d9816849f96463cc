// The server's repository maps: any signed-in user may add a map, and only a server
// administrator may replace one that exists. Maps reach clients with the server information.
#include "protocol/records/upload_records.h"
#include "server/admin/internal/admin_answers.h"
#include "server/startup/vorlen_server.h"

namespace vscm {

admin::Answer VorlenServer::OnUploadRepositoryMapRequest(RequestContext& context) {
  auto& request = RequestAs<UploadRepositoryMapRequest>(context);
  if (!request.RepositoryMap) return admin::Code(ResultCode::InvalidParameters);
  const std::string name = request.RepositoryMap->Name.value_or("");
  RepositoryMaps& maps = state_.store().repository_maps();
  const RepositoryMap* existing = maps.Find(name);
  if (existing != nullptr) {
    if (!request.Overwrite) return admin::Code(ResultCode::RepositoryMapAlreadyExists);
    // Other users' workspaces are bound to the map by name: replacing it is an administrator's.
    if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
      return admin::Code(ResultCode::AdminError);
    }
  }
  std::optional<RepositoryMap> previous;
  if (existing != nullptr) previous = *existing;
  maps.insert_or_assign(name, std::move(*request.RepositoryMap));
  if (!state_.store().SaveRepositoryMaps()) {
    // What clients see stays what is stored.
    if (previous) {
      maps.insert_or_assign(name, std::move(*previous));
    } else {
      maps.erase(name);
    }
    return admin::Code(ResultCode::Failed);
  }
  return admin::Code(ResultCode::Ok);
}

}  // namespace vscm
