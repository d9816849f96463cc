/*
 * Keeps users and groups in two owning lists and finds them through indexes of raw pointers by id,
 * name and login name. Initialize rebuilds the indexes, so it has to run after the lists are
 * filled from outside; the create, delete and login-name methods then keep lists and indexes in
 * step. New ids are hashes of names, and users and groups share one id space, so creation refuses
 * a clash with either kind. One temporary user can exist outside the lists. Outcomes are reported
 * as result codes.
 */
#include "protocol/model/user_database.h"

#include <algorithm>
#include <set>

#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/text/unicode_text.h"
#include "foundation/values/date_time.h"
#include "protocol/results/validation.h"

namespace vscm {

using VorlenStringExtension::VorlenHashCode;

VSCM_DEFINE_CONTRACT(UserGroup, "VorlenSCM.UserGroup", "VorlenSCM") {
  c.Member("Name", &UserGroup::Name);
  c.Member("Id", &UserGroup::Id);
  c.Member("CreationTimeStamp", &UserGroup::CreationTimeStamp);
}

VSCM_DEFINE_CONTRACT(User, "VorlenSCM.User", "VorlenSCM") {
  c.Member("GroupIds", &User::GroupIds);
  c.Member("Name", &User::Name);
  c.Member("LoginName", &User::LoginName);
  c.Member("Id", &User::Id);
  c.Member("CreationTimeStamp", &User::CreationTimeStamp);
  c.Member("LastAccessTimeStamp", &User::LastAccessTimeStamp);
  c.Member("AuthMethod", &User::AuthMethod);
  c.Member("MustProvideValidCertificate", &User::MustProvideValidCertificate);
  c.Member("CertificateThumbprint", &User::CertificateThumbprint);
}

// Only the two lists are stored. The indexes and the temporary user have no member here, so a
// database that was just read needs Initialize before its indexed lookups work.
VSCM_DEFINE_CONTRACT(UserDatabase, "VorlenSCM.UserDatabase", "VorlenSCM") {
  c.Member("UserGroups", &UserDatabase::UserGroups);
  c.Member("Users", &UserDatabase::Users);
}

namespace {

// Case-insensitive comparisons fold each character with the invariant lower-case mapping, so
// every machine agrees on which names collide.
std::string Lower(std::string_view s) { return Utils::ToLowerInvariant(s); }

// Empty or white space only.
bool IsBlank(std::string_view s) {
  // DecodeUtf8 moves i past the character it reads, which is why the loop has no step of its own.
  for (size_t i = 0; i < s.size();) {
    if (!Utils::IsWhiteSpace(Utils::DecodeUtf8(s, i))) return false;
  }
  return true;
}
bool IsBlank(const std::optional<std::string>& s) { return !s || IsBlank(std::string_view(*s)); }

VorlenResult Code(ResultCode code) { return VorlenResult(code); }

}  // namespace

// Compares one code point at a time with separate positions, because two characters that fold to
// the same one can differ in byte length. The first pair that differs after folding decides the
// order.
bool OrdinalIgnoreCaseLess::operator()(std::string_view a, std::string_view b) const {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = Utils::ToLowerInvariant(Utils::DecodeUtf8(a, i));
    const char32_t y = Utils::ToLowerInvariant(Utils::DecodeUtf8(b, j));
    if (x != y) return x < y;
  }
  // Reached when every compared pair matched. A text that is a proper prefix sorts first ("ann"
  // before "Anna"), and equal texts such as "Ann" and "ANN" give false both ways, as ordered
  // containers require.
  return i == a.size() && j < b.size();
}

// Two texts are equal when neither sorts before the other, so this always agrees with containers
// ordered by the same comparator.
bool EqualsOrdinalIgnoreCase(std::string_view a, std::string_view b) {
  const OrdinalIgnoreCaseLess less;
  return !less(a, b) && !less(b, a);
}

// Derives the id from the name just as CreateUserGroup does, so it matches the built-in group
// without a lookup. The hash is computed on the first call and then reused.
int32_t UserDatabase::AdminGroupId() {
  static const int32_t id = VorlenHashCode(kAdminGroupName);
  return id;
}

int32_t UserDatabase::FileServersGroupId() {
  static const int32_t id = VorlenHashCode(kFileServersGroupName);
  return id;
}

