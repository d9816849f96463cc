// The server's administration of users and groups: the administrator right, the handlers that
// change the live user database and the key map, and the push of the database to every branch
// and file server after each change.
#include "foundation/crypto/vorlen_string_extension.h"
#include "protocol/records/file_server_link_records.h"
#include "protocol/records/upload_records.h"
#include "protocol/records/user_admin_records.h"
#include "protocol/results/validation.h"
#include "server/admin/internal/admin_answers.h"
#include "server/startup/vorlen_server.h"

namespace vscm {
namespace {

using admin::Answer;
using admin::Code;
using admin::Name;
using admin::Pass;

// The comparison is exact, so another spelling or case of the method name counts as a method
// without a password.
bool IsPasswordMethod(std::string_view method) { return method == User::kPasswordAuthMethod; }

// A user's method, blank meaning "Password".
std::string MethodOf(const std::optional<std::string>& method) {
  // Absent and empty are treated alike: both yield "Password", while "Sso" comes back unchanged.
  // Callers compare the result, never the raw field, so that a user stored without a method still
  // counts as a password user.
  return method && !method->empty() ? *method : std::string(User::kPasswordAuthMethod);
}

// What DisconnectUser needs of a user, kept before the user is changed or removed.
User Identity(const User& user) {
  // A partial copy: groups, method and certificate settings stay at their defaults, so it must not
  // be written back to the database. Being a value, it stays usable after the record it was taken
  // from is edited or deleted.
  User copy;
  copy.Name = user.Name;
  copy.LoginName = user.LoginName;
  copy.Id = user.Id;
  return copy;
}

// The user name must match exactly, the login name in any case. A user without a login name can
// match by user name only.
bool SignsInAs(const std::string& acting, const User& user) {
  return acting == user.Name.value_or("") ||
         (user.LoginName && EqualsOrdinalIgnoreCase(acting, *user.LoginName));
}

// Closes the user's connections and drops its sessions. When the acting connection is one of
// them it closes only after its answer went out, so that the administrator learns the result.
void EndUserConnections(VorlenServer& server, RequestContext& context, const User& user) {
  // The session may be null. The acting connection then counts as not the user's, no deferred
  // close is set up, and DisconnectUser is given no session to treat apart.
  const std::shared_ptr<ConnectionSession>& own = context.Session();
  const bool own_is_theirs = own && SignsInAs(own->User(), user);
  if (own_is_theirs) {
    // The callback captures nothing and takes the context as its argument, so it holds no
    // reference to this function's locals when it runs later. The connection may be gone by then,
    // hence the test.
    context.AfterResultSent = [](RequestContext& c, const VorlenResult&) {
      if (auto connection = c.Connection()) connection->Close();
    };
  }
  server.DisconnectUser(user, own_is_theirs ? own.get() : nullptr);
}

}  // namespace

// Looks the user up by the hash of the name, then takes the access levels of the user's groups
// from the server rules. One group with a high enough level suffices; an unknown user is refused.
bool VorlenServer::ValidateRequestHasServerAdminPriviledge(const std::string& user, bool internal) {
  // Internal requests carry a name such as "Admin" that need not exist in the user database, so
  // they have to pass before the lookup.
  if (internal) return true;
  ServerStore& store = state_.store();
  const User* found =
      store.user_database().FindUserById(VorlenStringExtension::VorlenHashCode(user));
  if (found == nullptr) return false;
  const ServerRules& rules = store.rules();
  for (int32_t group : found->GroupIds) {
    const AccessLevel* level = rules.AccessPerGroup.Find(group);
    // The comparison is strict: a group at exactly SuperUser does not make its members
    // administrators. A group without an entry in the rules grants nothing and the search goes on.
    if (level != nullptr && *level > AccessLevel::SuperUser) return true;
  }
  return false;
}

// Branches check access against their own copy of the user database, so a change made here reaches
// them through this call. Handlers call it last, once the database has accepted the change.
void VorlenServer::PushUserDatabaseUpdateToAllBranchesAndFileServers() {
  ServerStore& store = state_.store();
  // The text has to be refreshed before it is fetched, or the branches would be sent the state
  // from before the change.
  store.RefreshUserDatabaseText();
  // Holding the pointer keeps this one text alive for the whole loop, so all branches are sent the
  // same state.
  const std::shared_ptr<const std::string> text = store.UserDatabaseText();
  ForEachRepository([&](Repository& repo) {
    for (const std::string& branch : repo.BranchNames()) {
      // Made anew for each branch, because the context takes ownership of the request: a
      // repository with three branches gets three requests.
      auto request = std::make_unique<UpdateUserDatabaseRequest>(*text);
      request->RepositoryName = repo.Name();
      request->BranchName = branch;
      auto context = std::make_shared<RequestContext>("Admin", std::move(request));
      context->IsInternal = true;
      // Handed to the repository instead of being applied here, since a branch's user database
      // belongs to the repository thread. A handler may therefore answer before the branches have
      // taken in the change.
      repo.AddRequest(std::move(context));
    }
  });
  // File servers get a named event without the database text. It goes through the server's own
  // requests, not a repository's, and is raised once per push, however many branches there are.
  auto event = std::make_shared<RequestContext>(
      "Admin", std::make_unique<RaiseEventOnFileServersRequest>("UDBChanged", std::nullopt));
  event->IsInternal = true;
  AddRequest(std::move(event));
}

// Follows the order the other handlers here build on: check the right, change the database in
// memory, and on success save, log and push. A refusal by the database returns before anything is
// saved or sent.
Answer VorlenServer::OnCreateUserGroupRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  const std::string group = Name(RequestAs<CreateUserGroupRequest>(context).UserGroupName);
  // Internal callers skip the intake's checks; the name rule holds for them too.
  if (!Validation::IsValidGroupName(group)) return Code(ResultCode::InvalidParameters);
  VorlenResult r = state_.store().user_database().CreateUserGroup(group);
  if (!r.IsOk()) return Pass(r);
  state_.store().SaveUserDatabase();
  log_.Info("User '" + context.User() + "' created user group '" + group + "'");
  PushUserDatabaseUpdateToAllBranchesAndFileServers();
  return Code(ResultCode::Ok);
}

