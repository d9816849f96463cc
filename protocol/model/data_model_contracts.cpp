#include "protocol/data_model_contracts.h"

#include "foundation/aot_type_registry.h"
#include "foundation/contract_set.h"
#include "protocol/file_server_database.h"
#include "protocol/oidc_configuration.h"
#include "protocol/progression_tracker.h"
#include "protocol/repository_map.h"
#include "protocol/server_configuration.h"
#include "protocol/server_rules.h"
#include "protocol/user_database.h"

namespace vscm {
namespace {

template <class... T>
void AddAll(ContractSet& set) {
  (set.Add<T>(), ...);
}
// Records that travel in envelopes, and so may be read by their type name.
template <class... T>
void AddTravelling(ContractSet& set) {
  (set.Add<T>(), ...);
  (AotTypeRegistry::Add<T>(), ...);
}

}  // namespace

void RegisterDataModelContracts() {
  ContractSet& aot = AotJsonContext::Default();
  AddTravelling<UserDatabase, User, UserGroup, ServerRules, RepositoryRules, BranchRules,
                DirectoryRules, FileRules, FileServerDatabase, FileServerInfo,
                FileServerRepositoryBindings, RepositoryMap, OIDCConfiguration, ProgressionTracker,
                RepositoryLinkDesc>(
      aot);
  // Stored records that never travel on their own.
  AddAll<ServerConfiguration, ServerIdContainer, RepositoryDesc, BranchDesc, RepositoryMap::Entry>(
      aot);
  // Collections of these records, as members and as whole files ("RepositoryMaps.json").
  AddAll<AccessPerGroupMap, Dictionary<int32_t, RepositoryRules>, Dictionary<int32_t, BranchRules>,
         Dictionary<uint64_t, DirectoryRules>, Dictionary<uint64_t, FileRules>,
         Dictionary<std::string, FileServerAccess>, RepositoryMaps,
         std::vector<std::unique_ptr<UserGroup>>, std::vector<std::unique_ptr<User>>,
         std::vector<FileServerInfo>, std::vector<FileServerRepositoryBindings>,
         std::vector<RepositoryDesc>, std::vector<BranchDesc>, std::vector<RepositoryMap::Entry>,
         UserKeys>(aot);
}

}  // namespace vscm
