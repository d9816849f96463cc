// Untrusted stored texts through the shared data model: read as each stored file of the model,
// then indexed, migrated, queried and written again. Nothing may crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/startup.h"
#include "foundation/json/json_text.h"
#include "protocol/model/file_server_database.h"
#include "protocol/model/repository_map.h"
#include "protocol/model/server_configuration.h"
#include "protocol/model/server_rules.h"
#include "protocol/model/user_database.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Done once before the first input, so the registration is in place for every run.
  vscm::RegisterProcessComponents();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vscm;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The same text is tried as each model type in turn. A text that does not read as one type skips
  // that block only and still reaches the others.
  if (auto db = Utils::DeserializeFromJsonString<UserDatabase>(text)) {
    bool changed = false;
    (void)db->MigrateAndValidateLoginNames(&changed);
    // The calls after this use fixed names, which the input may already contain, so their results
    // are ignored: a refusal is as acceptable as a success.
    db->Initialize();
    (void)db->FindUserByName("admin");
    (void)db->FindUserByLoginName("admin");
    (void)db->CreateUserGroup("Group1");
    (void)db->CreateUser("user1", "user1", "", "Admin", {"Admin"}, false, {}, false);
    (void)db->AssignUserToGroup("user1", "Group1");
    (void)db->DeleteUser("user1");
    (void)Utils::SerializeObjectToJsonString(*db, true);
  }
  if (auto rules = Utils::DeserializeFromJsonString<ServerRules>(text)) {
    const uint64_t dirs[] = {1, 2};
    (void)rules->FindGroupAccess({"Game", "main", dirs, 3, true}, 5);
    (void)Utils::SerializeObjectToJsonString(*rules, true);
  }
  if (auto fsdb = Utils::DeserializeFromJsonString<FileServerDatabase>(text)) {
    (void)fsdb->SetFileServerAccessToRepository("FS-DEFAULT", "Game", FileServerAccess::Primary);
    (void)fsdb->FetchAllFileServersForRepository("Game");
    (void)fsdb->DeleteFileServer("FS-DEFAULT");
    (void)Utils::SerializeObjectToJsonString(*fsdb, true);
  }
  if (auto maps = Utils::DeserializeFromJsonString<RepositoryMaps>(text)) {
    // Taken by reference, so the entry set below becomes part of the maps that are serialized
    // after the loop. A map is changed and searched whatever IsValid answers.
    for (auto& [name, map] : *maps) {
      (void)map.IsValid();
      // The path mixes both kinds of slash, and the lookup after it asks for a path written with
      // forward slashes alone.
      map.Set("/a\\b", "R", "B");
      (void)map.FindEntryForPath("/a/b/c");
    }
    (void)Utils::SerializeObjectToJsonString(*maps, true);
  }
  if (auto config = Utils::DeserializeFromJsonString<ServerConfiguration>(text)) {
    (void)Utils::SerializeObjectToJsonString(*config, true);
  }
  return 0;
}
