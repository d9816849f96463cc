#include "protocol/model/data_model_contracts.h"

#include "foundation/json/aot_type_registry.h"
#include "foundation/json/contract_set.h"
#include "protocol/model/file_server_database.h"
#include "protocol/model/oidc_configuration.h"
#include "protocol/model/progression_tracker.h"
#include "protocol/model/repository_map.h"
#include "protocol/model/server_configuration.h"
#include "protocol/model/server_rules.h"
#include "protocol/model/user_database.h"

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