// CreateUserGroup fills the id index as well as the list, so the new database can be used without
// calling Initialize.
UserDatabase UserDatabase::CreateNew() {
  UserDatabase db;
  db.CreateUserGroup(kAdminGroupName);
  db.CreateUserGroup(kFileServersGroupName);
  return db;
}

// Rebuilds all four indexes from the lists and skips null entries. Code that replaces or reorders
// entries outside this class's methods must call it before the next lookup, or the indexes may
// still point at destroyed objects. The temporary user is left as it is.
void UserDatabase::Initialize() {
  groups_by_id_.clear();
  users_by_id_.clear();
  users_by_name_.clear();
  users_by_login_.clear();
  for (auto& group : UserGroups) {
    if (group) groups_by_id_[group->Id] = group.get();
  }
  for (auto& user : Users) {
    if (!user) continue;
    users_by_id_[user->Id] = user.get();
    // A later entry with an equal key replaces the earlier one, its spelling included.
    if (!IsBlank(user->Name)) {
      // The erase is needed because emplace leaves an existing key alone, and plain assignment
      // would keep the old spelling of the key.
      users_by_name_.erase(*user->Name);
      users_by_name_.emplace(*user->Name, user.get());
    }
    if (!IsBlank(user->LoginName)) {
      users_by_login_.erase(*user->LoginName);
      users_by_login_.emplace(*user->LoginName, user.get());
    }
  }
}

const UserGroup* UserDatabase::FindUserGroupById(int32_t id) const {
  auto it = groups_by_id_.find(id);
  return it == groups_by_id_.end() ? nullptr : it->second;
}

const User* UserDatabase::FindUserById(int32_t id) const {
  auto it = users_by_id_.find(id);
  if (it != users_by_id_.end()) return it->second;
  // The temporary user is consulted last, so a listed user with the same id wins.
  if (temporary_user_ && temporary_user_->Id == id) return temporary_user_.get();
  return nullptr;
}

// Searches only the index of listed users; unlike the lookups by id and by login name, it does not
// fall back to the temporary user.
const User* UserDatabase::FindUserByName(std::string_view name) const {
  if (IsBlank(name)) return nullptr;
  auto it = users_by_name_.find(name);
  return it == users_by_name_.end() ? nullptr : it->second;
}

const User* UserDatabase::FindUserByLoginName(std::string_view login_name) const {
  if (IsBlank(login_name)) return nullptr;
  auto it = users_by_login_.find(login_name);
  if (it != users_by_login_.end()) return it->second;
  if (temporary_user_) {
    // A temporary user without a login name answers to its user name instead.
    const std::optional<std::string>& effective =
        IsBlank(temporary_user_->LoginName) ? temporary_user_->Name : temporary_user_->LoginName;
    if (!IsBlank(effective) && EqualsOrdinalIgnoreCase(*effective, login_name)) {
      return temporary_user_.get();
    }
  }
  return nullptr;
}

// Scans the list with an exact comparison, so "dev" does not find a group named "Dev".
// CreateUserGroup therefore makes a case-insensitive pass of its own.
const UserGroup* UserDatabase::FindUserGroupByName(std::string_view name) const {
  for (const auto& group : UserGroups) {
    if (group && group->Name && *group->Name == name) return group.get();
  }
  return nullptr;
}

bool UserDatabase::IsUserAFileServer(const User* user) {
  if (user == nullptr) return false;
  return std::find(user->GroupIds.begin(), user->GroupIds.end(), FileServersGroupId()) !=
         user->GroupIds.end();
}

// Matches by the hash of the given name and never looks the group up, so a name whose hash no user
// carries gives an empty list. The temporary user is not included. The pointers remain owned by
// the database and end with their users.
std::vector<const User*> UserDatabase::GetUsersFromGroup(std::string_view group_name) const {
  const int32_t id = VorlenHashCode(group_name);
  std::vector<const User*> out;
  for (const auto& user : Users) {
    if (user &&
        std::find(user->GroupIds.begin(), user->GroupIds.end(), id) != user->GroupIds.end()) {
      out.push_back(user.get());
    }
  }
  return out;
}

