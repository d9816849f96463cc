// The administration requests that manage users and groups on the server, and the query any
// client uses to fetch the user database and the access rules (as JSON texts).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

class CreateUserGroupRequest : public AdminRequest {
 public:
  CreateUserGroupRequest() = default;
  explicit CreateUserGroupRequest(std::optional<std::string> userGroupName)
      : UserGroupName(std::move(userGroupName)) {}
  bool Validate() override;

  std::optional<std::string> UserGroupName;

  VSCM_REQUEST(CreateUserGroupRequest);
};

class DeleteUserGroupRequest : public AdminRequest {
 public:
  DeleteUserGroupRequest() = default;
  explicit DeleteUserGroupRequest(std::optional<std::string> userGroupName)
      : UserGroupName(std::move(userGroupName)) {}
  bool Validate() override;

  std::optional<std::string> UserGroupName;

  VSCM_REQUEST(DeleteUserGroupRequest);
};

// Any existing user may ask; no administrator right is needed.
class GetUserDatabaseRequest : public AdminRequest {
 public:
  VSCM_REQUEST(GetUserDatabaseRequest);
};

// The user database and the server rules as the server last rendered them (indented JSON);
// a failure carries neither.
class GetUserDatabaseResult : public VorlenResult {
 public:
  GetUserDatabaseResult() = default;
  explicit GetUserDatabaseResult(ResultCode code) : VorlenResult(code) {}

  std::optional<std::string> jsonUserDatabase;
  std::optional<std::string> jsonServerRules;

  VSCM_RECORD(GetUserDatabaseResult);
};

class CreateUserRequest : public AdminRequest {
 public:
  CreateUserRequest() = default;
  // TempUser is never set here: only the server's own code makes temporary users.
  CreateUserRequest(std::optional<std::string> userName, std::optional<std::string> loginName,
                    std::optional<std::string> authMethod, std::optional<std::string> password,
                    bool requiresCertificate, std::optional<std::string> certificateThumbprint,
                    std::optional<std::string> groupName,
                    std::optional<std::vector<std::string>> groups)
      : UserName(std::move(userName)),
        LoginName(std::move(loginName)),
        AuthMethod(std::move(authMethod)),
        Password(std::move(password)),
        RequiresCertificate(requiresCertificate),
        CertificateThumbprint(std::move(certificateThumbprint)),
        UserGroupName(std::move(groupName)),
        Groups(std::move(groups)) {}
  bool Validate() override;

  std::optional<std::string> UserName;
  std::optional<std::string> LoginName;
  std::optional<std::string> AuthMethod;  // "Password" or "Sso"
  // The password itself, needed for "Password"; the server stores only the derived key.
  std::optional<std::string> Password;
  bool RequiresCertificate = false;
  std::optional<std::string> CertificateThumbprint;  // SHA-256, 64 hex digits
  std::optional<std::string> UserGroupName;          // the main group; it must exist
  // The groups the user joins, the main group first; unknown names are passed over.
  std::optional<std::vector<std::string>> Groups;
  // Kept in memory only; the server clears it on every request that arrives on a connection.
  bool TempUser = false;

  VSCM_REQUEST(CreateUserRequest);
};

class ChangeUserPasswordRequest : public AdminRequest {
 public:
  ChangeUserPasswordRequest() = default;
  ChangeUserPasswordRequest(std::optional<std::string> userName,
                            std::optional<std::string> password)
      : UserName(std::move(userName)), Password(std::move(password)) {}
  bool Validate() override;

  std::optional<std::string> UserName;
  std::optional<std::string> Password;  // the new password; the server derives the key

  VSCM_REQUEST(ChangeUserPasswordRequest);
};

class ChangeUserCertSettingsRequest : public AdminRequest {
 public:
  ChangeUserCertSettingsRequest() = default;
  ChangeUserCertSettingsRequest(std::optional<std::string> userName, bool requireCert,
                                std::optional<std::string> thumbprint)
      : UserName(std::move(userName)),
        RequireCert(requireCert),
        Thumbprint(std::move(thumbprint)) {}
  bool Validate() override;

  std::optional<std::string> UserName;
  bool RequireCert = false;
  std::optional<std::string> Thumbprint;  // SHA-256; null leaves the user without one

  VSCM_REQUEST(ChangeUserCertSettingsRequest);
};

class ChangeUserLoginNameRequest : public AdminRequest {
 public:
  ChangeUserLoginNameRequest() = default;
  ChangeUserLoginNameRequest(std::optional<std::string> userName,
                             std::optional<std::string> loginName)
      : UserName(std::move(userName)), LoginName(std::move(loginName)) {}
  bool Validate() override;

  std::optional<std::string> UserName;
  std::optional<std::string> LoginName;

  VSCM_REQUEST(ChangeUserLoginNameRequest);
};

// Changes any of a user's login name, sign-in method, password and certificate settings; each
// change applies only with its update flag.
class EditUserRequest : public AdminRequest {
 public:
  EditUserRequest() = default;
  // UpdateCertificateSettings becomes true only when both certificate flags are; a blank
  // thumbprint is stored as absent.
  EditUserRequest(std::optional<std::string> userName, bool updateLoginName,
                  std::optional<std::string> loginName, bool updateAuthMethod,
                  std::optional<std::string> authMethod, bool updatePassword,
                  std::optional<std::string> password, bool updateRequireCertificate,
                  bool updateCertificateThumbprint, bool requireCertificate,
                  std::optional<std::string> certificateThumbprint);
  bool Validate() override;

  std::optional<std::string> UserName;
  bool UpdateLoginName = false;
  std::optional<std::string> LoginName;  // must not belong to another user
  bool UpdateAuthMethod = false;
  std::optional<std::string> AuthMethod;  // "Password" or "Sso"
  bool UpdatePassword = false;
  std::optional<std::string> Password;
  bool UpdateCertificateSettings = false;  // apply RequireCertificate and CertificateThumbprint
  bool UpdateRequireCertificate = false;
  bool UpdateCertificateThumbprint = false;
  bool RequireCertificate = false;
  std::optional<std::string> CertificateThumbprint;  // when applied, null removes it

  VSCM_REQUEST(EditUserRequest);
};

class DeleteUserRequest : public AdminRequest {
 public:
  DeleteUserRequest() = default;
  explicit DeleteUserRequest(std::optional<std::string> userName) : UserName(std::move(userName)) {}
  bool Validate() override;

  std::optional<std::string> UserName;

  VSCM_REQUEST(DeleteUserRequest);
};

class AssignUserToGroupRequest : public AdminRequest {
 public:
  AssignUserToGroupRequest() = default;
  AssignUserToGroupRequest(std::optional<std::string> userName,
                           std::optional<std::string> groupName, bool bRemove)
      : UserName(std::move(userName)), GroupName(std::move(groupName)), Remove(bRemove) {}
  bool Validate() override;

  std::optional<std::string> UserName;
  std::optional<std::string> GroupName;
  bool Remove = false;  // true takes the user out of the group

  VSCM_REQUEST(AssignUserToGroupRequest);
};

// Neither sent nor handled: the server answers it with Failed.
class GetUserInfoRequest : public AdminRequest {
 public:
  GetUserInfoRequest() = default;
  explicit GetUserInfoRequest(std::optional<std::string> userName)
      : UserName(std::move(userName)) {}
  bool Validate() override;

  std::optional<std::string> UserName;

  VSCM_REQUEST(GetUserInfoRequest);
};

}  // namespace vscm
