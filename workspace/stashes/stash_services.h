// StashServices: what the engine gives its two stash areas, WorkspaceStashes and StashRetrieval,
// when it makes them. The stores named here are shared with other areas and owned by the
// engine; everything named outlives the areas.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/text/log_manager.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/records/server_info_records.h"
#include "protocol/results/vorlen_result.h"
#include "workspace/engine/engine_services.h"
#include "workspace/engine/initialization_params.h"
#include "workspace/index/workspace_index.h"
#include "workspace/metadata/file_revisions.h"
#include "workspace/metadata/workspace_change_list_store.h"
#include "workspace/requests/request.h"
#include "workspace/stashes/stash_lists.h"

namespace vscm {

class Workspace;

struct StashServices {
  // The engine's request-level entry points: file operations, workspace changelists, stash
  // lookups and the transfers of the files.
  Workspace& engine;
  WorkspaceIndex& index;
  StashLists& lists;
  WorkspaceChangeListStore& workspace_cls;
  FileRevisions& revisions;
  // The normalised root folder.
  const std::string& root_path;
  const WorkspaceInitializationParams& parameters;
  const LogManager::AotLog* logger;
  WorkerClient client;
  // The user the stashes and their operations name.
  std::function<std::string()> local_user;
  // A fresh server-wide id; null without a connection or an answer.
  std::function<std::shared_ptr<AllocateServerIdResult>()> fetch_server_id;
  InPlaceRun run_in_place;
  // Brings the remote stash list up to the server's.
  std::function<VorlenResult()> update_remote_stashes;
  // Raise the engine's notifications: its visible state, its workspace changelists.
  EngineNotification changed;
  EngineNotification workspace_cls_changed;
};

}  // namespace vscm