// Every check comes before the first change, so a refusal leaves the database as it was. A name
// already held by a group gives UserGroupAlreadyExists, while one held by a user gives
// InvalidUserGroup.
VorlenResult UserDatabase::CreateUserGroup(std::string_view name) {
  if (FindUserGroupByName(name) != nullptr) return Code(ResultCode::UserGroupAlreadyExists);
  if (FindUserByName(name) != nullptr) return Code(ResultCode::InvalidUserGroup);
  // The exact lookup above misses other spellings: with "Dev" stored, "dev" gets this far and is
  // refused here.
  const std::string lower = Lower(name);
  for (const auto& group : UserGroups) {
    if (group && group->Name && Lower(*group->Name) == lower) {
      return Code(ResultCode::UserGroupAlreadyExists);
    }
  }
  const int32_t id = VorlenHashCode(name);
  // Two names with one hash would share every rule keyed by the id: refuse the second, whether
  // the first is a group or a user (rules and memberships mix both ids).
  if (groups_by_id_.count(id) != 0 || users_by_id_.count(id) != 0) {
    return Code(ResultCode::UserGroupAlreadyExists);
  }
  auto group = std::make_unique<UserGroup>();
  group->Name = std::string(name);
  group->Id = id;
  group->CreationTimeStamp = DateTime::UtcNow().ticks;
  // The address is taken before the next line moves ownership away. The group is allocated
  // separately, so it stays put when the list grows.
  groups_by_id_[id] = group.get();
  UserGroups.push_back(std::move(group));
  return Code(ResultCode::Ok);
}

VorlenResult UserDatabase::DeleteUserGroup(std::string_view name) {
  auto it = std::find_if(UserGroups.begin(), UserGroups.end(),
                         [&](const auto& g) { return g && g->Name && *g->Name == name; });
  // Existence is tested before protection, so a protected name that is absent gives
  // InvalidUserGroup.
  if (it == UserGroups.end()) return Code(ResultCode::InvalidUserGroup);
  // "FileServers" is protected too: without it no file server could sign in.
  if (name == kAdminGroupName || name == "PrimaryFS" || name == kFileServersGroupName) {
    return Code(ResultCode::UserGroupCannotBeDeleted);
  }
  // The index entry must go before the group is destroyed, and only if it points at this group:
  // when loaded groups share an id, the entry belongs to the last of them.
  auto indexed = groups_by_id_.find((*it)->Id);
  if (indexed != groups_by_id_.end() && indexed->second == it->get()) groups_by_id_.erase(indexed);
  UserGroups.erase(it);
  return Code(ResultCode::Ok);
}

// Checks everything before building the user, so a refusal changes nothing. The group in
// group_name must exist, but memberships are taken from group_names alone.
VorlenResult UserDatabase::CreateUser(
    std::string_view name, std::string_view login_name, std::optional<std::string_view> auth_method,
    std::string_view group_name, const std::vector<std::string>& group_names,
    bool requires_certificate, std::optional<std::string> certificate_thumbprint, bool temporary) {
  if (!Validation::IsValidUsername(name) || !Validation::IsValidLoginName(login_name)) {
    return Code(ResultCode::InvalidParameters);
  }
  if (FindUserByName(name) != nullptr) return Code(ResultCode::UserAlreadyExists);
  // Mirrors CreateUserGroup: a name that a group already holds is invalid for a user.
  if (FindUserGroupByName(name) != nullptr) return Code(ResultCode::InvalidUser);
  if (FindUserGroupByName(group_name) == nullptr) return Code(ResultCode::InvalidUserGroup);
  if (FindUserByLoginName(login_name) != nullptr) return Code(ResultCode::UserAlreadyExists);
  const int32_t id = VorlenHashCode(name);
  // A second user with the same id would take over the first one's keys and sessions; a group's
  // id would give the user that group's rules.
  if (users_by_id_.count(id) != 0 || groups_by_id_.count(id) != 0) {
    return Code(ResultCode::UserAlreadyExists);
  }

  auto user = std::make_unique<User>();
  user->Name = std::string(name);
  user->LoginName = std::string(login_name);
  user->Id = id;
  user->AuthMethod = (!auth_method || IsBlank(*auth_method))
                         ? std::string(User::kPasswordAuthMethod)
                         : std::string(*auth_method);
  for (const std::string& g : group_names) {
    // Names of unknown groups are passed over without an error.
    if (const UserGroup* group = FindUserGroupByName(g)) user->GroupIds.push_back(group->Id);
  }
  const int64_t now = DateTime::UtcNow().ticks;
  user->CreationTimeStamp = now;
  user->LastAccessTimeStamp = now;
  user->MustProvideValidCertificate = requires_certificate;
  user->CertificateThumbprint = std::move(certificate_thumbprint);

  // A temporary user takes the place of any earlier one, which is destroyed, so pointers to that
  // one end here. It enters neither the list nor the indexes and is therefore never stored.
  if (temporary) {
    temporary_user_ = std::move(user);
    return Code(ResultCode::Ok);
  }
  User* u = user.get();
  Users.push_back(std::move(user));
  users_by_id_[u->Id] = u;
  users_by_name_[*u->Name] = u;
  users_by_login_[*u->LoginName] = u;
  return Code(ResultCode::Ok);
}