Answer VorlenServer::OnDeleteUserGroupRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  const std::string group = Name(RequestAs<DeleteUserGroupRequest>(context).UserGroupName);
  VorlenResult r = state_.store().user_database().DeleteUserGroup(group);
  if (!r.IsOk()) return Pass(r);
  state_.store().SaveUserDatabase();
  log_.Info("User '" + context.User() + "' deleted user group '" + group + "'");
  PushUserDatabaseUpdateToAllBranchesAndFileServers();
  return Code(ResultCode::Ok);
}

// Everything that can be refused from the request alone is checked before the database is touched,
// and the key is derived first as well, so an unusable password leaves no user behind without a
// key.
Answer VorlenServer::OnCreateUserRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  auto& request = RequestAs<CreateUserRequest>(context);
  const std::string name = Name(request.UserName);
  if (name.empty()) return Code(ResultCode::InvalidParameters);
  const std::string method = MethodOf(request.AuthMethod);
  const bool password = IsPasswordMethod(method);
  // Must stay ahead of the key derivation, which dereferences the optional password. Other methods
  // may come without one, and a password sent with them is ignored.
  if (password && Name(request.Password).empty()) return Code(ResultCode::InvalidParameters);
  std::optional<VorlenKey> key;
  if (password) {
    key = Crypto::GenerateVorlenKey(*request.Password);
    if (!key) return Code(ResultCode::InvalidParameters);
  }
  const std::string group = Name(request.UserGroupName);
  VorlenResult r = state_.store().user_database().CreateUser(
      name, Name(request.LoginName), method, group,
      request.Groups.value_or(std::vector<std::string>()), request.RequiresCertificate,
      request.CertificateThumbprint, request.TempUser);
  if (!r.IsOk()) return Pass(r);
  // Filed under the hash of the name, the same value the administrator check looks users up by. It
  // waits for CreateUser to succeed, so a refused user leaves no key, and it comes before the
  // temporary-user return, so such a user gets a key in memory too.
  if (key) state_.store().AddUserKeyIfMissing(VorlenStringExtension::VorlenHashCode(name), *key);
  // A temporary user lives in memory only: nothing is stored, logged or pushed for it.
  if (request.TempUser) return Code(ResultCode::Ok);
  if (password) state_.store().SaveUserKeys();
  state_.store().SaveUserDatabase();
  log_.Info("User '" + context.User() + "' created user '" + name + "' and assigned it to group '" +
            group + "'.");
  PushUserDatabaseUpdateToAllBranchesAndFileServers();
  return Code(ResultCode::Ok);
}

