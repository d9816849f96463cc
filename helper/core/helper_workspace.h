// HelperWorkspace: the workspace the helper loads. It is the engine's Workspace with one
// addition: a call the helper hands to the worker thread, so that the helper reads and changes
// the live model (files, flags, links, new changelist ids) only where the engine itself does.
#pragma once

#include <functional>
#include <memory>

#include "workspace/engine/workspace.h"

namespace vscm {

// A unit of work the helper runs on the worker, inside the work mutex, like any queued request.
// Not a stored or wire kind: only HelperWorkspace knows how to run it.
class WorkerCallRequest : public WorkspaceRequest {
 public:
  using Call = std::function<std::shared_ptr<const VorlenResult>(Workspace& workspace)>;
  // A code outside the engine's table; its requests never leave the process.
  static constexpr RequestKind kKind = static_cast<RequestKind>(1000);

  explicit WorkerCallRequest(Call call) : WorkspaceRequest(kKind), call_(std::move(call)) {}

  std::shared_ptr<const VorlenResult> Run(Workspace& workspace) const { return call_(workspace); }

 private:
  Call call_;
};

class HelperWorkspace : public Workspace {
 public:
  ~HelperWorkspace() override { Shutdown(); }

 protected:
  std::shared_ptr<const VorlenResult> RunHandler(Request& request) override;
};

}  // namespace vscm