// The temporary user is tried first. If a listed user has the same name, this call removes only
// the temporary one, and a second call is needed for the other.
VorlenResult UserDatabase::DeleteUser(std::string_view name) {
  if (temporary_user_ && temporary_user_->Name &&
      EqualsOrdinalIgnoreCase(*temporary_user_->Name, name)) {
    temporary_user_.reset();
    return Code(ResultCode::Ok);
  }
  User* user = FindUserByName(name);
  if (user == nullptr) return Code(ResultCode::InvalidUser);
  // Loaded users with equal ids or login names share one index entry, so these two entries are
  // erased only when they point at this user. The name entry needs no such test, since the user
  // was found through it.
  auto by_id = users_by_id_.find(user->Id);
  if (by_id != users_by_id_.end() && by_id->second == user) users_by_id_.erase(by_id);
  users_by_name_.erase(*user->Name);
  if (!IsBlank(user->LoginName)) {
    auto by_login = users_by_login_.find(*user->LoginName);
    if (by_login != users_by_login_.end() && by_login->second == user) {
      users_by_login_.erase(by_login);
    }
  }
  // Destroys the user, so it has to follow the index clean-up, which still reads the id, name and
  // login name.
  Users.erase(
      std::find_if(Users.begin(), Users.end(), [user](const auto& u) { return u.get() == user; }));
  return Code(ResultCode::Ok);
}

VorlenResult UserDatabase::ChangeMembership(std::string_view user_name, std::string_view group_name,
                                            bool member) {
  User* user = FindUserByName(user_name);
  if (user == nullptr) return Code(ResultCode::InvalidUser);
  // By the id of the name as passed: the name must match the stored one exactly.
  const UserGroup* group = FindUserGroupById(VorlenHashCode(group_name));
  if (group == nullptr) return Code(ResultCode::InvalidUserGroup);
  auto& ids = user->GroupIds;
  const bool present = std::find(ids.begin(), ids.end(), group->Id) != ids.end();
  // Adding checks for presence so that the id is not stored twice, and removing drops every copy
  // of it. A call that changes nothing still returns Ok.
  if (member && !present) ids.push_back(group->Id);
  if (!member) ids.erase(std::remove(ids.begin(), ids.end(), group->Id), ids.end());
  return Code(ResultCode::Ok);
}

VorlenResult UserDatabase::AssignUserToGroup(std::string_view user_name,
                                             std::string_view group_name) {
  return ChangeMembership(user_name, group_name, true);
}

VorlenResult UserDatabase::RemoveUserFromGroup(std::string_view user_name,
                                               std::string_view group_name) {
  return ChangeMembership(user_name, group_name, false);
}

// Sets both values together, so passing no thumbprint clears the stored one. EditUser can change
// them one at a time.
VorlenResult UserDatabase::UpdateUserCertSettings(std::string_view user_name,
                                                  bool must_provide_certificate,
                                                  std::optional<std::string> thumbprint) {
  User* user = FindUserByName(user_name);
  if (user == nullptr) return Code(ResultCode::InvalidUser);
  user->MustProvideValidCertificate = must_provide_certificate;
  user->CertificateThumbprint = std::move(thumbprint);
  return Code(ResultCode::Ok);
}

// A user may keep its own login name. The temporary user counts as a holder too, because the
// lookup falls back to it.
bool UserDatabase::LoginNameTakenByOther(std::string_view login_name, const User* self) const {
  const User* holder = FindUserByLoginName(login_name);
  return holder != nullptr && holder != self;
}