// Replaces the key of an existing user and then ends the user's connections. The user record
// itself is not edited.
Answer VorlenServer::OnChangeUserPasswordRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  auto& request = RequestAs<ChangeUserPasswordRequest>(context);
  const std::string name = Name(request.UserName);
  if (name.empty() || Name(request.Password).empty()) return Code(ResultCode::InvalidParameters);
  UserDatabase& users = state_.store().user_database();
  const User* user = users.FindUserByName(name);
  // The temporary user is recognised by the address of its record, not by name, and is refused
  // just like an unknown user.
  if (user == nullptr || user == users.temporary_user()) return Code(ResultCode::InvalidUser);
  std::optional<VorlenKey> key = Crypto::GenerateVorlenKey(*request.Password);
  if (!key) return Code(ResultCode::InvalidParameters);
  state_.store().SetUserKey(user->Id, *key);
  state_.store().SaveUserKeys();
  // The name as the database spells it, which may differ from the spelling in the request; the log
  // line uses this one.
  const std::string stored = Name(user->Name);
  // Connections signed in with the old password do not outlive it.
  EndUserConnections(*this, context, Identity(*user));
  log_.Info("User '" + context.User() + "' changed password for user '" + stored + "'.");
  PushUserDatabaseUpdateToAllBranchesAndFileServers();
  return Code(ResultCode::Ok);
}

Answer VorlenServer::OnChangeUserLoginNameRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  auto& request = RequestAs<ChangeUserLoginNameRequest>(context);
  const std::string name = Name(request.UserName);
  const std::string login = Name(request.LoginName);
  // A blank login name is refused, so this request can change a login name but not clear it.
  if (name.empty() || login.empty()) return Code(ResultCode::InvalidParameters);
  VorlenResult r = state_.store().user_database().UpdateUserLoginName(name, login);
  if (!r.IsOk()) return Pass(r);
  state_.store().SaveUserDatabase();
  log_.Info("User '" + context.User() + "' changed login name for user '" + name + "'.");
  PushUserDatabaseUpdateToAllBranchesAndFileServers();
  return Code(ResultCode::Ok);
}

Answer VorlenServer::OnChangeUserCertSettingsRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  auto& request = RequestAs<ChangeUserCertSettingsRequest>(context);
  const std::string name = Name(request.UserName);
  if (name.empty()) return Code(ResultCode::InvalidParameters);
  VorlenResult r = state_.store().user_database().UpdateUserCertSettings(name, request.RequireCert,
                                                                         request.Thumbprint);
  if (!r.IsOk()) return Pass(r);
  state_.store().SaveUserDatabase();
  log_.Info("User '" + context.User() + "' modified user '" + name + "''s certificate settings.");
  // Not pushed: branches and file servers learn the settings with the next change that is.
  return Code(ResultCode::Ok);
}

