/*
 * Fills the default contract set with the data model's records, enums and collections. Records
 * that travel go through a second helper that also enters them in the type registry; the others go
 * into the set alone. Records are added without a name, while enums and collections are given
 * theirs as text at the call.
 */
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

// The comma fold makes one Add call per listed type, in the order listed, so adding a record means
// adding its name to a list below.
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
                RepositoryLinkDesc>(aot);
  // Stored records that never travel on their own.
  AddAll<ServerConfiguration, ServerIdContainer, RepositoryDesc, BranchDesc, RepositoryMap::Entry>(
      aot);
  aot.Add<AccessLevel>("AccessLevel");
  aot.Add<FileServerAccess>("FileServerAccess");
  // Collections of these records, as members and as whole files ("RepositoryMaps.json").
  aot.Add<AccessPerGroupMap>("DictionaryInt32AccessLevel");
  // The key type is part of the registered type, so a map keyed by int32_t and one keyed by
  // uint64_t need separate entries.
  aot.Add<Dictionary<int32_t, RepositoryRules>>("DictionaryInt32RepositoryRules");
  aot.Add<Dictionary<int32_t, BranchRules>>("DictionaryInt32BranchRules");
  aot.Add<Dictionary<uint64_t, DirectoryRules>>("DictionaryUInt64DirectoryRules");
  aot.Add<Dictionary<uint64_t, FileRules>>("DictionaryUInt64FileRules");
  aot.Add<Dictionary<std::string, FileServerAccess>>("DictionaryStringFileServerAccess");
  aot.Add<RepositoryMaps>("DictionaryStringRepositoryMap");
  // The type is taken from the member itself, so the registration follows a change of its
  // container or element; the name text does not and must be changed by hand.
  aot.Add<decltype(UserDatabase::UserGroups)>("ListUserGroup");
  aot.Add<decltype(UserDatabase::Users)>("ListUser");
  aot.Add<std::vector<FileServerInfo>>("ListFileServerInfo");
  aot.Add<std::vector<FileServerRepositoryBindings>>("ListFileServerRepositoryBindings");
  aot.Add<std::vector<RepositoryDesc>>("ListRepositoryDesc");
  aot.Add<std::vector<BranchDesc>>("ListBranchDesc");
  aot.Add<std::vector<RepositoryMap::Entry>>("ListEntry");
  aot.Add<UserKeys>("SortedDictionaryInt32VorlenKey");
}

}  // namespace vscm
