// UserDatabase: the server's users and user groups ("UserDatabase.json"), with lookup indexes
// and at most one in-memory temporary user. Ids of users and groups are the VorlenHashCode of
// their names, so any component can compute them without the database. The database has no
// lock and saves nothing; its owner (the server, a branch, a workspace) does both.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/crypto/crypto.h"
#include "foundation/json/nullable_list.h"
#include "foundation/json/record_contract.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

class UserGroup : public Record {
 public:
  std::optional<std::string> Name;
  int32_t Id = 0;
  // Creation time in UTC ticks.
  int64_t CreationTimeStamp = 0;

  VSCM_RECORD(UserGroup);
};

class User : public Record {
 public:
  std::optional<std::string> Name;
  std::optional<std::string> LoginName;
  int32_t Id = 0;
  int64_t CreationTimeStamp = 0;
  int64_t LastAccessTimeStamp = 0;
  // "Password" or "Sso".
  std::optional<std::string> AuthMethod = std::string(kPasswordAuthMethod);
  bool MustProvideValidCertificate = false;
  std::optional<std::string> CertificateThumbprint;
  // Ids of the user's groups in the order they were added; written first (it is a property).
  // Null when a file gave null.
  NullableList<int32_t> GroupIds;

  static constexpr std::string_view kPasswordAuthMethod = "Password";

  VSCM_RECORD(User);
};

// Ordinal comparison without regard to case, for the name and login-name indexes.
struct OrdinalIgnoreCaseLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
bool EqualsOrdinalIgnoreCase(std::string_view a, std::string_view b);

class UserDatabase : public Record {
 public:
  static constexpr std::string_view kAdminGroupName = "Admin";
  static constexpr std::string_view kFileServersGroupName = "FileServers";
  static constexpr std::string_view kFileName = "UserDatabase.json";
  static int32_t AdminGroupId();
  static int32_t FileServersGroupId();

  UserDatabase() = default;
  UserDatabase(UserDatabase&&) = default;
  UserDatabase& operator=(UserDatabase&&) = default;

  // A new server's database: the groups "Admin" and "FileServers", indexed.
  static UserDatabase CreateNew();

  // Rebuilds the four indexes from the two lists; the temporary user stays.
  void Initialize();

  const UserGroup* FindUserGroupById(int32_t id) const;
  const User* FindUserById(int32_t id) const;
  const User* FindUserByName(std::string_view name) const;
  const User* FindUserByLoginName(std::string_view login_name) const;
  const UserGroup* FindUserGroupByName(std::string_view name) const;
  static bool IsUserAFileServer(const User* user);
  std::vector<const User*> GetUsersFromGroup(std::string_view group_name) const;
  const User* temporary_user() const { return temporary_user_.get(); }
  // The same look-ups for owners that update a user in place (the login's access time).
  User* FindUserById(int32_t id) {
    return const_cast<User*>(std::as_const(*this).FindUserById(id));
  }
  User* FindUserByName(std::string_view name) {
    return const_cast<User*>(std::as_const(*this).FindUserByName(name));
  }
  User* FindUserByLoginName(std::string_view login_name) {
    return const_cast<User*>(std::as_const(*this).FindUserByLoginName(login_name));
  }

  VorlenResult CreateUserGroup(std::string_view name);
  VorlenResult DeleteUserGroup(std::string_view name);
  VorlenResult CreateUser(std::string_view name, std::string_view login_name,
                          std::optional<std::string_view> auth_method, std::string_view group_name,
                          const std::vector<std::string>& group_names, bool requires_certificate,
                          std::optional<std::string> certificate_thumbprint, bool temporary);
  VorlenResult DeleteUser(std::string_view name);
  VorlenResult AssignUserToGroup(std::string_view user_name, std::string_view group_name);
  VorlenResult RemoveUserFromGroup(std::string_view user_name, std::string_view group_name);
  VorlenResult UpdateUserCertSettings(std::string_view user_name, bool must_provide_certificate,
                                      std::optional<std::string> thumbprint);
  VorlenResult UpdateUserLoginName(std::string_view user_name, std::string_view login_name);

  // The changes an EditUserRequest asks for, already validated by the request.
  struct UserEdit {
    std::string UserName;
    bool UpdateLoginName = false;
    std::optional<std::string> LoginName;
    bool UpdateAuthMethod = false;
    std::optional<std::string> AuthMethod;
    bool UpdateCertificateSettings = false;
    bool UpdateRequireCertificate = false;
    bool UpdateCertificateThumbprint = false;
    bool RequireCertificate = false;
    std::optional<std::string> CertificateThumbprint;
  };
  // Applies an EditUserRequest; null or one that fails its own validation gives
  // InvalidParameters.
  template <class EditUserRequest>
  VorlenResult EditUser(const EditUserRequest* request) {
    if (request == nullptr || !request->Validate()) {
      return VorlenResult(ResultCode::InvalidParameters);
    }
    return EditUser(UserEdit{AsText(request->UserName), request->UpdateLoginName,
                             request->LoginName, request->UpdateAuthMethod, request->AuthMethod,
                             request->UpdateCertificateSettings, request->UpdateRequireCertificate,
                             request->UpdateCertificateThumbprint, request->RequireCertificate,
                             request->CertificateThumbprint});
  }
  VorlenResult EditUser(const UserEdit& edit);

  // Fills blank login names from user names and refuses invalid or duplicate names; run by the
  // server after loading, before Initialize. *changed reports whether a login name was filled.
  VorlenResult MigrateAndValidateLoginNames(bool* changed);

  // Stored lists, in creation order; an entry may be null in a file, and so may a list.
  NullableList<std::unique_ptr<UserGroup>> UserGroups;
  NullableList<std::unique_ptr<User>> Users;

  VSCM_RECORD(UserDatabase);

 private:
  static std::string AsText(const std::string& s) { return s; }
  static std::string AsText(const std::optional<std::string>& s) { return s.value_or(""); }
  VorlenResult ChangeMembership(std::string_view user_name, std::string_view group_name,
                                bool member);
  // A user other than `self` that signs in as `login_name`, the temporary user included.
  bool LoginNameTakenByOther(std::string_view login_name, const User* self) const;
  void RekeyLoginName(User& user, const std::string& login_name);

  std::map<int32_t, UserGroup*> groups_by_id_;
  std::map<int32_t, User*> users_by_id_;
  std::map<std::string, User*, OrdinalIgnoreCaseLess> users_by_name_;
  std::map<std::string, User*, OrdinalIgnoreCaseLess> users_by_login_;
  std::unique_ptr<User> temporary_user_;
};

// The server's "keys" file (stored encrypted): every user's key by user id, in ascending id order.
using UserKeys = std::map<int32_t, VorlenKey>;

}  // namespace vscm
