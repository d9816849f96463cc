// ServerStore: the central server's stored state at server level (configuration, user and
// file-server databases, rules, repository maps and the encrypted key map), its loaders and
// savers, and the cached JSON texts of the user database, the file-server database and the
// rules that requests and pushes send without serialising again.
//
// Threads: the stores are changed on the server worker thread only. The configuration is also
// saved by id allocations on repository threads, so it is changed and saved under one lock;
// the key map has a lock of its own; the cached texts are immutable snapshots swapped under a
// lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/crypto/crypto.h"
#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "protocol/model/file_server_database.h"
#include "protocol/model/repository_map.h"
#include "protocol/model/server_configuration.h"
#include "protocol/model/server_rules.h"
#include "protocol/model/user_database.h"
#include "server/storage/server_paths.h"

namespace vscm {

class ServerStore {
 public:
  // Empty stores, as a server that has read nothing yet: a new configuration, an empty user
  // database, file-server database, rules, maps and key map. Nothing is read or written.
  ServerStore();
  ServerStore(const ServerStore&) = delete;
  ServerStore& operator=(const ServerStore&) = delete;

  // Sets the paths; saves before this fail without writing.
  void SetPaths(ServerPaths paths);
  const ServerPaths& paths() const { return paths_; }
  // The key that encrypts "keys"; none makes the keys load fail and the keys save write nothing.
  void SetKeysKey(std::optional<VorlenKey> key);

  // Loaders (start-up only). Each reads its file with the backup fallback and returns true when
  // it yielded a record; otherwise the store is left empty. A file that exists but does not read
  // is moved aside ("<file>.corrupt-<time>") and logged; "keys" is only logged and left where it
  // is, since the usual cause is another pass phrase, which the operator can correct.
  bool LoadConfiguration();
  bool LoadUserDatabase();
  bool LoadFileServerDatabase();
  bool LoadServerRules();
  bool LoadRepositoryMaps();
  bool LoadUserKeys();

  // The stores of a new server: a configuration named `server_name`, the groups "Admin" and
  // "FileServers" with server-level Admin and FileServer access, no keys, no file servers, no
  // maps. Nothing is saved.
  void CreateNew(std::string_view server_name);

  // Atomic savers; false (and an ERROR line) when the file could not be written.
  bool SaveConfiguration();
  bool SaveUserDatabase();
  // Refreshes the cached file-server text first.
  bool SaveFileServerDatabase();
  bool SaveRules();
  bool SaveRepositoryMaps();
  // Encrypted, under the keys lock.
  bool SaveUserKeys();
  // The key map's indented JSON encrypted as "keys" holds it; none without the keys key.
  std::optional<std::string> EncryptedUserKeysText() const;

  // The live stores; worker thread only, but the configuration, which repository threads save,
  // is read and changed under configuration_mutex().
  ServerConfiguration& configuration() VSCM_REQUIRES(configuration_mu_) { return configuration_; }
  UserDatabase& user_database() { return user_database_; }
  FileServerDatabase& file_server_database() { return file_server_database_; }
  ServerRules& rules() { return rules_; }
  RepositoryMaps& repository_maps() { return repository_maps_; }
  // Held while the configuration is read, changed and saved.
  RecursiveMutex& configuration_mutex() VSCM_RETURN_CAPABILITY(configuration_mu_) {
    return configuration_mu_;
  }

  // The key map, under the keys lock. Ids are VorlenHashCode of user names.
  std::optional<VorlenKey> GetUserKey(int32_t user_id) const;
  // Replaces any key of that id.
  void SetUserKey(int32_t user_id, VorlenKey key);
  // False when the id has a key already (which stays).
  bool AddUserKeyIfMissing(int32_t user_id, VorlenKey key);
  bool RemoveUserKey(int32_t user_id);

  // Cached indented JSON texts; never null after the first refresh (empty before).
  void RefreshUserDatabaseText();
  void RefreshFileServerDatabaseText();
  void RefreshRulesText();
  std::shared_ptr<const std::string> UserDatabaseText() const;
  std::shared_ptr<const std::string> FileServerDatabaseText() const;
  std::shared_ptr<const std::string> RulesText() const;

 private:
  template <class T>
  bool Load(const std::string& path, T* store, const VorlenKey* key, bool keep_damaged);
  template <class T>
  bool Save(const T& record, const std::string& path, const VorlenKey* key);
  template <class T>
  void Refresh(const T& record, std::shared_ptr<const std::string>* text);

  LogManager::AotLog& log_;
  ServerPaths paths_;

  RecursiveMutex configuration_mu_;
  ServerConfiguration configuration_ VSCM_GUARDED_BY(configuration_mu_);
  UserDatabase user_database_;
  FileServerDatabase file_server_database_;
  ServerRules rules_;
  RepositoryMaps repository_maps_;

  mutable RecursiveMutex keys_mu_;
  UserKeys keys_ VSCM_GUARDED_BY(keys_mu_);
  std::optional<VorlenKey> keys_key_ VSCM_GUARDED_BY(keys_mu_);

  mutable Mutex texts_mu_;
  std::shared_ptr<const std::string> user_database_text_ VSCM_GUARDED_BY(texts_mu_);
  std::shared_ptr<const std::string> file_server_database_text_ VSCM_GUARDED_BY(texts_mu_);
  std::shared_ptr<const std::string> rules_text_ VSCM_GUARDED_BY(texts_mu_);
};

}  // namespace vscm
