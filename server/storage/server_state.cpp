#include "server/storage/server_state.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/text/text.h"
#include "foundation/threading/parallel_for.h"
#include "protocol/results/validation.h"
#include "server/storage/keys_passphrase.h"
#include "server/storage/repository_scan.h"

namespace vscm {
namespace {

void Diag(const LogManager::AotLog& log, DiagTextId id) { DiagLogExtensions::DiagInfo(&log, id); }

Status StartUpError(const std::string& text) { return Status::Error(text); }

}  // namespace

ServerState::ServerState() : log_(LogManager::GetLogger("[Server]")) {}

Status ServerState::Open(const ServerPaths& paths, std::string_view server_name) {
  store_.SetPaths(paths);
  stashes_.SetPaths(paths);
  ids_.SetPath(paths.IdSequence);
  ids_.SetAfterSave([this] { store_.SaveConfiguration(); });

  // The key of "keys": a new server makes its secret, an existing one must have it.
  std::error_code ec;
  const bool existing = std::filesystem::is_directory(paths.Base, ec);
  auto passphrase = ResolveKeysPassphrase(paths, /*create_if_missing=*/!existing);
  if (passphrase.ok()) {
    store_.SetKeysKey(Crypto::GenerateVorlenKey(*passphrase));
  } else {
    log_.Error("No keys pass phrase: " + passphrase.status().message());
  }

  if (existing) {
    VSCM_RETURN_IF_ERROR(LoadExisting());
  } else {
    CreateNew(server_name);
  }
  store_.RefreshUserDatabaseText();
  store_.RefreshFileServerDatabaseText();
  store_.RefreshRulesText();
  // Repository threads come with branch storage; until then the descriptions are kept.
  repositories_ = ScanRepositories(paths);
  return ComputeIdCounters();
}

Status ServerState::LoadExisting() {
  Diag(log_, DiagTextId::VorlenServer_Log_ServerDirectoryFoundLoadingExistingServerFiles);
  if (!store_.LoadConfiguration()) return StartUpError("Error while loading configuration");
  if (!store_.LoadUserDatabase()) return StartUpError("Error while loading User database");
  bool changed = false;
  VorlenResult migrated = store_.user_database().MigrateAndValidateLoginNames(&changed);
  if (!migrated.IsOk()) {
    return StartUpError("Invalid user database state: " + migrated.Msg.value_or(""));
  }
  if (changed) store_.SaveUserDatabase();
  if (!store_.LoadFileServerDatabase()) {
    return StartUpError("Error while loading file server database");
  }
  if (!store_.LoadServerRules()) return StartUpError("Error while loading server rules");
  if (!store_.LoadRepositoryMaps()) return StartUpError("Error while loading repository maps");
  stashes_.LoadStash();
  stashes_.LoadStashAttachments();
  if (!store_.LoadUserKeys()) return StartUpError("Error while loading user keys");
  store_.user_database().Initialize();
  store_.SaveConfiguration();
  return Status::Ok();
}

void ServerState::CreateNew(std::string_view server_name) {
  Diag(log_, DiagTextId::VorlenServer_Log_ServerDirectoryNotFoundCreatingNewServer);
  store_.CreateNew(server_name);
  store_.SaveConfiguration();
  store_.SaveUserDatabase();
  store_.SaveFileServerDatabase();
  store_.SaveRepositoryMaps();
  store_.SaveUserKeys();
  store_.SaveRules();
}

Status ServerState::ComputeIdCounters() {
  ids_.LoadServerIdSequence();
  uint64_t highest = stashes_.HighestStashId();
  std::vector<std::string> folders;
  for (const RepositoryDesc& repo : repositories_) {
    for (const BranchDesc& branch : repo.Branches) {
      // A name from the description becomes a folder: one that could leave the repository's
      // folder is no branch (the repository does not load it either).
      if (!Validation::IsValidBranchName(branch.Name)) continue;
      folders.push_back(BranchFolder(store_.paths(), repo.Name.value_or(""), *branch.Name));
    }
  }
  // Each branch is a few folder listings of its own: they run side by side.
  std::vector<uint64_t> highest_of(folders.size(), 0);
  ForEachIndexInParallel(folders.size(), DefaultParallelism(),
                         [&](size_t i) { highest_of[i] = HighestStoredChangeListId(folders[i]); });
  for (uint64_t h : highest_of) highest = std::max(highest, h);
  // Pending file-operation ids come with branch storage, which knows each branch's highest.
  ids_.RaiseAbove(highest, /*highest_file_op_id=*/0);
  if (!ids_.SaveServerIdSequence()) return StartUpError("Error while saving server ID sequence");
  return Status::Ok();
}

}  // namespace vscm
