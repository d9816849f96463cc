// A second process for the workspace tests: it loads the fixture workspace under the data
// directory given as its first argument, or holds that workspace's work mutex.
//
//   workspace_test_host <data dir> load   "in-use" and exit 3 when the workspace is loaded
//                                         elsewhere; else load it, print "ready", and unload
//                                         at the end of standard input (exit 0)
//   workspace_test_host <data dir> hold   take the work mutex, print "holding", and keep it
//                                         until killed
//   workspace_test_host <data dir> churn-cls  append changelists to the fixture's cls.json one
//                                         save at a time, printing the count after each save,
//                                         until killed
//   workspace_test_host <data dir> sync <server> <thumbprint> <fs port> <root> <changelist>
//                                         load alice's workspace "sync-kill" at <root>, sign in,
//                                         refresh, print "syncing", sync the whole workspace to
//                                         the changelist and print "synced <code>" (exit 0)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "cli/startup.h"
#include "foundation/files/application_data_path.h"
#include "tests/workspace/sync/sync_workspace_test_util.h"
#include "tests/workspace/workspace_fixture_test_util.h"
#include "workspace/engine/workspace.h"

namespace vscm::testing {
namespace {

int Load(const std::string& data_dir) {
  if (Workspace::IsWorkspaceInUse(kFixtureUser, kFixtureServerGuid, kFixtureWorkspace)) {
    std::cout << "in-use" << std::endl;
    return 3;
  }
  Workspace workspace;
  Workspace::InitializationParams params;
  params.ReconcileOnFirstConnection = false;
  if (!workspace.Initialize(FixtureDescription(data_dir + "root"), params).ok()) return 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!workspace.Initialized()) {
    if (std::chrono::steady_clock::now() > deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  workspace.Shutdown();
  return 0;
}

int Hold(const std::string& data_dir) {
  auto paths = WorkspacePaths::Build(data_dir, kFixtureWorkspace, kFixtureUser, kFixtureServerGuid);
  if (!paths.ok()) return 1;
  auto table = WorkspaceMutexTable::For(paths->LocksFolder, kFixtureUser, kFixtureServerGuid,
                                        kFixtureWorkspace);
  auto mutex = NamedMutex::Open(table.WorkMutexName, table.WorkMutexFile);
  if (!mutex.ok()) return 1;
  auto waited = mutex->Wait(std::chrono::seconds(30));
  if (!waited.ok() || *waited == NamedMutex::WaitResult::kTimedOut) return 1;
  std::cout << "holding" << std::endl;
  for (;;) ::pause();
}

int ChurnChangeLists(const std::string& data_dir) {
  const auto path = FixtureMetadataFolder(data_dir) / "workspacecls" / "cls.json";
  WorkspaceChangeListStore store(path.string(), kFixtureUser, /*save=*/true);
  store.Load(nullptr);
  // Large entries keep each write long, so that kills land inside writes too.
  const std::string filler(8'000, 'x');
  for (uint64_t id = 10'000 + store.Snapshot().size();; ++id) {
    store.CreateWorkspaceCL(id, "churn " + filler);
    if (!store.Save().ok()) return 1;
    std::cout << store.Snapshot().size() << std::endl;
  }
}

int Sync(char** argv) {
  Workspace workspace;
  const WorkspaceDesc desc =
      testing_util::SyncWorkspaceDescription("sync-kill", argv[6], std::stoi(argv[5]));
  if (!workspace.Initialize(desc, testing_util::SyncWorkspaceParams(argv[3], argv[4])).ok()) {
    return 1;
  }
  if (!testing_util::WaitUntilConnected(workspace)) return 4;
  auto refreshed = testing_util::RunRequest(workspace, std::make_shared<RequestRefreshWorkspace>());
  if (!refreshed || refreshed->Code != ResultCode::Ok) return 5;
  std::cout << "syncing" << std::endl;
  auto synced = testing_util::RunRequest(workspace, testing_util::SyncAll(std::stoull(argv[7])));
  std::cout << "synced " << (synced ? ResultCodeToString(synced->Code) : std::string("none"))
            << std::endl;
  workspace.Shutdown();
  return 0;
}

}  // namespace
}  // namespace vscm::testing

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  vscm::RegisterProcessComponents();
  std::string error;
  if (!vscm::Utils::SetApplicationDataPathPathOverride(argv[1], &error)) return 1;
  const std::string data_dir = *vscm::Utils::GetApplicationDataPath();
  const std::string mode = argv[2];
  if (mode == "load") return vscm::testing::Load(data_dir);
  if (mode == "hold") return vscm::testing::Hold(data_dir);
  if (mode == "churn-cls") return vscm::testing::ChurnChangeLists(data_dir);
  if (mode == "sync" && argc == 8) return vscm::testing::Sync(argv);
  return 2;
}
