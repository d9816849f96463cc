/*
 * Runs a worker call directly on this workspace and leaves other requests to
 * Workspace::RunHandler.
 */
#include "helper/core/helper_workspace.h"

namespace vscm {

std::shared_ptr<const VorlenResult> HelperWorkspace::RunHandler(Request& request) {
  if (auto* call = dynamic_cast<WorkerCallRequest*>(&request)) return call->Run(*this);
  return Workspace::RunHandler(request);
}

}  // namespace vscm