// Callers first make sure that no other user holds login_name, because whatever entry stands under
// it is dropped. The old entry is looked up by the old value, so it has to go before the field is
// overwritten.
void UserDatabase::RekeyLoginName(User& user, const std::string& login_name) {
  if (!IsBlank(user.LoginName)) {
    auto it = users_by_login_.find(*user.LoginName);
    if (it != users_by_login_.end() && it->second == &user) users_by_login_.erase(it);
  }
  user.LoginName = login_name;
  users_by_login_.erase(login_name);
  users_by_login_.emplace(login_name, &user);
}

VorlenResult UserDatabase::UpdateUserLoginName(std::string_view user_name,
                                               std::string_view login_name) {
  if (!Validation::IsValidUsername(user_name) || !Validation::IsValidLoginName(login_name)) {
    return Code(ResultCode::InvalidParameters);
  }
  User* user = FindUserByName(user_name);
  if (user == nullptr) return Code(ResultCode::InvalidUser);
  if (LoginNameTakenByOther(login_name, user)) return Code(ResultCode::UserAlreadyExists);
  RekeyLoginName(*user, std::string(login_name));
  return Code(ResultCode::Ok);
}

// Changes only the parts whose update flag is set. The login name comes first because it is the
// one part that can still be refused, so a refusal leaves the user untouched.
VorlenResult UserDatabase::EditUser(const UserEdit& edit) {
  User* user = FindUserByName(edit.UserName);
  if (user == nullptr) return Code(ResultCode::InvalidUser);
  const std::string login = edit.LoginName.value_or("");
  if (edit.UpdateLoginName) {
    if (LoginNameTakenByOther(login, user)) return Code(ResultCode::UserAlreadyExists);
    // A login name that differs only in case is left as stored: with "Ann" on record, an edit to
    // "ann" changes nothing.
    if (!user->LoginName || !EqualsOrdinalIgnoreCase(*user->LoginName, login)) {
      RekeyLoginName(*user, login);
    }
  }
  if (edit.UpdateAuthMethod) user->AuthMethod = edit.AuthMethod;
  // UpdateCertificateSettings covers both certificate fields, and the two narrower flags cover one
  // each. With only UpdateCertificateThumbprint set, the requirement keeps its value.
  if (edit.UpdateCertificateSettings || edit.UpdateRequireCertificate) {
    user->MustProvideValidCertificate = edit.RequireCertificate;
  }
  if (edit.UpdateCertificateSettings || edit.UpdateCertificateThumbprint) {
    user->CertificateThumbprint = edit.CertificateThumbprint;
  }
  return Code(ResultCode::Ok);
}

// Stops at the first bad entry, but login names filled in before it stay and the changed flag
// stays true, so a failure can leave the list partly migrated. The login index is not touched
// here, so Initialize must run afterwards for the new login names to be found.
VorlenResult UserDatabase::MigrateAndValidateLoginNames(bool* changed) {
  *changed = false;
  std::set<std::string, OrdinalIgnoreCaseLess> names;
  std::set<std::string, OrdinalIgnoreCaseLess> logins;
  for (auto& user : Users) {
    if (!user) return VorlenResult(ResultCode::InvalidUser, "User entry is null.");
    const std::string name = user->Name.value_or("");
    if (!user->Name || !Validation::IsValidUsername(name)) {
      return VorlenResult(ResultCode::InvalidUser, "Invalid user name '" + name + "'.");
    }
    // The user name is filled in before the login check, so it must itself pass as a login name.
    if (IsBlank(user->LoginName)) {
      user->LoginName = name;
      *changed = true;
    }
    const std::string& login = *user->LoginName;
    if (!Validation::IsValidLoginName(login)) {
      return VorlenResult(ResultCode::InvalidUser,
                          "Invalid login name '" + login + "' for user '" + name + "'.");
    }
    // Names and login names are kept in separate sets, so one user's login name may equal another
    // user's name.
    if (!names.insert(name).second) {
      return VorlenResult(ResultCode::InvalidUser, "Duplicate user name '" + name + "'.");
    }
    // Catches clashes that the migration itself creates: "Ann" without a login name receives
    // "Ann", and a later user whose login name is "ann" is then refused.
    if (!logins.insert(login).second) {
      return VorlenResult(ResultCode::InvalidUser, "Duplicate login name '" + login + "'.");
    }
  }
  return Code(ResultCode::Ok);
}

}  // namespace vscm
