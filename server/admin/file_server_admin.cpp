// The server's administration of file-server records: each record comes with a user of the group
// "FileServers" whose password is the file server's login secret; every change of the database
// is saved, handed to every branch and announced to the file servers.
#include "protocol/records/access_admin_records.h"
#include "protocol/records/file_server_admin_records.h"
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

// Gives the text for the log line. A value outside the enumeration is shown as its number, for
// example "7".
std::string AccessName(FileServerAccess access) {
  switch (access) {
    case FileServerAccess::NoAccess:
      return "NoAccess";
    case FileServerAccess::Backup:
      return "Backup";
    case FileServerAccess::Secondary:
      return "Secondary";
    case FileServerAccess::Primary:
      return "Primary";
  }
  return std::to_string(static_cast<int32_t>(access));
}

// Runs a user handler for the file server's account as the acting user, with the internal mark
// so that it passes the administrator check the caller has already passed.
template <class Request>
VorlenResult RunInternally(RequestContext& outer, std::unique_ptr<Request> request,
                           Answer (VorlenServer::*handler)(RequestContext&), VorlenServer& server) {
  // The inner context carries the outer user's name but its own request, so the handler sees the
  // same acting user. It is a local object and ends with this call.
  RequestContext inner(outer.User(), std::move(request));
  inner.IsInternal = true;
  Answer r = (server.*handler)(inner);
  // A handler that gives no answer counts as failed, so callers can test IsOk without a null
  // check.
  return r ? *r : VorlenResult(ResultCode::Failed);
}

}  // namespace

// Called after a change has been made and saved. It renews the shared text and the connections
// first, then queues one update for each branch of each repository, and signals the file servers
// last.
void VorlenServer::PushFileServerDatabaseUpdateToAllBranchesAndFileServers() {
  ServerStore& store = state_.store();
  // Must come before the text is fetched below, so that the branches get the state after the
  // change.
  store.RefreshFileServerDatabaseText();
  const std::shared_ptr<const std::string> text = store.FileServerDatabaseText();
  // Called without holding file_servers_.mutex(); code that already holds it uses the _NoLock
  // form, as the deletion of a repository does.
  file_servers_.RebuildFSConnectionsPerRepository(store.file_server_database(), RepositoryNames());
  ForEachRepository([&](Repository& repo) {
    for (const std::string& branch : repo.BranchNames()) {
      // Each branch gets a request of its own, because the request names its target: repositories
      // with three branches and one branch queue four requests.
      auto request = std::make_unique<UpdateFileServerDatabaseRequest>(*text);
      request->RepositoryName = repo.Name();
      request->BranchName = branch;
      auto context = std::make_shared<RequestContext>("Admin", std::move(request));
      context->IsInternal = true;
      // Only queues the request. Nothing here waits for it, so a branch may still work with the
      // earlier database when this method returns.
      repo.AddRequest(std::move(context));
    }
  });
  RaiseEventOnFileServers("FSDBChanged");
}

// Makes the account first and the record second, and saves and announces only when both succeeded.
Answer VorlenServer::OnCreateFSInfoRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  auto& request = RequestAs<CreateFSInfoRequest>(context);
  if (!request.FSInfo) return Code(ResultCode::InvalidParameters);
  // A missing name becomes an empty text, which the check below refuses.
  const std::string name = Name(request.FSInfo->Name);
  // The name becomes a folder on the file server; internal callers skip the intake's checks.
  if (!Validation::IsValidFileServerName(name)) return Code(ResultCode::InvalidParameters);
  // ValidateGroupAccessToRepository lets members of this group pass for every repository and
  // level, without looking at the rules.
  const std::string group(UserDatabase::kFileServersGroupName);
  VorlenResult user =
      RunInternally(context,
                    std::make_unique<CreateUserRequest>(
                        name, name, std::string(User::kPasswordAuthMethod), request.Password, false,
                        std::nullopt, group, std::vector<std::string>{group}),
                    &VorlenServer::OnCreateUserRequest, *this);
  // Pass hands on only the code, so a message from the user handler does not reach the requester.
  if (!user.IsOk()) return Pass(user);
  // The user just made stays when the record is refused.
  VorlenResult added = state_.store().file_server_database().AddFileServer(*request.FSInfo);
  if (!added.IsOk()) return Pass(added);
  // Two databases changed, the accounts and the file servers, so both are saved before the change
  // is announced.
  state_.store().SaveUserDatabase();
  state_.store().SaveFileServerDatabase();
  PushFileServerDatabaseUpdateToAllBranchesAndFileServers();
  log_.Info("User '" + context.User() + "' created file server info '" + name + "'");
  return Code(ResultCode::Ok);
}

