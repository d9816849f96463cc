// The server's identity-provider settings: read and replaced whole by administrators. A change
// applies from the next identity-provider login on.
#include "protocol/records/server_info_records.h"
#include "protocol/records/upload_records.h"
#include "server/admin/internal/admin_answers.h"
#include "server/startup/vorlen_server.h"

namespace vscm {

admin::Answer VorlenServer::OnGetOpenIdConnectConfigurationRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return admin::Code(ResultCode::AdminError);
  }
  ServerStore& store = state_.store();
  // Held until the result is built, so an update cannot replace the settings while they are being
  // read.
  MutexLock lock(store.configuration_mutex());
  return std::make_shared<GetOpenIdConnectConfigurationResult>(ResultCode::Ok,
                                                               store.configuration().OIDC);
}

admin::Answer VorlenServer::OnUpdateOpenIdConnectConfigurationRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return admin::Code(ResultCode::AdminError);
  }
  auto& request = RequestAs<UpdateOpenIdConnectConfigurationRequest>(context);
  ServerStore& store = state_.store();
  {
    // Id allocations save the configuration from repository threads.
    MutexLock lock(store.configuration_mutex());
    // Kept so that a failed save can be undone.
    std::optional<OIDCConfiguration> previous = store.configuration().OIDC;
    // A request without a configuration stores a default-constructed one; it does not leave the
    // old settings in place.
    store.configuration().OIDC = request.Configuration.value_or(OIDCConfiguration());
    if (!store.SaveConfiguration()) {
      // Still under the same lock, so other holders of the mutex see either the old settings or
      // the saved new ones, never a value that failed to save.
      store.configuration().OIDC = std::move(previous);
      return admin::Code(ResultCode::Failed);
    }
  }
  // Logged after the lock's scope has ended, and only when the save succeeded.
  log_.Info("User '" + context.User() + "' updated OIDC configuration");
  return admin::Code(ResultCode::Ok);
}

}  // namespace vscm
