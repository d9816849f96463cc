/*
 * Moves the server-level records between memory, their files and the cached JSON texts. The
 * loaders and savers go through the Load and Save templates, which take the path and, for the key
 * map, the encryption key. Paths have to be set before anything is loaded or saved, and the keys
 * key before the key map is. Readers of a cached text share ownership of a snapshot, so a refresh
 * can replace it while they go on using the old one.
 */
#include "server/storage/server_store.h"

#include <utility>

#include "foundation/files/file_persistence.h"
#include "foundation/json/json_text.h"

namespace vscm {

// The texts start as empty strings rather than null pointers, so a reader can dereference one
// before the first refresh.
ServerStore::ServerStore()
    : log_(LogManager::GetLogger("[Server]")),
      user_database_text_(std::make_shared<const std::string>()),
      file_server_database_text_(std::make_shared<const std::string>()),
      rules_text_(std::make_shared<const std::string>()) {}

void ServerStore::SetPaths(ServerPaths paths) { paths_ = std::move(paths); }

void ServerStore::SetKeysKey(std::optional<VorlenKey> key) {
  MutexLock lock(keys_mu_);
  keys_key_ = std::move(key);
}

template <class T>
bool ServerStore::Load(const std::string& path, T* store, const VorlenKey* key, bool keep_damaged) {
  auto loaded = Utils::TryLoadFromFile<T>(
      path, key, /*fallback=*/true,
      keep_damaged ? DamagedFilePolicy::kKeep : DamagedFilePolicy::kMoveAside);
  // Two things must hold: the read succeeded, and it yielded a record. Otherwise the store is
  // reset below, so nothing from before the call remains in it.
  if (loaded.ok() && loaded->has_value()) {
    *store = std::move(**loaded);
    return true;
  }
  *store = T();
  if (!loaded.ok() && keep_damaged) {
    log_.Error("The stored file '" + path + "' cannot be read (" + loaded.status().message() +
               "); it was left in place");
  }
  return false;
}

bool ServerStore::LoadConfiguration() {
  MutexLock lock(configuration_mu_);
  return Load(paths_.Configuration, &configuration_, nullptr, false);
}
bool ServerStore::LoadUserDatabase() {
  return Load(paths_.UserDatabase, &user_database_, nullptr, false);
}
bool ServerStore::LoadFileServerDatabase() {
  return Load(paths_.FileServerDatabase, &file_server_database_, nullptr, false);
}
bool ServerStore::LoadServerRules() { return Load(paths_.Rules, &rules_, nullptr, false); }
bool ServerStore::LoadRepositoryMaps() {
  return Load(paths_.RepositoryMaps, &repository_maps_, nullptr, false);
}
bool ServerStore::LoadUserKeys() {
  MutexLock lock(keys_mu_);
  // Without the key the load ends before the file is touched, so it is still there for a later
  // start with the right pass phrase.
  if (!keys_key_) {
    keys_.clear();
    log_.Error("The stored file '" + paths_.Keys + "' cannot be read without its pass phrase");
    return false;
  }
  return Load(paths_.Keys, &keys_, &*keys_key_, /*keep_damaged=*/true);
}

void ServerStore::CreateNew(std::string_view server_name) {
  {
    MutexLock lock(configuration_mu_);
    configuration_ = ServerConfiguration();
    configuration_.Name = std::string(server_name);
  }
  user_database_ = UserDatabase::CreateNew();
  file_server_database_ = FileServerDatabase();
  rules_ = ServerRules::CreateNew();
  repository_maps_ = RepositoryMaps();
  // The configuration lock was released above, so the two locks are not held together here.
  MutexLock lock(keys_mu_);
  keys_.clear();
}

template <class T>
bool ServerStore::Save(const T& record, const std::string& path, const VorlenKey* key) {
  // ForBase never gives an empty base, so an empty one means that the paths have not been set.
  if (paths_.Base.empty()) return false;
  Status s = Utils::SerializeAndSaveToFile(record, path, key, /*safe=*/true);
  if (!s.ok()) log_.Error("Could not save '" + path + "': " + s.message());
  return s.ok();
}

bool ServerStore::SaveConfiguration() {
  // Held through the write, so saves from different threads cannot overlap. The mutex is
  // recursive: a caller that already holds configuration_mutex() for its change can call this.
  MutexLock lock(configuration_mu_);
  return Save(configuration_, paths_.Configuration, nullptr);
}
// Leaves the cached text as it was, as SaveRules does; a changed record reaches the readers of the
// text only after its own Refresh call.
bool ServerStore::SaveUserDatabase() { return Save(user_database_, paths_.UserDatabase, nullptr); }
bool ServerStore::SaveFileServerDatabase() {
  RefreshFileServerDatabaseText();
  return Save(file_server_database_, paths_.FileServerDatabase, nullptr);
}
bool ServerStore::SaveRules() { return Save(rules_, paths_.Rules, nullptr); }
bool ServerStore::SaveRepositoryMaps() {
  return Save(repository_maps_, paths_.RepositoryMaps, nullptr);
}
bool ServerStore::SaveUserKeys() {
  MutexLock lock(keys_mu_);
  // A null key is what the unencrypted files pass to Save, so a missing key has to stop here
  // instead of being passed on.
  if (!keys_key_) return false;
  return Save(keys_, paths_.Keys, &*keys_key_);
}

std::optional<std::string> ServerStore::EncryptedUserKeysText() const {
  MutexLock lock(keys_mu_);
  // A missing key, a failed serialisation and a failed encryption all give the same empty result,
  // and none is logged here.
  if (!keys_key_) return std::nullopt;
  auto json = Utils::SerializeJson(keys_, /*indented=*/true);
  if (!json.ok()) return std::nullopt;
  auto encrypted = Crypto::EncryptString(*json, *keys_key_);
  if (!encrypted.ok()) return std::nullopt;
  return std::move(*encrypted);
}

std::optional<VorlenKey> ServerStore::GetUserKey(int32_t user_id) const {
  MutexLock lock(keys_mu_);
  auto it = keys_.find(user_id);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}
// Changes only the map in memory, as the add and the removal below do; SaveUserKeys has to follow
// to bring the change to disk.
void ServerStore::SetUserKey(int32_t user_id, VorlenKey key) {
  MutexLock lock(keys_mu_);
  keys_[user_id] = std::move(key);
}
bool ServerStore::AddUserKeyIfMissing(int32_t user_id, VorlenKey key) {
  MutexLock lock(keys_mu_);
  return keys_.emplace(user_id, std::move(key)).second;
}
bool ServerStore::RemoveUserKey(int32_t user_id) {
  MutexLock lock(keys_mu_);
  return keys_.erase(user_id) > 0;
}

template <class T>
void ServerStore::Refresh(const T& record, std::shared_ptr<const std::string>* text) {
  auto json = Utils::SerializeJson(record, /*indented=*/true);
  if (!json.ok()) {
    log_.Error("Could not serialise a cached server text: " + json.status().message());
    return;
  }
  // The text is built before the lock is taken, so readers wait only for the pointer swap. A
  // failed serialisation has returned by now, which leaves the previous text in use.
  auto fresh = std::make_shared<const std::string>(std::move(*json));
  MutexLock lock(texts_mu_);
  *text = std::move(fresh);
}

void ServerStore::RefreshUserDatabaseText() { Refresh(user_database_, &user_database_text_); }
void ServerStore::RefreshFileServerDatabaseText() {
  Refresh(file_server_database_, &file_server_database_text_);
}
void ServerStore::RefreshRulesText() { Refresh(rules_, &rules_text_); }

std::shared_ptr<const std::string> ServerStore::UserDatabaseText() const {
  MutexLock lock(texts_mu_);
  return user_database_text_;
}
std::shared_ptr<const std::string> ServerStore::FileServerDatabaseText() const {
  MutexLock lock(texts_mu_);
  return file_server_database_text_;
}
std::shared_ptr<const std::string> ServerStore::RulesText() const {
  MutexLock lock(texts_mu_);
  return rules_text_;
}

}  // namespace vscm
