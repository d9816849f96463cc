/*
 * Checks the fields of user and group administration requests and ties each field to its name in
 * the serialized text. A request comes into being either in code, through its constructor, or from
 * text, through its contract. EditUserRequest derives part of its state, so its constructor and
 * the hook that runs after reading apply the same rules and must stay in step. The Validate
 * methods then judge the finished record: they change nothing, and answer false at the first
 * broken rule without telling which one it was.
 */
#include "protocol/records/user_admin_records.h"

#include "foundation/text/unicode_text.h"
#include "protocol/records/internal/request_checks.h"

namespace vscm {
namespace {

using request_checks::EachIfPresent;
using request_checks::IsKnownAuthMethod;

// Absent, empty or white space only, by the Unicode classes the peers use.
bool IsBlank(const std::optional<std::string>& text) {
  if (!text) return true;
  // The loop has no step of its own: DecodeUtf8 moves pos past the character it reads, so the test
  // sees whole characters, not bytes. An empty text skips the loop and counts as blank.
  for (size_t pos = 0; pos < text->size();) {
    if (!Utils::IsWhiteSpace(Utils::DecodeUtf8(*text, pos))) return false;
  }
  return true;
}

// An absent thumbprint passes; a present one (even empty) must be 64 hex digits.
bool IsAbsentOrSha256Thumbprint(const std::optional<std::string>& thumbprint) {
  // The requests that use this test do not turn blank text into an absent value first, so a
  // thumbprint of spaces is refused here, while EditUserRequest accepts it.
  return !thumbprint || Validation::IsValidSha256Thumbprint(thumbprint);
}

// What the record's constructor derives from its parameters: a blank thumbprint becomes absent,
// and the combined certificate flag follows the two single ones unless the text assigns it.
void DeriveEditUserMembers(EditUserRequest& r,
                           const RecordContract<EditUserRequest>::MembersRead& read) {
  // Repeats the constructor's rule, so that a record read with a thumbprint of spaces ends up like
  // one built in code.
  if (IsBlank(r.CertificateThumbprint)) r.CertificateThumbprint.reset();
  // A value given in the text wins even when it disagrees: false stays false although both single
  // flags are true. With the member missing, true and false give false, and only true and true
  // give true.
  if (!read.Has("UpdateCertificateSettings")) {
    r.UpdateCertificateSettings = r.UpdateRequireCertificate && r.UpdateCertificateThumbprint;
  }
}

}  // namespace

// Settles the derived members while building the record. The combined flag is computed from the
// parameters, not from the members, so it does not depend on the order in which the members are
// declared. The thumbprint is tested for blankness before it is moved from, because the condition
// of ?: is evaluated first. A change to either rule belongs in DeriveEditUserMembers as well.
EditUserRequest::EditUserRequest(std::optional<std::string> userName, bool updateLoginName,
                                 std::optional<std::string> loginName, bool updateAuthMethod,
                                 std::optional<std::string> authMethod, bool updatePassword,
                                 std::optional<std::string> password, bool updateRequireCertificate,
                                 bool updateCertificateThumbprint, bool requireCertificate,
                                 std::optional<std::string> certificateThumbprint)
    : UserName(std::move(userName)),
      UpdateLoginName(updateLoginName),
      LoginName(std::move(loginName)),
      UpdateAuthMethod(updateAuthMethod),
      AuthMethod(std::move(authMethod)),
      UpdatePassword(updatePassword),
      Password(std::move(password)),
      UpdateCertificateSettings(updateRequireCertificate && updateCertificateThumbprint),
      UpdateRequireCertificate(updateRequireCertificate),
      UpdateCertificateThumbprint(updateCertificateThumbprint),
      RequireCertificate(requireCertificate),
      CertificateThumbprint(IsBlank(certificateThumbprint) ? std::nullopt
                                                           : std::move(certificateThumbprint)) {}

bool CreateUserGroupRequest::Validate() { return Validation::IsValidGroupName(UserGroupName); }

bool DeleteUserGroupRequest::Validate() { return Validation::IsValidGroupName(UserGroupName); }

bool CreateUserRequest::Validate() {
  // The password matters only when AuthMethod is "Password"; with "Sso" it may be absent or
  // malformed and the request can still pass. Each listed group name is held to the same rule as
  // the main group. Only the form of the names is tested here, not whether the groups exist.
  return Validation::IsValidUsername(UserName) && Validation::IsValidLoginName(LoginName) &&
         IsKnownAuthMethod(AuthMethod) && Validation::IsValidGroupName(UserGroupName) &&
         (AuthMethod != "Password" || Validation::IsValidPassword(Password)) &&
         IsAbsentOrSha256Thumbprint(CertificateThumbprint) &&
         EachIfPresent(Groups,
                       [](const std::string& g) { return Validation::IsValidGroupName(g); });
}

bool ChangeUserPasswordRequest::Validate() {
  return Validation::IsValidUsername(UserName) && Validation::IsValidPassword(Password);
}

bool ChangeUserCertSettingsRequest::Validate() {
  // RequireCert takes no part in the check, so true together with an absent thumbprint is valid.
  return Validation::IsValidUsername(UserName) && IsAbsentOrSha256Thumbprint(Thumbprint);
}

bool ChangeUserLoginNameRequest::Validate() {
  return Validation::IsValidUsername(UserName) && Validation::IsValidLoginName(LoginName);
}

bool EditUserRequest::Validate() {
  if (!Validation::IsValidUsername(UserName)) return false;
  // A login name update is a change in itself, so the test for an empty request is needed only in
  // the other branch. The combined certificate flag is listed beside the two single ones because a
  // text may set it alone.
  if (UpdateLoginName) {
    if (!Validation::IsValidLoginName(LoginName)) return false;
  } else if (!UpdateAuthMethod && !UpdatePassword && !UpdateCertificateSettings &&
             !UpdateRequireCertificate && !UpdateCertificateThumbprint) {
    return false;  // nothing to change
  }
  // Login name, sign-in method and password are each checked only under their own flag, so a
  // malformed value whose flag is off does not refuse the record.
  if (UpdateAuthMethod && !IsKnownAuthMethod(AuthMethod)) return false;
  if (UpdatePassword && !Validation::IsValidPassword(Password)) return false;
  // A blank thumbprint passes, since applying none means removal. The blank test is still needed
  // after the constructor and the read hook, because the field is public and can be assigned
  // later. UpdateRequireCertificate alone does not trigger this check.
  if ((UpdateCertificateSettings || UpdateCertificateThumbprint) &&
      !IsBlank(CertificateThumbprint) &&
      !Validation::IsValidSha256Thumbprint(CertificateThumbprint)) {
    return false;
  }
  return true;
}

bool DeleteUserRequest::Validate() { return Validation::IsValidUsername(UserName); }

bool AssignUserToGroupRequest::Validate() {
  return Validation::IsValidUsername(UserName) && Validation::IsValidGroupName(GroupName);
}

bool GetUserInfoRequest::Validate() { return Validation::IsValidUsername(UserName); }

VSCM_DEFINE_CONTRACT(CreateUserGroupRequest, "VorlenSCM.CreateUserGroupRequest", "VorlenSCM") {
  c.Member("UserGroupName", &CreateUserGroupRequest::UserGroupName, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(DeleteUserGroupRequest, "VorlenSCM.DeleteUserGroupRequest", "VorlenSCM") {
  c.Member("UserGroupName", &DeleteUserGroupRequest::UserGroupName, kConstructorParameter);
}

// With no members, the request says everything by its type, and the inherited Validate accepts it.
VSCM_DEFINE_CONTRACT(GetUserDatabaseRequest, "VorlenSCM.GetUserDatabaseRequest", "VorlenSCM") {}

VSCM_DEFINE_CONTRACT(GetUserDatabaseResult, "VorlenSCM.GetUserDatabaseResult", "VorlenSCM") {
  c.Member("jsonUserDatabase", &GetUserDatabaseResult::jsonUserDatabase);
  c.Member("jsonServerRules", &GetUserDatabaseResult::jsonServerRules);
  // Adds the contract of the base result, so its fields travel with the two texts.
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(CreateUserRequest, "VorlenSCM.CreateUserRequest", "VorlenSCM") {
  using T = CreateUserRequest;
  c.Member("UserName", &T::UserName);
  c.Member("LoginName", &T::LoginName);
  c.Member("AuthMethod", &T::AuthMethod);
  c.Member("Password", &T::Password);
  c.Member("RequiresCertificate", &T::RequiresCertificate);
  c.Member("CertificateThumbprint", &T::CertificateThumbprint);
  c.Member("UserGroupName", &T::UserGroupName);
  c.Member("Groups", &T::Groups);
  c.Member("TempUser", &T::TempUser);
}

VSCM_DEFINE_CONTRACT(ChangeUserPasswordRequest, "VorlenSCM.ChangeUserPasswordRequest",
                     "VorlenSCM") {
  c.Member("UserName", &ChangeUserPasswordRequest::UserName, kConstructorParameter);
  c.Member("Password", &ChangeUserPasswordRequest::Password, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(ChangeUserCertSettingsRequest, "VorlenSCM.ChangeUserCertSettingsRequest",
                     "VorlenSCM") {
  c.Member("UserName", &ChangeUserCertSettingsRequest::UserName, kConstructorParameter);
  c.Member("RequireCert", &ChangeUserCertSettingsRequest::RequireCert, kConstructorParameter);
  c.Member("Thumbprint", &ChangeUserCertSettingsRequest::Thumbprint, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(ChangeUserLoginNameRequest, "VorlenSCM.ChangeUserLoginNameRequest",
                     "VorlenSCM") {
  c.Member("UserName", &ChangeUserLoginNameRequest::UserName, kConstructorParameter);
  c.Member("LoginName", &ChangeUserLoginNameRequest::LoginName, kConstructorParameter);
}

// Every member but UpdateCertificateSettings is a constructor parameter.
VSCM_DEFINE_CONTRACT(EditUserRequest, "VorlenSCM.EditUserRequest", "VorlenSCM") {
  using T = EditUserRequest;
  c.Member("UserName", &T::UserName, kConstructorParameter);
  c.Member("UpdateLoginName", &T::UpdateLoginName, kConstructorParameter);
  c.Member("LoginName", &T::LoginName, kConstructorParameter);
  c.Member("UpdateAuthMethod", &T::UpdateAuthMethod, kConstructorParameter);
  c.Member("AuthMethod", &T::AuthMethod, kConstructorParameter);
  c.Member("UpdatePassword", &T::UpdatePassword, kConstructorParameter);
  c.Member("Password", &T::Password, kConstructorParameter);
  // Not marked, because no constructor parameter supplies it. DeriveEditUserMembers asks for this
  // member by the same string, so the two must change together.
  c.Member("UpdateCertificateSettings", &T::UpdateCertificateSettings);
  c.Member("UpdateRequireCertificate", &T::UpdateRequireCertificate, kConstructorParameter);
  c.Member("UpdateCertificateThumbprint", &T::UpdateCertificateThumbprint, kConstructorParameter);
  c.Member("RequireCertificate", &T::RequireCertificate, kConstructorParameter);
  c.Member("CertificateThumbprint", &T::CertificateThumbprint, kConstructorParameter);
  // The hook has to run after the members are filled: it needs the final single flags and must
  // know which members the text assigned.
  c.AfterRead(&DeriveEditUserMembers);
}

VSCM_DEFINE_CONTRACT(DeleteUserRequest, "VorlenSCM.DeleteUserRequest", "VorlenSCM") {
  c.Member("UserName", &DeleteUserRequest::UserName, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(AssignUserToGroupRequest, "VorlenSCM.AssignUserToGroupRequest", "VorlenSCM") {
  c.Member("UserName", &AssignUserToGroupRequest::UserName);
  c.Member("GroupName", &AssignUserToGroupRequest::GroupName);
  c.Member("Remove", &AssignUserToGroupRequest::Remove);
}

VSCM_DEFINE_CONTRACT(GetUserInfoRequest, "VorlenSCM.GetUserInfoRequest", "VorlenSCM") {
  c.Member("UserName", &GetUserInfoRequest::UserName, kConstructorParameter);
}

}  // namespace vscm