Answer VorlenServer::OnUpdateFSInfoRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  auto& request = RequestAs<UpdateFSInfoRequest>(context);
  if (!request.FSInfo) return Code(ResultCode::InvalidParameters);
  // The account is not touched here, so only the file-server database is saved afterwards.
  VorlenResult r = state_.store().file_server_database().UpdateFileServerInfo(*request.FSInfo);
  if (!r.IsOk()) return Pass(r);
  state_.store().SaveFileServerDatabase();
  PushFileServerDatabaseUpdateToAllBranchesAndFileServers();
  log_.Info("User '" + context.User() + "' updated file server info '" +
            Name(request.FSInfo->Name) + "'");
  return Code(ResultCode::Ok);
}

Answer VorlenServer::OnSetFSAccessToRepositoryRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  auto& request = RequestAs<SetFSAccessToRepositoryRequest>(context);
  // Absent names become empty texts; the database call below decides about them.
  const std::string file_server = Name(request.FSName);
  const std::string repository = Name(request.RepositoryName);
  // A binding may name a repository that does not exist (yet).
  VorlenResult r = state_.store().file_server_database().SetFileServerAccessToRepository(
      file_server, repository, request.Access);
  // A refusal returns before the save and the push, so no branch gets an update for it.
  if (!r.IsOk()) return Pass(r);
  state_.store().SaveFileServerDatabase();
  PushFileServerDatabaseUpdateToAllBranchesAndFileServers();
  log_.Info("User '" + context.User() + "' granted file server access '" +
            AccessName(request.Access) + "' to repository '" + repository + "'");
  return Code(ResultCode::Ok);
}

// Removes the account and the record of a file server. The checks come first, then the account,
// then the record, and the saves follow when both are gone.
Answer VorlenServer::OnDeleteFSInfoRequest(RequestContext& context) {
  if (!ValidateRequestHasServerAdminPriviledge(context.User(), context.IsInternal)) {
    return Code(ResultCode::AdminError);
  }
  const std::string name = Name(RequestAs<DeleteFSInfoRequest>(context).FSName);
  // Creating a repository gives this file server Primary access, so its record has to stay.
  if (name == kDefaultFileServerName) return Code(ResultCode::FileServerCannotBeDeleted);
  FileServerDatabase& database = state_.store().file_server_database();
  // Must come before the user is deleted: a request naming an ordinary user would otherwise remove
  // that user's account, although no file server has that name.
  if (database.GetFileServerInfo(name) == nullptr) return Code(ResultCode::FileServerDoesNotExist);
  VorlenResult user = RunInternally(context, std::make_unique<DeleteUserRequest>(name),
                                    &VorlenServer::OnDeleteUserRequest, *this);
  // When the account cannot be deleted the record stays untouched, and nothing is saved or
  // announced.
  if (!user.IsOk()) return Pass(user);
  VorlenResult r = database.DeleteFileServer(name);
  if (!r.IsOk()) return Pass(r);
  state_.store().SaveUserDatabase();
  state_.store().SaveFileServerDatabase();
  PushFileServerDatabaseUpdateToAllBranchesAndFileServers();
  log_.Info("User '" + context.User() + "' deleted file server info '" + name + "'");
  return Code(ResultCode::Ok);
}

}  // namespace vscm