// Applies a partial edit: the Update flags say which fields count. The method before and after the
// edit decides whether a password is needed, what happens to the key and whether sessions end.
Answer VorlenServer::OnEditUserRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  auto& request = RequestAs<EditUserRequest>(context);
  if (!request.Validate()) return Code(ResultCode::InvalidParameters);
  UserDatabase& users = state_.store().user_database();
  const User* user = users.FindUserByName(Name(request.UserName));
  if (user == nullptr || user == users.temporary_user()) return Code(ResultCode::InvalidUser);
  // Copied before EditUser runs, because the later comparisons need the old method and the record
  // may change underneath the pointer.
  const std::string current = MethodOf(user->AuthMethod);
  // Without the flag the method stays as it is. With the flag and a blank method the result is
  // "Password", so a blank value is a real change for an "Sso" user.
  const std::string next = request.UpdateAuthMethod ? MethodOf(request.AuthMethod) : current;
  if (request.UpdatePassword && !IsPasswordMethod(next)) {
    return Code(ResultCode::InvalidParameters);
  }
  // Leaving single sign-on needs a password to sign in with.
  if (IsPasswordMethod(next) && current == "Sso" && !request.UpdatePassword) {
    return Code(ResultCode::InvalidParameters);
  }
  // Derived before the edit, so a password that yields no key is refused while the record is still
  // untouched.
  std::optional<VorlenKey> key;
  if (IsPasswordMethod(next) && request.UpdatePassword) {
    key = Crypto::GenerateVorlenKey(Name(request.Password));
    if (!key) return Code(ResultCode::InvalidParameters);
  }
  // Taken before the edit because open sessions may be signed in under the old login name; the
  // edited record could no longer be matched to them.
  const User before = Identity(*user);
  // Validated above.
  VorlenResult r = users.EditUser(UserDatabase::UserEdit{
      Name(request.UserName), request.UpdateLoginName, request.LoginName, request.UpdateAuthMethod,
      request.AuthMethod, request.UpdateCertificateSettings, request.UpdateRequireCertificate,
      request.UpdateCertificateThumbprint, request.RequireCertificate,
      request.CertificateThumbprint});
  if (!r.IsOk()) return Pass(r);
  // From "Password" to "Sso" the stored key is removed; from "Sso" to "Password" the new key is
  // set. An edit of the certificate settings alone does neither, so the key map is not saved.
  bool keys_changed = false;
  if (key) {
    state_.store().SetUserKey(before.Id, *key);
    keys_changed = true;
  } else if (!IsPasswordMethod(next) && request.UpdateAuthMethod && IsPasswordMethod(current)) {
    keys_changed = state_.store().RemoveUserKey(before.Id);
  }
  state_.store().SaveUserDatabase();
  if (keys_changed) state_.store().SaveUserKeys();
  // A new password or sign-in method ends the sessions made with the old one.
  if (key || next != current) EndUserConnections(*this, context, before);
  log_.Info("User '" + context.User() + "' edited user '" + Name(before.Name) + "'.");
  PushUserDatabaseUpdateToAllBranchesAndFileServers();
  return Code(ResultCode::Ok);
}

Answer VorlenServer::OnDeleteUserRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  const std::string name = Name(RequestAs<DeleteUserRequest>(context).UserName);
  if (name.empty()) return Code(ResultCode::InvalidParameters);
  UserDatabase& users = state_.store().user_database();
  const User* found = users.FindUserByName(name);
  // The lookup by name may miss the temporary user, so it is compared separately, ignoring case.
  // Otherwise its connections would stay open after the deletion.
  if (found == nullptr && users.temporary_user() != nullptr &&
      EqualsOrdinalIgnoreCase(Name(users.temporary_user()->Name), name)) {
    found = users.temporary_user();
  }
  // Copied before DeleteUser, after which the found pointer may no longer be valid. The key
  // removal and the disconnect below work from this copy.
  std::optional<User> gone;
  if (found != nullptr) gone = Identity(*found);
  VorlenResult r = users.DeleteUser(name);
  if (!r.IsOk()) return Pass(r);
  // If the lookup found no record but DeleteUser still succeeded, the id is worked out from the
  // requested name, as it is when a user is created.
  const int32_t id = gone ? gone->Id : VorlenStringExtension::VorlenHashCode(name);
  state_.store().RemoveUserKey(id);
  state_.store().SaveUserDatabase();
  state_.store().SaveUserKeys();
  // A deleted user keeps no open connection or session.
  if (gone) EndUserConnections(*this, context, *gone);
  log_.Info("User '" + context.User() + "' deleted user '" + name + "'");
  PushUserDatabaseUpdateToAllBranchesAndFileServers();
  return Code(ResultCode::Ok);
}

// Serves both directions: the Remove flag picks the database call and the log text, while the
// checks, the save and the push are shared.
Answer VorlenServer::OnAssignUserToGroupRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  auto& request = RequestAs<AssignUserToGroupRequest>(context);
  const std::string name = Name(request.UserName);
  const std::string group = Name(request.GroupName);
  // Membership of "FileServers" follows the file-server records only.
  if (group == UserDatabase::kFileServersGroupName) return Code(ResultCode::InvalidUserGroup);
  UserDatabase& users = state_.store().user_database();
  VorlenResult r = request.Remove ? users.RemoveUserFromGroup(name, group)
                                  : users.AssignUserToGroup(name, group);
  if (!r.IsOk()) return Pass(r);
  state_.store().SaveUserDatabase();
  log_.Info(
      request.Remove
          ? "User '" + context.User() + "' removed user '" + name + "' from group '" + group + "'."
          : "User '" + context.User() + "' assigned user '" + name + "' to group '" + group + "'.");
  PushUserDatabaseUpdateToAllBranchesAndFileServers();
  return Code(ResultCode::Ok);
}

}  // namespace vscm
