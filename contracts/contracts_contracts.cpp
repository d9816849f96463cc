#include "contracts/contracts_contracts.h"

#include "contracts/file_server_status.h"
#include "contracts/refresh_cache.h"
#include "foundation/json/contract_set.h"
#include "protocol/model/change_list.h"

namespace vscm {

void RegisterContractsContracts() {
  // The file server's set: its status file, and the attachment lists and stash-attachment map
  // that every role saves and reads through it (same forms as the shared set's).
  ContractSet& fs = VorlenFileServerJsonContext::Default();
  using ServerStatus = FileServerStatus::ServerStatus;
  using RepositoryStatus = ServerStatus::RepositoryStatus;
  fs.Add<FileServerStatus>();
  fs.Add<ServerStatus>();
  fs.Add<RepositoryStatus>();
  fs.Add<RepositoryStatus::BranchStatus>();
  fs.Add<Dictionary<std::string, ServerStatus>>("DictionaryStringServerStatus");
  fs.Add<Dictionary<std::string, RepositoryStatus>>("DictionaryStringRepositoryStatus");
  fs.Add<Dictionary<std::string, RepositoryStatus::BranchStatus>>("DictionaryStringBranchStatus");
  fs.Add<Dictionary<std::string, std::string>>("DictionaryStringString");
  fs.Add<FileServerAccess>("FileServerAccess");
  fs.Add<ChangeListAttachment>();
  fs.Add<ChangeListAttachmentList>("ListChangeListAttachment");
  fs.Add<ChangeListAttachmentMetadata>("FileServerStashAttachments");
  fs.Add<UInt128>("UInt128");
  fs.Add<int64_t>("Int64");
  fs.Add<uint64_t>("UInt64");
  fs.Add<std::optional<std::string>>("String");

  // The workspace engine's set, which matches member names exactly: the refresh cache and the
  // per-file sorted maps.
  ContractSet& ws = WorkspaceJsonContext::Default();
  ws.Add<RefreshCacheFileData>();
  ws.Add<RefreshCache>("DictionaryUInt64RefreshCacheFileData");
  ws.Add<std::map<uint64_t, int64_t>>("SortedDictionaryUInt64Int64");
  ws.Add<std::map<uint64_t, uint32_t>>("SortedDictionaryUInt64UInt32");
  ws.Add<std::map<uint64_t, uint64_t>>("SortedDictionaryUInt64UInt64");
  ws.Add<UInt128>("UInt128");
  ws.Add<int64_t>("Int64");
  ws.Add<uint32_t>("UInt32");
  ws.Add<uint64_t>("UInt64");
}

}  // namespace vscm
